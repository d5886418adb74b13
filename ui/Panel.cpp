// SPDX-License-Identifier: GPL-3.0-or-later
#include "Panel.h"

#include <QPainter>
#include <qdrawutil.h>

// Paints both bevels itself without calling QFrame's paintEvent, the inner one starting one bevel
// width in; a new width schedules a repaint.
void TPanel::setBevelWidth(int Width) {
  FBevelWidth = Width;
  update();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  const QRect Outer = rect();
  qDrawShadePanel(&Painter, Outer, palette(), false, FBevelWidth);
  const int W = FBevelWidth;
  qDrawShadePanel(&Painter, Outer.adjusted(W, W, -W, -W), palette(), true, FBevelWidth);
}
