// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog as a desktop meets it: Qt's own dialog on every desktop (a native one
// would keep its own history), French columns wide enough to read, and nothing of one
// showing left over at the next.
#pragma once

#include <QStringList>

#include <functional>

class QFileDialog;

// Gives the names instead of a showing of the dialog, so that tests and benchmarks need no
// one to pick files; an empty hook shows the real dialog again.
using TOpenDialogHook = std::function<QStringList()>;
void SetOpenDialogHook(TOpenDialogHook Hook);

// Call before anything else is set on the dialog.
void PrepareOpenDialog(QFileDialog* Dialog);

// Shows the dialog modally with an empty name field and gives the chosen names, none when it
// is cancelled. The folder stays where the user left it. However the dialog closes, its
// completion list goes with it.
QStringList ExecuteOpenDialog(QFileDialog* Dialog);
