// SPDX-License-Identifier: GPL-3.0-or-later
// A short message that screen readers read out unasked, as a notification that is shown:
// which file of how many the run stands at. Never more than one every two seconds, so that a
// list of short files does not flood the reader; one that comes sooner waits for its turn,
// and a later one takes the place of one still waiting, so the reader hears where the run is,
// not where it was.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class TAnnouncement : public QWidget {
  Q_OBJECT

public:
  static constexpr std::int64_t Interval = 2000; // milliseconds

  // Milliseconds from any fixed point, never going back.
  using TClock = std::function<std::int64_t()>;

  explicit TAnnouncement(QWidget* Parent);

  // Read out now, or at the end of the two seconds after the last one.
  void Say(const QString& Text);
  // The message still waiting goes unsaid: the run is over, its outcome speaks instead.
  void Drop();
  // What screen readers read: the last message said.
  QString Text() const { return FSaid; }
  bool Waiting() const { return FHasWaiting; }

  // For tests: another clock; the waiting message then goes when Tick finds its time come.
  void SetClock(TClock Clock) { FClock = std::move(Clock); }
  void Tick();

protected:
  // Nothing to see: the message is for screen readers alone.
  void paintEvent(QPaintEvent*) override {}

private:
  void Send(const QString& Text);
  void WaitForTurn();

  TClock FClock;
  std::int64_t FLast = 0;
  bool FSaidOnce = false;
  QString FSaid;
  QString FWaiting;
  bool FHasWaiting = false;
  QTimer FTurn;
};
