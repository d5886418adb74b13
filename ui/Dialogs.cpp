// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include "FormSetup.h"

#include <QApplication>
#include <QPointer>

#include <utility>

namespace {

// Qt places a box by its frame before the window manager has told it how big the frame is,
// and before the box has taken its final size: it comes out above the centre.
class TCentredBox : public QMessageBox {
public:
  using QMessageBox::QMessageBox;

protected:
  void showEvent(QShowEvent* Event) override {
    QMessageBox::showEvent(Event);
    CentreOnScreen(this);
  }
};

// The window the box goes back to: the active one, or right after another dialog, before the
// window behind it has been made active again, the program's main window.
QWidget* WindowBehind() {
  if (QWidget* Active = QApplication::activeWindow()) return Active;
  for (QWidget* Window : QApplication::topLevelWidgets())
    if (Window->isVisible() && Window->windowType() == Qt::Window) return Window;
  return nullptr;
}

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
  if (const TMessageBoxHook Once = std::exchange(Hook(), {})) {
    Once(Icon, Caption, Text);
    return;
  }
  // No parent: application-modal and centred on the screen.
  const QPointer<QWidget> Before = WindowBehind();
  TCentredBox Box(Icon, Caption, Text, QMessageBox::Ok);
  Box.exec();
  ReturnFocus(Before);
}

void ShowMessage(const QString& Text) {
  MessageBox(QMessageBox::NoIcon, Text);
}
