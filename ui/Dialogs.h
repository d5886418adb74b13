// SPDX-License-Identifier: GPL-3.0-or-later
// The program's modal message boxes. They all go through one hook so that tests can see
// what would be shown without anyone having to close a box.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

using TMessageBoxHook =
    std::function<void(QMessageBox::Icon Icon, const QString& Caption, const QString& Text)>;

// The least width of a box whose title is Title: room for the title drawn whole by the window
// manager, beside its icon and buttons.
int MessageBoxWidthForTitle(const QString& Title);

// Takes the place of the next box only, then the real box is back.
void SetMessageBoxHook(TMessageBoxHook Hook);

// A modal box with the application title as caption and one OK button.
void MessageBox(QMessageBox::Icon Icon, const QString& Text);

// The plain box: no icon.
void ShowMessage(const QString& Text);
