// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "Dialogs.h"
#include "FormSetup.h"
#include "SysUtils.h"

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>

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
  } catch (...) {
    // Not ours, not the standard library's: nothing to say but that it failed.
    ShowException("Unknown error");
  }
}

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
  setApplicationDisplayName(QStringLiteral("Sonoret"));
  setWindowIcon(ProgramIcon());
  // The layouts name the fonts they were drawn with; Liberation Sans has Arial's metrics.
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));

  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // Without the translation Qt's texts stay English; that is no reason not to start.
  if (FQtTexts.load(QStringLiteral("qtbase_fr"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(&FQtTexts);

  // Qt's own settings (the open dialog's folder, history and view, written when it is
  // destroyed and read when it is made) go to a folder that cannot exist, so nothing is
  // left behind or read back, even for root.
  for (const QSettings::Format Format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope Scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(Format, Scope, QStringLiteral("/dev/null"));
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  // A failure counts as handled: nothing else should take the event.
  bool Handled = true;
  RunShowingExceptions([&] { Handled = QApplication::notify(Receiver, Event); });
  return Handled;
}
