// SPDX-License-Identifier: GPL-3.0-or-later
// Long paths in the main window's list: the file name stays in sight, the whole path is the
// tooltip of a path that was cut, and the list's entries stay the whole paths.
#include "FileList.h"
#include "UiTest.h"

#include <QHelpEvent>
#include <QListWidget>
#include <QToolTip>

class FileListPathsTest : public QObject {
  Q_OBJECT

private slots:
  // Given exactly the room that Shown takes. A name too long by itself is cut by Qt's own
  // middle elision: only what must hold is checked there.
  void elide_data() {
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QString>("Shown");
    QTest::addColumn<bool>("Exact");
    QTest::newRow("fits") << "/son/a.wav"
                          << "/son/a.wav" << true;
    QTest::newRow("folders give way") << "/home/marie/Musique/Prélude.wav"
                                      << "/home/m…/Prélude.wav" << true;
    QTest::newRow("room for the ellipsis only") << "/home/marie/Prélude.wav"
                                                << "…/Prélude.wav" << true;
    QTest::newRow("name too long by itself") << "/home/Prélude à l'été.wav"
                                             << "Prélu…té.wav" << false;
    QTest::newRow("no folder") << "Prélude à l'été.wav"
                               << "Prélu…té.wav" << false;
  }

  void elide() {
    QFETCH(QString, Path);
    QFETCH(QString, Shown);
    QFETCH(bool, Exact);
    const QFontMetrics Metrics(QApplication::font());
    const int Width = Metrics.horizontalAdvance(Shown);
    const QString Result = ElidePath(Path, Metrics, Width);
    if (Exact) {
      QCOMPARE(Result, Shown);
    } else {
      QVERIFY2(Result.startsWith(QStringLiteral("Pré")) && Result.contains(QStringLiteral("…")) &&
                   Result.endsWith(QStringLiteral(".wav")) && !Result.contains('/'),
               qPrintable(Result));
    }
    QVERIFY(Metrics.horizontalAdvance(Result) <= Width);
  }

  // In the window: the entry is the whole path, the row is no wider than the list (cut, not
  // scrolled), and hovering a cut entry shows the whole path while a whole one shows nothing.
  void inTheWindow() {
    TFconvert Window;
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    const QString Long =
        QStringLiteral("/home/marie/Musique/Classique/Debussy/Prélude à l'été.wav");
    const QString Short = QStringLiteral("/son/a.wav");
    Add(Window, {Long, Short});
    QCOMPARE(Entries(Window), (QStringList{Long, Short}));

    auto* Liste = Control<QListWidget>(&Window, "Liste");
    // No horizontal scrolling: the row fits the list.
    QVERIFY(Liste->visualItemRect(Liste->item(0)).width() <= Liste->viewport()->width());

    auto Hover = [&](int Row) {
      const QPoint At = Liste->visualItemRect(Liste->item(Row)).center();
      QHelpEvent Help(QEvent::ToolTip, At, Liste->viewport()->mapToGlobal(At));
      QApplication::sendEvent(Liste->viewport(), &Help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QTRY_COMPARE(Hover(0), Long);
    QToolTip::hideText();
    QTRY_COMPARE(Hover(1), QString());
  }
};

SONORET_UI_TEST_MAIN(FileListPathsTest)
#include "FileListPathsTest.moc"
