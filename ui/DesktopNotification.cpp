// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

void NotifyDesktop(const QString& Summary, const QString& Body) {
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected()) return;
  QDBusMessage Call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The menu entry names the program and its icon for desktops that look it up.
  const QVariantMap Hints{
      {QStringLiteral("desktop-entry"), QStringLiteral("example.sonoret.sonoret")}};
  Call << QGuiApplication::applicationDisplayName() << uint(0) << QStringLiteral("sonoret")
       << Summary << Body << QStringList() << Hints << int(-1);
  // No reply is asked for: send() queues the call and returns at once.
  Call.setAutoStartService(true);
  Bus.send(Call);
}
