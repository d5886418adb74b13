// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard's place, drawn so that it shows on the turquoise: a navy ring two pixels wide
// around the control that has the focus, just outside it.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

class TFocusMark : public QObject {
public:
  static constexpr int Width = 2;
  static inline const QColor Colour{0, 0, 128};

  // Marks each of Controls while it has the focus.
  TFocusMark(QObject* Owner, const QList<QWidget*>& Controls);

  // Where the ring lies around Control, in its parent's coordinates.
  static QRect Ring(const QWidget* Control);

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void Moved(QWidget* Old, QWidget* Now);

  QList<QPointer<QWidget>> FControls;
  bool FPainting = false;
};
