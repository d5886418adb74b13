// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog as a desktop meets it: Qt's own dialog on every desktop (a native one
// would keep its own history), French columns wide enough to read, and nothing of one
// showing left over at the next.
#pragma once

#include <QFileDialog>
#include <QStringList>

#include <functional>

// Gives the names instead of the next showing of the dialog, so that tests and benchmarks
// need no one to pick files; the showing after it is the real dialog again.
using TOpenDialogHook = std::function<QStringList()>;
void SetOpenDialogHook(TOpenDialogHook Hook);

class TOpenDialog : public QFileDialog {
public:
  explicit TOpenDialog(QWidget* Parent);

  // Names typed in the name field are the ones chosen, whatever the view highlights; one
  // that does not exist gets Qt's own message and the dialog stays.
  void accept() override;
  void done(int Result) override;
};

// Shows the dialog modally with an empty name field and gives the chosen names, none when it
// is cancelled. The folder stays where the user left it. However the dialog closes, its
// completion list goes with it.
QStringList ExecuteOpenDialog(QFileDialog* Dialog);
