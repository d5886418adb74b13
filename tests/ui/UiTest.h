// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the window tests: the test program's main, a stand-in for the message boxes
// that records what would have been shown, and the clicks that fill the main window's list.
#pragma once

#include "Accessible.h"
#include "Application.h"
#include "Dialogs.h"
#include "OpenDialog.h"
#include "ProgramWindows.h"
#include "Unit5.h"

#include <QAccessible>
#include <QList>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <functional>

#define SONORET_UI_TEST_MAIN(TestObject)                                                           \
  int main(int argc, char** argv) {                                                                \
    TApplication Application(argc, argv);                                                          \
    Application.setAttribute(Qt::AA_Use96Dpi, true);                                               \
    TestObject Test;                                                                               \
    return QTest::qExec(&Test, argc, argv);                                                        \
  }

struct TShownBox {
  QMessageBox::Icon Icon;
  QString Caption;
  QString Text;
};

// Takes the place of every box for its lifetime: the hook lasts one box, so it is set again
// after each. OnShow runs while the box "is open".
class TMessageBoxRecorder {
public:
  TMessageBoxRecorder() { Arm(); }
  ~TMessageBoxRecorder() { SetMessageBoxHook({}); }
  TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
  TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

  QList<TShownBox> Boxes;
  std::function<void(const TShownBox&)> OnShow;

private:
  void Arm() {
    SetMessageBoxHook([this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
      Arm();
      Boxes.append({Icon, Caption, Text});
      if (OnShow) OnShow(Boxes.back());
    });
  }
};

// A control of a window by its layout name; fails the test when it is missing.
template <class T> T* Control(const QWidget* Window, const char* Name) {
  T* Found = Window->findChild<T*>(QString::fromLatin1(Name));
  if (!Found) qFatal("no control %s of that kind", Name);
  return Found;
}

inline void Click(QWidget& Window, const char* Button) {
  QTest::mouseClick(Control<QToolButton>(&Window, Button), Qt::LeftButton);
}

// Clicks the main window's add button with the dialog answering Names (empty: cancelled).
inline void Add(TFconvert& Window, const QStringList& Names) {
  SetOpenDialogHook([Names] { return Names; });
  Click(Window, "SpeedButton4");
}

// Both windows of the program, made with the test object, for tables whose rows name the
// window they read: "main" or "about".
class TBothWindows {
protected:
  TProgramWindows Windows;
  TFconvert* const Main = &Windows.MainWindow;
  TFap* const About = &Windows.About;

  QWidget* Window(const QString& Which) const {
    return Which == "main" ? static_cast<QWidget*>(Main) : About;
  }
};

inline QStringList Entries(const TFconvert& Window) {
  QStringList Names;
  const auto* Liste = Control<QListWidget>(&Window, "Liste");
  for (int I = 0; I < Liste->count(); ++I)
    Names << Liste->item(I)->text();
  return Names;
}

// What Qt hands screen readers while it lives, the program's own events and Qt's: each event
// with its object's name and the name its interface gives at that moment. Qt's update handler
// takes them, where a screen reader's bridge would; Qt hands it nothing while accessibility is
// not active, as on the offscreen platform where no screen reader listens, so the log makes it
// active for its lifetime.
struct TSentEvent {
  QAccessible::Event Type;
  QString Object;
  QString Name;
};

class TAccessibleEventLog {
public:
  TAccessibleEventLog();
  ~TAccessibleEventLog();
  TAccessibleEventLog(const TAccessibleEventLog&) = delete;
  TAccessibleEventLog& operator=(const TAccessibleEventLog&) = delete;

  // The names an object was shown with, in turn: what Orca reads out of a notification.
  QStringList Shown(const QString& Object) const;
  // The events of one object, in turn.
  QList<TSentEvent> Of(const QString& Object) const;

  QList<TSentEvent> Events;

private:
  static void Record(QAccessibleEvent* Event);

  const bool FWasActive;
  QAccessible::UpdateHandler FBefore = nullptr;
};
