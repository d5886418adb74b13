// SPDX-License-Identifier: GPL-3.0-or-later
// A panel with a raised outer bevel and a lowered inner bevel, each bevelWidth pixels.
#pragma once

#include <QFrame>

class TPanel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int bevelWidth READ bevelWidth WRITE setBevelWidth)

public:
  explicit TPanel(QWidget* Parent = nullptr) : QFrame(Parent) {}

  int bevelWidth() const { return FBevelWidth; }
  void setBevelWidth(int Width);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  int FBevelWidth = 1;
};
