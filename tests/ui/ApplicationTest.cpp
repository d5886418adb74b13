// SPDX-License-Identifier: GPL-3.0-or-later
// The failure display: the full-stop rule, and exceptions that leave a handler being
// shown, once each, with the event loop going on.
#include "LameCoder.h"
#include "UiTest.h"

#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// A window with one button whose handler throws.
class TThrowingForm : public QWidget {
public:
  // Button and FThrow are both initialised before the constructor body runs, though they are
  // declared further down, so the button exists when it is connected.
  explicit TThrowingForm(std::function<void()> Throw) : FThrow(std::move(Throw)) {
    ConnectClick(Button, this, &TThrowingForm::ButtonClick);
  }
  void ButtonClick() {
    // Counted before the throw, so that a call which ends in an exception still shows in Clicks.
    ++Clicks;
    FThrow();
  }
  QToolButton* const Button = new QToolButton(this);
  int Clicks = 0;

private:
  std::function<void()> FThrow;
};

// An object whose handler of user events throws.
class TThrowingObject : public QObject {
public:
  explicit TThrowingObject(std::function<void()> Throw) : FThrow(std::move(Throw)) {}
  bool event(QEvent* Event) override {
    // Only the posted user event throws; other events keep QObject's handling.
    if (Event->type() != QEvent::User) return QObject::event(Event);
    ++Events;
    FThrow();
    return true;
  }
  int Events = 0;

private:
  std::function<void()> FThrow;
};

} // namespace

// The two exception tests take the same rows from Failures() and end in the same CheckShown();
// they differ in the route by which the exception leaves: a button's click handler or an
// overridden event().
class ApplicationTest : public QObject {
  Q_OBJECT

private slots:
  // The rows pin the rule to the last byte: one above '.' (0x2E) gets a full stop, any other
  // leaves the message as it is. '/' is 0x2F, so "a/" becomes "a/."; ',' is 0x2C, so "a," stays.
  // In UTF-8 "é" ends in 0xA9, which counts as above only when bytes compare as unsigned.
  void fullStop_data() {
    QTest::addColumn<QByteArray>("Message");
    QTest::addColumn<QByteArray>("Shown");
    QTest::newRow("letter") << QByteArray("Read Error") << QByteArray("Read Error.");
    QTest::newRow("digit") << QByteArray("beEncodeChunk failed 3")
                           << QByteArray("beEncodeChunk failed 3.");
    QTest::newRow("slash, just after the dot") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("non-ASCII last byte")
        << QByteArray("Fichier créé") << QByteArray("Fichier créé.");
    QTest::newRow("full stop") << QByteArray("Write Error.") << QByteArray("Write Error.");
    QTest::newRow("ellipsis") << QByteArray("...") << QByteArray("...");
    QTest::newRow("exclamation") << QByteArray("Erreur...!") << QByteArray("Erreur...!");
    QTest::newRow("comma, before the dot") << QByteArray("a,") << QByteArray("a,");
    QTest::newRow("blank") << QByteArray("a ") << QByteArray("a ");
    // There is no last byte to look at here, and nothing is added.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
  }

  void fullStop() {
    QFETCH(QByteArray, Message);
    QFETCH(QByteArray, Shown);
    QCOMPARE(QByteArray::fromStdString(WithFullStop(Message.toStdString())), Shown);
  }

  // Thrown from a window's click handler while the event loop runs: one error box per
  // throw, and the loop still dispatches what comes after.
  void exceptionFromClickHandler_data() { Failures(); }
  // The four zero timers run in the order they are queued: click, flag, click, quit. The flag and
  // the second click therefore come after the first throw, and Clicks reaches 2 only if the loop
  // outlived it.
  void exceptionFromClickHandler() {
    QFETCH(std::function<void()>, Throw);
    QFETCH(QString, Shown);
    TMessageBoxRecorder Recorder;
    TThrowingForm Form(Throw);
    bool LaterEventRan = false;
    QEventLoop Loop;
    QTimer::singleShot(0, [&] { QTest::mouseClick(Form.Button, Qt::LeftButton); });
    QTimer::singleShot(0, [&] { LaterEventRan = true; });
    QTimer::singleShot(0, [&] { QTest::mouseClick(Form.Button, Qt::LeftButton); });
    // Queued last, so that exec() returns only after both clicks have been dispatched.
    QTimer::singleShot(0, &Loop, &QEventLoop::quit);
    Loop.exec();

    QVERIFY(LaterEventRan);
    QCOMPARE(Form.Clicks, 2);
    CheckShown(Recorder, 2, Shown);
  }

  // Thrown from any other event: caught where the event was dispatched.
  void exceptionFromEvent_data() { Failures(); }
  void exceptionFromEvent() {
    QFETCH(std::function<void()>, Throw);
    QFETCH(QString, Shown);
    TMessageBoxRecorder Recorder;
    TThrowingObject Object(Throw);
    bool LaterEventRan = false;
    QEventLoop Loop;
    // The event queue owns a posted event and deletes it, hence the bare new.
    QCoreApplication::postEvent(&Object, new QEvent(QEvent::User));
    QTimer::singleShot(0, [&] { LaterEventRan = true; });
    QCoreApplication::postEvent(&Object, new QEvent(QEvent::User));
    QTimer::singleShot(0, &Loop, &QEventLoop::quit);
    Loop.exec();

    QVERIFY(LaterEventRan);
    QCOMPARE(Object.Events, 2);
    CheckShown(Recorder, 2, Shown);
  }

private:
  // Each row holds a function that throws rather than an exception object, so that every call
  // throws afresh with the exact type, twice per test.
  static void Failures() {
    QTest::addColumn<std::function<void()>>("Throw");
    QTest::addColumn<QString>("Shown");
    QTest::newRow("ELameError") << std::function<void()>([] { throw ELameError("Read Error"); })
                                << QStringLiteral("Read Error.");
    QTest::newRow("file stream") << std::function<void()>([] {
      throw EFOpenError("Impossible d'ouvrir le fichier /a/é.wav");
    }) << QStringLiteral("Impossible d'ouvrir le fichier /a/é.wav.");
    // '!' (0x21) lies below the full stop, so this text is shown unchanged, while "Read Error"
    // above gains its dot.
    QTest::newRow("std::exception")
        << std::function<void()>([] { throw std::runtime_error("disk full!"); })
        << QStringLiteral("disk full!");
    // Neither ours nor the standard library's: the program still does not end.
    QTest::newRow("anything else")
        << std::function<void()>([] { throw 42; }) << QStringLiteral("Unknown error.");
  }

  // A failed QCOMPARE returns from this function only, not from the test that called it, so both
  // tests call it as their last step. Count is the number of throws: two throws must give exactly
  // two boxes, neither merged nor repeated.
  static void CheckShown(const TMessageBoxRecorder& Recorder, int Count, const QString& Text) {
    QCOMPARE(Recorder.Boxes.size(), Count);
    for (const TShownBox& Box : Recorder.Boxes) {
      QCOMPARE(Box.Icon, QMessageBox::Critical);
      QCOMPARE(Box.Caption, QStringLiteral("Sonoret"));
      QCOMPARE(Box.Text, Text);
    }
  }
};

SONORET_UI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
