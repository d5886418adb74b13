// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormSetup.h"

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QStyle>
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

QPixmap ProgramIcon() {
  return LoadPicture(QStringLiteral(":/icon/sonoret-32.png"));
}

void SetGlyph(QAbstractButton* Button, const QString& Path) {
  const QPixmap Picture = LoadPicture(Path);
  Button->setIcon(QIcon(Picture));
  Button->setIconSize(Picture.size());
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
