// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "Dialogs.h"
#include "rtl/SysUtils.h"

#include <QFont>

#include <exception>

std::string WithFullStop(std::string Message) {
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') Message += '.';
  return Message;
}

void ShowException(const std::string& Message) {
  MessageBox(QMessageBox::Critical, QString::fromStdString(WithFullStop(Message)));
}

void RunShowingExceptions(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const Exception& E) {
    ShowException(E.Message());
  } catch (const std::exception& E) {
    ShowException(E.what());
  }
}

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  // The layouts name the fonts they were drawn with; Liberation Sans has Arial's metrics.
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  // A failure counts as handled: nothing else should take the event.
  bool Handled = true;
  RunShowingExceptions([&] { Handled = QApplication::notify(Receiver, Event); });
  return Handled;
}
