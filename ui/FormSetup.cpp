// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormSetup.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QWidget>

QPixmap LoadPicture(const QString& Path) {
  QImage Image = QImage(Path).convertToFormat(QImage::Format_ARGB32);
  if (Image.isNull()) return {};
  const QRgb Ground = Image.pixel(0, Image.height() - 1);
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      if (Image.pixel(X, Y) == Ground) Image.setPixel(X, Y, qRgba(0, 0, 0, 0));
  return QPixmap::fromImage(Image);
}

QIcon LoadScalablePicture(const QString& Path) {
  QIcon Icon(LoadPicture(Path));
  const QFileInfo File(Path);
  const QString Double = File.path() + '/' + File.completeBaseName() + "@2x." + File.suffix();
  if (QFile::exists(Double)) {
    QPixmap Picture = LoadPicture(Double);
    Picture.setDevicePixelRatio(2);
    Icon.addPixmap(Picture);
  }
  return Icon;
}

QIcon ProgramIcon() {
  // Drawn anew at each size, so every scale gets a sharp picture.
  QIcon Icon;
  for (const int Size : {32, 48, 64, 128})
    Icon.addPixmap(LoadPicture(QStringLiteral(":/icon/sonoret-%1.png").arg(Size)));
  return Icon;
}

void SetGlyph(QAbstractButton* Button, const QString& Path) {
  const QIcon Icon = LoadScalablePicture(Path);
  Button->setIcon(Icon);
  Button->setIconSize(Icon.availableSizes().value(0));
}

namespace {

// A key pressed in one widget clicks a button. Taken from the widget's own key presses, not
// from the shortcut map: a shortcut tied to a widget answers whenever that widget holds its
// window's focus, even when the key was meant for another window (a dialog over it).
class TKeyClick : public QObject {
public:
  TKeyClick(QAbstractButton* Button, const QKeySequence& Key, QWidget* Scope)
      : QObject(Scope), FButton(Button), FKey(Key[0]) {
    Scope->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::KeyPress) return false;
    const auto* Pressed = static_cast<QKeyEvent*>(Event);
    if (Pressed->key() != FKey.key() ||
        (Pressed->modifiers() & ~Qt::KeypadModifier) != FKey.keyboardModifiers())
      return false;
    if (FButton->isEnabled()) FButton->animateClick();
    return true;
  }

private:
  QAbstractButton* const FButton;
  const QKeyCombination FKey;
};

} // namespace

void AddShortcut(QAbstractButton* Button, const QKeySequence& Key, QWidget* Scope) {
  if (Scope) {
    new TKeyClick(Button, Key, Scope);
    return;
  }
  auto* Shortcut = new QShortcut(Key, Button);
  QObject::connect(Shortcut, &QShortcut::activated, Button, [Button] {
    if (Button->isEnabled()) Button->animateClick();
  });
}

void DescribeKeys(QAbstractButton* Button, const QList<QKeySequence>& More) {
  QStringList Keys{Button->shortcut().toString(QKeySequence::NativeText)};
  for (const QKeySequence& Key : More)
    Keys << Key.toString(QKeySequence::NativeText);
  Button->setAccessibleDescription(
      (Keys.size() == 1 ? QStringLiteral("Touche : ") : QStringLiteral("Touches : ")) +
      Keys.join(QStringLiteral(", ")));
}

void ApplyPixelHeights(QWidget* Form) {
  QList<QWidget*> Widgets = Form->findChildren<QWidget*>();
  Widgets.prepend(Form);
  for (QWidget* Widget : Widgets) {
    const QVariant Height = Widget->property("pixelHeight");
    if (!Height.isValid()) continue;
    QFont Font = Widget->font();
    Font.setPixelSize(Height.toInt());
    Widget->setFont(Font);
  }
}

void CentreOnScreen(QWidget* Window) {
  const QRect Area = Window->screen()->availableGeometry();
  Window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Window->size(), Area));
}

void ReturnFocus(QWidget* Window) {
  if (!Window || !Window->isVisible()) return;
  Window->activateWindow();
  // The window manager may still be busy with the dialog's leaving: again while the window is
  // not active, for a second.
  auto* Retry = new QTimer(Window);
  Retry->setInterval(100);
  QObject::connect(Retry, &QTimer::timeout, Window, [Window, Retry, Left = 10]() mutable {
    if (--Left <= 0 || !Window->isVisible() || Window->isActiveWindow()) {
      Retry->deleteLater();
      return;
    }
    Window->activateWindow();
  });
  Retry->start();
}
