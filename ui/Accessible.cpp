// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessible.h"

#include "Announcement.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace {

// A window made from a plain widget reads as a "filler" to screen readers; the main window is
// the program's frame, named by its title.
class TFrameAccessible : public QAccessibleWidget {
public:
  explicit TFrameAccessible(QWidget* Window) : QAccessibleWidget(Window, QAccessible::Window) {}
};

// The label a drop-down list is the buddy of, in its window.
QLabel* LabelOf(const QWidget* Box) {
  for (QLabel* Label : Box->window()->findChildren<QLabel*>())
    if (Label->buddy() == Box) return Label;
  return nullptr;
}

// A text shown whole, read only, all of it selected, whose every change is sent with the text
// it was set to: screen readers that ask the object afterwards may already find a later one.
class TShownText : public QAccessibleTextInterface {
public:
  void selection(int Index, int* Start, int* End) const override {
    *Start = 0;
    *End = Index == 0 ? int(FShown.size()) : 0;
  }
  int selectionCount() const override { return FShown.isEmpty() ? 0 : 1; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return int(FShown.size()); }
  void setCursorPosition(int) override {}
  QString text(int Start, int End) const override { return FShown.mid(Start, End - Start); }
  int characterCount() const override { return int(FShown.size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int Offset, int* Start, int* End) const override {
    *Start = 0;
    *End = std::max(Offset, int(FShown.size()));
    return {};
  }

protected:
  // The new text goes in before the old, which then goes: Orca reads out a selected text that
  // comes in, but says "selection deleted" of a selected text that goes first.
  void Replace(QObject* Owner, const QString& Now) {
    const QString Old = std::exchange(FShown, Now);
    if (Old == FShown) return;
    QAccessibleTextInsertEvent In(Owner, 0, FShown);
    QAccessible::updateAccessibility(&In);
    if (Old.isEmpty()) return;
    QAccessibleTextRemoveEvent Out(Owner, int(FShown.size()), Old);
    QAccessible::updateAccessibility(&Out);
  }

  QString FShown;
};

// A drop-down list that cannot be typed into, as a screen reader needs it: named by its label
// ("Débit"; without one, by its value, as Qt has it), its value the entry it stands on, given as
// its text too, which is where Orca looks for a list's value when the list offers no selection of
// its own. Each change of entry replaces that text, already selected, which Orca reads out.
class TComboAccessible : public QAccessibleWidget, public TShownText {
public:
  explicit TComboAccessible(QComboBox* Box) : QAccessibleWidget(Box, QAccessible::ComboBox) {
    FShown = Box->currentText();
    QObject::connect(Box, &QComboBox::currentTextChanged, Box, [Box](const QString&) {
      if (QAccessibleInterface* Self = QAccessible::queryAccessibleInterface(Box))
        static_cast<TComboAccessible*>(Self)->TextChanged();
    });
  }

  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }

  using TShownText::text;
  QString text(QAccessible::Text Which) const override {
    if (Which == QAccessible::Name) {
      // The label may be tied to the list after the interface was made.
      if (const QLabel* Label = LabelOf(Box())) {
        QString Name = Label->text().remove('&');
        if (Name.endsWith(':')) Name.chop(1);
        return Name.trimmed();
      }
      return Box()->currentText();
    }
    if (Which == QAccessible::Value) return Box()->currentText();
    return QAccessibleWidget::text(Which);
  }

  QAccessible::State state() const override {
    QAccessible::State State = QAccessibleWidget::state();
    State.expandable = true;
    State.expanded = Box()->view()->isVisible();
    State.collapsed = !State.expanded;
    return State;
  }

  // The open list, as Qt's own interface has it.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int Index) const override {
    return Index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    return Child && Child->object() == Box()->view() ? 0 : -1;
  }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& Action) override {
    if (Action == showMenuAction() || Action == pressAction()) Box()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  void TextChanged() { Replace(Box(), Box()->currentText()); }
};

// The status line is a notification: Orca reads out a notification that is shown, not a
// label's changes. Its text goes with each change.
class TStatusAccessible : public QAccessibleWidget, public TShownText {
public:
  explicit TStatusAccessible(QLabel* Label) : QAccessibleWidget(Label, QAccessible::Notification) {
    FShown = Label->text();
  }

  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }

  QString text(QAccessible::Text Which) const override {
    if (Which == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(Which);
  }
  using TShownText::text;

  void Changed() { Replace(widget(), static_cast<QLabel*>(widget())->text()); }
};

// A message read out when it is shown: a notification named by its text.
class TAnnouncementAccessible : public QAccessibleWidget {
public:
  explicit TAnnouncementAccessible(TAnnouncement* Announcement)
      : QAccessibleWidget(Announcement, QAccessible::Notification) {}

  QString text(QAccessible::Text Which) const override {
    if (Which == QAccessible::Name) return static_cast<TAnnouncement*>(widget())->Text();
    return QAccessibleWidget::text(Which);
  }
};

QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
  if (ClassName == QLatin1String("TAnnouncement"))
    return new TAnnouncementAccessible(static_cast<TAnnouncement*>(Object));
  if (ClassName == QLatin1String("TFconvert"))
    return new TFrameAccessible(static_cast<QWidget*>(Object));
  if (ClassName == QLatin1String("TStatusLine"))
    return new TStatusAccessible(static_cast<QLabel*>(Object));
  if (ClassName == QLatin1String("QComboBox")) {
    auto* Box = static_cast<QComboBox*>(Object);
    // The main window's lists; the open dialog's keep Qt's own interface, as do lists typed
    // into.
    if (!Box->isEditable() && Box->window()->inherits("TFconvert"))
      return new TComboAccessible(Box);
  }
  return nullptr;
}

} // namespace

void TellTextChanged(QLabel* StatusLine) {
  if (QAccessibleInterface* Interface = QAccessible::queryAccessibleInterface(StatusLine))
    if (Interface->role() == QAccessible::Notification)
      static_cast<TStatusAccessible*>(Interface)->Changed();
}

void InstallAccessibleInterfaces() {
  static const bool Installed = (QAccessible::installFactory(Factory), true);
  Q_UNUSED(Installed);
}

void OrderAsOnScreen(QWidget* Form) {
  QList<QWidget*> Controls;
  for (QObject* Child : Form->children())
    if (auto* W = qobject_cast<QWidget*>(Child); W && !W->isWindow()) Controls << W;
  // Top to bottom by their middles; a control whose middle lies within the height of the
  // row's first control stands in that row.
  std::stable_sort(Controls.begin(), Controls.end(), [](const QWidget* A, const QWidget* B) {
    return A->geometry().center().y() < B->geometry().center().y();
  });
  QList<QList<QWidget*>> Rows;
  for (QWidget* W : Controls) {
    if (Rows.isEmpty()) {
      Rows.append({W});
      continue;
    }
    const QRect First = Rows.last().first()->geometry();
    const int Middle = W->geometry().center().y();
    if (Middle >= First.top() && Middle <= First.bottom())
      Rows.last().append(W);
    else
      Rows.append({W});
  }
  for (QList<QWidget*>& Row : Rows) {
    std::stable_sort(Row.begin(), Row.end(), [](const QWidget* A, const QWidget* B) {
      return A->geometry().left() < B->geometry().left();
    });
    for (QWidget* W : Row) {
      // Last in the list is drawn last: the order of the list is also the stacking order, and
      // no two controls of these forms overlap.
      W->raise();
      // Into the boxes that hold controls; a control's own parts stay as Qt stacks them.
      if (W->inherits("QGroupBox") || W->inherits("TPanel")) OrderAsOnScreen(W);
    }
  }
}

TBarTeller::TBarTeller(QProgressBar* Bar, int Interval) : QObject(Bar), FBar(Bar) {
  FQuiet.setSingleShot(true);
  FQuiet.setInterval(Interval);
  connect(&FQuiet, &QTimer::timeout, this, &TBarTeller::Flush);
}

void TBarTeller::SetValue(int Value) {
  if (!FQuiet.isActive()) {
    FBar->setValue(Value);
    FQuiet.start();
    return;
  }
  // The bar shows the value at once; its event to screen readers waits.
  const QAccessible::UpdateHandler Before =
      QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
  const int Old = FBar->value();
  FBar->setValue(Value);
  QAccessible::installUpdateHandler(Before);
  FUntold = FUntold || FBar->value() != Old;
}

void TBarTeller::Flush() {
  if (!FUntold) return;
  FUntold = false;
  QAccessibleValueChangeEvent Changed(FBar, FBar->value());
  QAccessible::updateAccessibility(&Changed);
  FQuiet.start();
}
