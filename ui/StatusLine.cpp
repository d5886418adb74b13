// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusLine.h"

#include "Accessible.h"

#include <QAccessible>
#include <QFontMetricsF>

namespace {

// Steps in which the font is made smaller: fine enough that the text keeps nearly all the
// room, at every scale.
constexpr qreal Step = 0.1;

} // namespace

void TStatusLine::SetStatus(const QString& Text) {
  if (!FHasLayoutFont) {
    FLayoutFont = font();
    FHasLayoutFont = true;
  }
  const qreal Room = contentsRect().width();
  auto Width = [&](const QFont& F) { return QFontMetricsF(F, this).horizontalAdvance(Text); };
  QFont Font = FLayoutFont;
  if (Width(Font) > Room) {
    // The layout gives the font in pixels; sizes in points go in finer steps.
    const qreal Points =
        Font.pointSizeF() > 0 ? Font.pointSizeF() : Font.pixelSize() * 72.0 / logicalDpiY();
    const qreal Wide = Width(Font);
    qreal Size = Points * Room / Wide;
    auto Sized = [&](qreal S) {
      QFont F = FLayoutFont;
      F.setPointSizeF(S);
      return F;
    };
    // Widths do not follow the size exactly (hinting): from the estimate, down until it
    // fits, then up while a step larger still fits.
    while (Size > Step && Width(Sized(Size)) > Room)
      Size -= Step;
    while (Size + Step < Points && Width(Sized(Size + Step)) <= Room)
      Size += Step;
    Font = Sized(Size);
  }
  if (Font != font()) setFont(Font);
  // The label tells screen readers of the change itself (they read the text when they get
  // to it); the text itself goes with a second event.
  setText(Text);
  TellTextChanged(this);
}

void TStatusLine::Announce() {
  QAccessibleEvent Shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&Shown);
}
