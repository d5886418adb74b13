// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTest.h"

// Qt's own way of turning accessibility on where no screen reader does, as its tests do: the
// platform's accessibility made active, through the platform interface.
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

// The update handler is a plain function with no context argument, so Record finds the live log
// through this pointer. It is null while no log exists.
TAccessibleEventLog* Current = nullptr;

// qFatal ends the program, so callers use the result without a null check.
QPlatformAccessibility* Platform() {
  QPlatformIntegration* Integration = QGuiApplicationPrivate::platformIntegration();
  QPlatformAccessibility* Accessibility = Integration ? Integration->accessibility() : nullptr;
  if (!Accessibility) qFatal("this platform has no accessibility to make active");
  return Accessibility;
}

} // namespace

// FWasActive is read before setActive(true) changes the state, and Current is set before the
// handler goes in, because Record dereferences it at the first event.
TAccessibleEventLog::TAccessibleEventLog() : FWasActive(QAccessible::isActive()) {
  if (Current) qFatal("one event log at a time");
  Current = this;
  Platform()->setActive(true);
  FBefore = QAccessible::installUpdateHandler(&Record);
}

// The handler comes out first, so that no event reaches Record once Current is null.
TAccessibleEventLog::~TAccessibleEventLog() {
  QAccessible::installUpdateHandler(FBefore);
  Platform()->setActive(FWasActive);
  Current = nullptr;
}

QStringList TAccessibleEventLog::Shown(const QString& Object) const {
  QStringList Names;
  for (const TSentEvent& Event : Events)
    if (Event.Type == QAccessible::ObjectShow && Event.Object == Object) Names << Event.Name;
  return Names;
}

QList<TSentEvent> TAccessibleEventLog::Of(const QString& Object) const {
  QList<TSentEvent> Found;
  for (const TSentEvent& Event : Events)
    if (Event.Object == Object) Found << Event;
  return Found;
}

// Takes events in place of the previous handler, without passing them on. The name is copied at
// the time of the event, so a later change of text does not alter the log.
void TAccessibleEventLog::Record(QAccessibleEvent* Event) {
  QAccessibleInterface* Interface = Event->accessibleInterface();
  Current->Events.append({Event->type(),
                          Event->object() ? Event->object()->objectName() : QString(),
                          Interface ? Interface->text(QAccessible::Name) : QString()});
}
