// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileList.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QListWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// Fits file paths into list rows and keeps the keyboard's current row selected. ShowPathsElided
// gives a list the delegate, whose initStyleOption passes the row's text through ElidePath, so the
// stored path stays whole and only the drawn copy is cut. TFileList lets Qt handle a key or focus
// event first, then calls SelectCurrent where the selection has to catch up.
const QString Ellipsis = QStringLiteral("…");

class TPathDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // No wider than the list: the text is fitted to the row instead of scrolled.
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    return {1, QStyledItemDelegate::sizeHint(Option, Index).height()};
  }

  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override {
    if (Event->type() != QEvent::ToolTip)
      return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
    // Worked out by the same step as for drawing, so a difference from the stored path means the
    // row is shortened and needs the tooltip.
    QStyleOptionViewItem Shown = Option;
    initStyleOption(&Shown, Index);
    const QString Path = Index.data().toString();
    if (Shown.text != Path) {
      QToolTip::showText(Event->globalPos(), Path, View, Option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }

protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    // The style draws the text inside a margin on either side.
    const QStyle* Style = Option->widget ? Option->widget->style() : nullptr;
    const int Margin =
        Style ? Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Option->widget) + 1 : 0;
    const int Width =
        Option->widget ? qobject_cast<const QAbstractItemView*>(Option->widget)->viewport()->width()
                       : Option->rect.width();
    Option->text = ElidePath(Option->text, Option->fontMetrics, Width - 2 * Margin);
  }
};

} // namespace

// With characters 10 pixels wide and Width 120, "/home/music/a.wav" (170) leaves Room 120 - 60 =
// 60 beside "/a.wav"; the folders are chopped to "/home", giving "/home…/a.wav", exactly 120.
QString ElidePath(const QString& Path, const QFontMetrics& Metrics, int Width) {
  if (Metrics.horizontalAdvance(Path) <= Width) return Path;
  const qsizetype Slash = Path.lastIndexOf('/');
  const QString Name = Path.mid(Slash + 1);
  const int Room = Width - Metrics.horizontalAdvance('/' + Name);
  // Past this test the ellipsis alone fits in Room, so the loop below ends with a text that fits
  // even when it chops the folders to nothing.
  if (Slash < 0 || Room < Metrics.horizontalAdvance(Ellipsis))
    return Metrics.elidedText(Name, Qt::ElideMiddle, Width);
  QString Folder = Path.left(Slash);
  // The folders' start, as much as fits with the ellipsis.
  while (!Folder.isEmpty() && Metrics.horizontalAdvance(Folder + Ellipsis) > Room)
    Folder.chop(1);
  return Folder + Ellipsis + '/' + Name;
}

void TFileList::keyPressEvent(QKeyEvent* Event) {
  const QPersistentModelIndex Before = currentIndex();
  QListWidget::keyPressEvent(Event);
  // Only when the row has moved: Ctrl+Space toggles the current row in place, and selecting it
  // again would undo that.
  if (currentIndex() != Before) SelectCurrent();
}

void TFileList::focusInEvent(QFocusEvent* Event) {
  // Qt makes the first row current when the list gets the focus, without selecting it.
  QListWidget::focusInEvent(Event);
  if (selectionModel()->selectedIndexes().isEmpty()) SelectCurrent();
}

void TFileList::SelectCurrent() {
  const QModelIndex Current = currentIndex();
  // Select adds to the selection and clears nothing; an empty list has no valid current index.
  if (Current.isValid() && !selectionModel()->isSelected(Current))
    selectionModel()->select(Current, QItemSelectionModel::Select);
}

void ShowPathsElided(QListWidget* Liste) {
  // The view does not take ownership of its delegate; as a child of Liste it is freed with it.
  Liste->setItemDelegate(new TPathDelegate(Liste));
  Liste->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Liste->setTextElideMode(Qt::ElideMiddle);
}

QListWidgetItem* PathItem(const QString& Path) {
  auto* Item = new QListWidgetItem(Path);
  Item->setData(Qt::AccessibleTextRole, Path.mid(Path.lastIndexOf('/') + 1));
  Item->setData(Qt::AccessibleDescriptionRole, Path);
  return Item;
}
