// SPDX-License-Identifier: GPL-3.0-or-later
// A message in the desktop's notifications (the freedesktop Notifications service on the
// session bus), for a user who is in another window when a run ends. Sent without waiting for
// an answer: with no bus or no service, nothing is shown, nothing is said and nothing waits.
#pragma once

#include <QString>

void NotifyDesktop(const QString& Summary, const QString& Body);
