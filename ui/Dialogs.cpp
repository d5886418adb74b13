// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include "FormSetup.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

#include <utility>

namespace {

// Qt places a box by its frame before the window manager has told it how big the frame is,
// and before the box has taken its final size: it comes out above the centre.
class TCentredBox : public QMessageBox {
public:
  using QMessageBox::QMessageBox;

protected:
  void showEvent(QShowEvent* Event) override {
    // Qt sizes a box for its text and gives its title room in the application's font only; a
    // short text ("Write Error.") leaves the window manager too little for the title in its
    // own font beside its buttons, and the title is cut. The grid takes a row that holds the
    // box at least that wide.
    if (auto* Grid = qobject_cast<QGridLayout*>(layout()); Grid && !FWidened) {
      FWidened = true;
      Grid->addItem(new QSpacerItem(MessageBoxWidthForTitle(windowTitle()), 0, QSizePolicy::Fixed,
                                    QSizePolicy::Minimum),
                    Grid->rowCount(), 0, 1, Grid->columnCount());
    }
    QMessageBox::showEvent(Event);
    CentreOnScreen(this);
  }

private:
  bool FWidened = false;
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

int MessageBoxWidthForTitle(const QString& Title) {
  const QFontMetrics Metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  // Window managers draw titles in a bold face, often larger than the system's; beside it an
  // icon and up to three buttons, each about a title bar's height wide, and the margins.
  QFont Bold = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  Bold.setBold(true);
  const int TitleBar =
      std::max(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * Metrics.height());
  return QFontMetrics(Bold).horizontalAdvance(Title) * 5 / 4 + 5 * TitleBar;
}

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
