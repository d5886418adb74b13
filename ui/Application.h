// The application object: Qt's, plus the display of exceptions that leave a handler.
#pragma once

#include <QApplication>

#include <string>

// The failure text as the user sees it: a full stop is added when the last byte comes
// after "." in code order, so "Read Error" gets one and "Fin !" does not.
std::string WithFullStop(std::string Message);

// Shows a failure in the error box: title as caption, error icon, one OK button.
void ShowException(const std::string& Message);

class TApplication : public QApplication {
public:
  TApplication(int& Argc, char** Argv);

  // Catches what a handler throws where its event was dispatched, shows it and lets the
  // event loop go on.
  bool notify(QObject* Receiver, QEvent* Event) override;
};
