// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QGuiApplication>

#include <utility>

namespace {
TMessageBoxHook& Hook() {
  static TMessageBoxHook Installed;
  return Installed;
}
} // namespace

void SetMessageBoxHook(TMessageBoxHook NewHook) {
  Hook() = std::move(NewHook);
}

void MessageBox(QMessageBox::Icon Icon, const QString& Text) {
  const QString Caption = QGuiApplication::applicationDisplayName();
  if (Hook()) {
    Hook()(Icon, Caption, Text);
    return;
  }
  // No parent: application-modal and centred on the screen.
  QMessageBox Box(Icon, Caption, Text, QMessageBox::Ok);
  Box.exec();
}

void ShowMessage(const QString& Text) {
  MessageBox(QMessageBox::NoIcon, Text);
}
