// SPDX-License-Identifier: GPL-3.0-or-later
// The program's two windows as the program body makes them, each reachable through its
// global for as long as it lives; the main window is handed the About window it shows.
#pragma once

#include "Unit2.h"
#include "Unit5.h"

struct TProgramWindows {
  TProgramWindows() {
    Fconvert = &MainWindow;
    Fap = &About;
    MainWindow.SetAbout(&About);
  }
  ~TProgramWindows() {
    Fap = nullptr;
    Fconvert = nullptr;
  }
  TProgramWindows(const TProgramWindows&) = delete;
  TProgramWindows& operator=(const TProgramWindows&) = delete;

  TFconvert MainWindow;
  TFap About;
};
