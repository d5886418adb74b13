// SPDX-License-Identifier: GPL-3.0-or-later
#include "FocusMark.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

// Paints a ring around the focused control as part of its parent's painting. The constructor
// filters the parent of each control, so the controls must have their parents by then. When the
// focus changes, Moved asks for a repaint around the controls that lost or gained it, and
// eventFilter draws the ring where the focus now is; controls destroyed meanwhile read as null and
// are skipped.
TFocusMark::TFocusMark(QObject* Owner, const QList<QWidget*>& Controls) : QObject(Owner) {
  for (QWidget* Control : Controls) {
    FControls << Control;
    // The ring lies outside the control: its parent draws it, over its own drawing.
    Control->parentWidget()->installEventFilter(this);
  }
  connect(qApp, &QApplication::focusChanged, this, &TFocusMark::Moved);
}

QRect TFocusMark::Ring(const QWidget* Control) {
  return Control->geometry().adjusted(-Width, -Width, Width, Width);
}

void TFocusMark::Moved(QWidget* Old, QWidget* Now) {
  for (const QPointer<QWidget>& Control : std::as_const(FControls))
    if (Control && (Control == Old || Control == Now))
      Control->parentWidget()->update(Ring(Control));
}

bool TFocusMark::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::Paint || FPainting) return false;
  auto* Parent = static_cast<QWidget*>(Watched);
  // The parent draws itself first; the ring goes over that.
  FPainting = true;
  // This event comes through the filter again; FPainting lets it pass, or the call would recurse
  // without end.
  QApplication::sendEvent(Parent, Event);
  FPainting = false;
  for (const QPointer<QWidget>& Control : std::as_const(FControls)) {
    if (!Control || Control->parentWidget() != Parent || !Control->hasFocus()) continue;
    QPainter Painter(Parent);
    const QRect Outer = Ring(Control);
    const QRect Inner = Control->geometry();
    Painter.setClipRegion(QRegion(Outer) - QRegion(Inner));
    Painter.fillRect(Outer, Colour);
  }
  // The parent has already handled the event; passing it on would paint over the ring.
  return true;
}
