// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcement.h"

#include "Accessible.h"

#include <QAccessible>

#include <algorithm>
#include <chrono>

// Paces spoken messages by the time of the last one sent. Say either sends at once or parks the
// text and starts the single-shot timer, whose timeout runs Tick to send what is parked. Send
// stamps the time both measure from.
TAnnouncement::TAnnouncement(QWidget* Parent)
    : QWidget(Parent), FClock([] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
      }) {
  setObjectName(QStringLiteral("Announcement"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  FTurn.setSingleShot(true);
  connect(&FTurn, &QTimer::timeout, this, &TAnnouncement::Tick);
}

void TAnnouncement::Say(const QString& Text) {
  if (!FSaidOnce || FClock() - FLast >= Interval) {
    FHasWaiting = false;
    FWaiting.clear();
    FTurn.stop();
    Send(Text);
    return;
  }
  FWaiting = Text;
  FHasWaiting = true;
  WaitForTurn();
}

void TAnnouncement::Drop() {
  FHasWaiting = false;
  FWaiting.clear();
  FTurn.stop();
}

void TAnnouncement::Tick() {
  if (!FHasWaiting) return;
  // The timer does not run on FClock, so a timeout may come early by it.
  if (FClock() - FLast < Interval) {
    WaitForTurn();
    return;
  }
  FHasWaiting = false;
  Send(std::exchange(FWaiting, QString()));
}

void TAnnouncement::WaitForTurn() {
  const std::int64_t Left = Interval - (FClock() - FLast);
  // 600 ms after the last message, 1400 are left; the clock, read again here, may already have
  // passed Interval, hence the floor of 1.
  FTurn.start(int(std::clamp<std::int64_t>(Left, 1, Interval)));
}

void TAnnouncement::Send(const QString& Text) {
  // Set before the event goes out, since its receivers may ask for the name, which is Text().
  FSaid = Text;
  FLast = FClock();
  FSaidOnce = true;
  // Orca reads out a notification when it is shown, by its name: the message.
  QAccessibleEvent Shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&Shown);
}
