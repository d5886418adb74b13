// SPDX-License-Identifier: GPL-3.0-or-later
// The progress panel's status line. A text too wide for the room the layout gives it is
// drawn in the same font made just small enough, so that it reads whole; one that fits keeps
// the layout's font. Screen readers see a notification, which they read out when it is shown
// anew (Announce), and whose every other change they may take up when asked.
#pragma once

#include <QFont>
#include <QLabel>

class TStatusLine : public QLabel {
  Q_OBJECT

public:
  using QLabel::QLabel;

  void SetStatus(const QString& Text);
  // Screen readers say the text now.
  void Announce();

private:
  QFont FLayoutFont;
  bool FHasLayoutFont = false;
};
