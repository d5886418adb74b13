// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: Qt's, plus the display of exceptions that leave a handler.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QTranslator>

#include <functional>
#include <string>

// The failure text as the user sees it: a full stop is added when the last byte comes
// after "." in code order, so "Read Error" gets one and "Fin !" does not.
std::string WithFullStop(std::string Message);

// Shows a failure in the error box: title as caption, error icon, one OK button.
void ShowException(const std::string& Message);

// Runs Work; an exception that leaves it is shown and goes no further.
void RunShowingExceptions(const std::function<void()>& Work);

// Binds a button's click to a window's handler. What the handler throws is shown at the
// handler's edge: unwinding through Qt's own frames, built without exception support,
// would leak their locals.
template <class TForm>
void ConnectClick(QAbstractButton* Button, TForm* Form, void (TForm::*Handler)()) {
  QObject::connect(Button, &QAbstractButton::clicked, Form,
                   [Form, Handler] { RunShowingExceptions([&] { (Form->*Handler)(); }); });
}

class TApplication : public QApplication {
public:
  // The program's name and icon on every window. French throughout, whatever the session's
  // language: Qt's own texts and the default locale. Qt keeps no settings.
  TApplication(int& Argc, char** Argv);

  // Anything else that throws out of an event is caught where the event was dispatched,
  // shown, and the event loop goes on.
  bool notify(QObject* Receiver, QEvent* Event) override;

private:
  QTranslator FQtTexts;
};
