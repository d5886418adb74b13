// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenDialog.h"

#include <QCompleter>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

enum TColumn { NameColumn, SizeColumn, TypeColumn, DateColumn };

// Qt's file model writes sizes and dates in the session's language, and calls a folder
// "Folder" in every language; this writes them in the program's.
class TFrenchFileModel : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& Index, int Role) const override {
    const auto* Files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (Role != Qt::DisplayRole || !Files) return QIdentityProxyModel::data(Index, Role);
    const QModelIndex File = mapToSource(Index);
    switch (Index.column()) {
    case SizeColumn:
      return Files->isDir(File) ? QString() : QLocale().formattedDataSize(Files->size(File));
    case TypeColumn:
      return Files->isDir(File) ? Folder() : QIdentityProxyModel::data(Index, Role);
    case DateColumn:
      return QLocale().toString(Files->lastModified(File), QLocale::ShortFormat);
    default:
      return QIdentityProxyModel::data(Index, Role);
    }
  }

  static QString Folder() { return QStringLiteral("Dossier"); }
};

// Qt's dialog names its parts: the detailed view of the files and the name field.
QTreeView* Details(const QFileDialog* Dialog) {
  return Dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
}

QLineEdit* NameField(const QFileDialog* Dialog) {
  return Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// The widest text each column is expected to hold besides its header.
QString WidestEntry(int Column) {
  switch (Column) {
  case SizeColumn:
    return QLocale().formattedDataSize((Q_INT64_C(1) << 40) - 1);
  case TypeColumn:
    return std::max(QMimeDatabase().mimeTypeForName(QStringLiteral("audio/x-wav")).comment(),
                    TFrenchFileModel::Folder(),
                    [](const QString& A, const QString& B) { return A.size() < B.size(); });
  case DateColumn:
    return QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
  default:
    return {};
  }
}

} // namespace

TOpenDialog::TOpenDialog(QWidget* Parent) : QFileDialog(Parent) {
  QFileDialog* const Dialog = this;
  Dialog->setOption(QFileDialog::DontUseNativeDialog);
  Dialog->setProxyModel(new TFrenchFileModel(Dialog));

  // Qt highlights the files that match the name field at each key typed: a selection event
  // for every row that comes and goes, in both of its views, which floods screen readers
  // (hundreds for a few names typed, and a reader that falls behind by a minute). The typed
  // names are the ones taken (accept), so the highlight only misled.
  if (QLineEdit* Name = NameField(Dialog))
    QObject::disconnect(Name, SIGNAL(textChanged(QString)), Dialog,
                        SLOT(_q_autoCompleteFileName(QString)));

  // Qt sizes the columns for English headers and contents. The name takes what is left, so
  // that no column is pushed out of sight.
  QTreeView* View = Details(Dialog);
  if (!View) return;
  QHeaderView* Header = View->header();
  const QFontMetrics Metrics(View->font());
  const int Padding = 2 * View->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, View) +
                      2 * View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View);
  for (int Column = SizeColumn; Column < Header->count(); ++Column)
    Header->resizeSection(Column,
                          std::max(Header->sectionSizeHint(Column),
                                   Metrics.horizontalAdvance(WidestEntry(Column)) + Padding));
  Header->setStretchLastSection(false);
  Header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
}

void TOpenDialog::accept() {
  // Qt takes the view's highlighted rows over the typed names. Typing highlights the rows it
  // matches as it goes, so a name typed after an earlier one could be dropped. Picking in
  // the view writes the picked names into the field, so the field is always what was chosen:
  // where it says something else than the highlighted rows, the rows give way.
  const QLineEdit* Name = NameField(this);
  QTreeView* View = Details(this);
  if (Name && View && !Name->text().trimmed().isEmpty()) {
    QStringList Highlighted;
    for (const QModelIndex& Row : View->selectionModel()->selectedRows())
      Highlighted << Row.data().toString();
    if (Highlighted.size() > 1)
      for (QString& Highlight : Highlighted)
        Highlight = '"' + Highlight + '"';
    if (Highlighted.join(' ') != Name->text()) {
      // Quietly: the dialog would otherwise write the empty selection into the field.
      const QSignalBlocker Quiet(View->selectionModel());
      View->selectionModel()->clearSelection();
      View->viewport()->update();
    }
  }
  QFileDialog::accept();
}

void TOpenDialog::done(int Result) {
  // The completion list first: a list that goes after the dialog gives the keyboard back to
  // the dialog that is no longer there, and the main window behind it is left inactive.
  if (QLineEdit* Name = NameField(this); Name && Name->completer())
    Name->completer()->popup()->hide();
  QFileDialog::done(Result);
}

namespace {
TOpenDialogHook& Hook() {
  static TOpenDialogHook H;
  return H;
}
} // namespace

void SetOpenDialogHook(TOpenDialogHook NewHook) {
  Hook() = std::move(NewHook);
}

QStringList ExecuteOpenDialog(QFileDialog* Dialog) {
  if (const TOpenDialogHook Once = std::exchange(Hook(), {})) return Once();
  // A fresh name at every showing: nothing chosen, nothing typed.
  if (QTreeView* View = Details(Dialog)) View->selectionModel()->clearSelection();
  QLineEdit* Name = NameField(Dialog);
  if (Name) Name->clear();

  const bool Chosen = Dialog->exec() == QDialog::Accepted;
  // The list is a window of its own that holds the pointer and the keyboard: hiding the
  // dialog leaves it on screen, where it takes the next click, or the close meant for the
  // main window.
  if (Name && Name->completer()) Name->completer()->popup()->hide();
  return Chosen ? Dialog->selectedFiles() : QStringList();
}
