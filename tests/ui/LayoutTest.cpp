// SPDX-License-Identifier: GPL-3.0-or-later
// Both windows against their layout: every control's kind, parent, geometry, texts, font,
// colours, cursor and state, then the windows themselves, tab order and pictures.
#include "Panel.h"
#include "UiTest.h"

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <iterator>

namespace {

// Compares the two built windows with expected values written out as numbers and strings. Most
// slots read their expectations from rows: a `_data` function fills a table, and the slot of the
// same name runs once per row, finds its control by object name and compares property after
// property. The windows come ready-made from `TBothWindows`, as `Main` and `About` or through
// `Window()` with the row's "main" or "about". The slots read or render the windows without
// changing them, so none relies on another having run first.
const QColor Turquoise(14, 209, 185);
const QColor Black(0, 0, 0);
const QColor Blue(0, 0, 255);
const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);

// Tries each class that carries a caption in turn. Lists, combo boxes and progress bars fall
// through to a null QString, which compares equal to "", so their rows give an empty text.
QString Caption(const QWidget* W) {
  if (auto* Label = qobject_cast<const QLabel*>(W)) return Label->text();
  if (auto* Button = qobject_cast<const QAbstractButton*>(W)) return Button->text();
  if (auto* Group = qobject_cast<const QGroupBox*>(W)) return Group->title();
  return {};
}

} // namespace

// QObject has to stay the first base for moc to accept the class.
class LayoutTest : public QObject, protected TBothWindows {
  Q_OBJECT

private slots:
  // The order of the columns is a contract with the rows: values are streamed by position, and a
  // value of the wrong type stops the run. A new column needs a value in every row and a matching
  // QFETCH.
  void controls_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("Parent");
    QTest::addColumn<QRect>("Geometry");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Hint");
    QTest::addColumn<int>("Pixels");
    QTest::addColumn<bool>("Bold");
    QTest::addColumn<QColor>("Colour");
    QTest::addColumn<bool>("Hand");
    QTest::addColumn<bool>("Enabled");
    // `W` is the expected parent name for controls lying directly on the main window; the others
    // name their container.
    const QString M = "main", A = "about", W = "Fconvert";
    // Streams the first two columns and returns the row, so that each line below continues with
    // the remaining ten. The window is part of the tag because names such as Label1, Panel1 and
    // SpeedButton1 occur in both windows.
    auto Row = [](const QString& Window, const char* Name) -> QTestData& {
      return QTest::addRow("%s %s", qPrintable(Window), Name) << Window << Name;
    };
    // clang-format off
    Row(M, "Label1") << "QLabel" << W << QRect(8, 8, 97, 17) << "Fichiers wave :" << "" << 13 << false << Black << false << true;
    // The leading space belongs to the expected hint, here and for SpeedButton2: the comparison is
    // exact.
    Row(M, "SpeedButton4") << "QToolButton" << W << QRect(96, 4, 25, 25) << "" << " Ajouter un ou plusieurs fichiers à convertir." << 11 << false << Black << true << true;
    // Disabled at start, as is Banul below; the list is expected to be empty at that point.
    Row(M, "SpeedButton1") << "QToolButton" << W << QRect(8, 224, 201, 25) << "LANCER LA CONVERSION" << "" << 11 << false << Blue << true << false;
    Row(M, "SpeedButton2") << "QToolButton" << W << QRect(152, 4, 25, 25) << "" << " Effacer la liste des fichiers à convertir." << 11 << false << Black << true << true;
    Row(M, "SpeedButton3") << "QToolButton" << W << QRect(184, 4, 25, 25) << "?" << "A propos" << 19 << true << Navy << true << true;
    Row(M, "SpeedButton5") << "QToolButton" << W << QRect(128, 4, 25, 25) << "" << "Supprimer de la liste des fichiers sélectionnés" << 11 << false << Black << true << true;
    Row(M, "Liste") << "QListWidget" << W << QRect(8, 32, 201, 105) << "" << "" << 11 << false << Black << false << true;
    Row(M, "GroupBox1") << "QGroupBox" << W << QRect(8, 144, 201, 73) << "Paramètres" << "" << 13 << false << Black << false << true;
    // Geometry is relative to the parent, so (8, 20) inside GroupBox1 at (8, 144) is (16, 164) in
    // the window.
    Row(M, "Label3") << "QLabel" << "GroupBox1" << QRect(8, 20, 49, 18) << "Débit :" << "" << 11 << false << Black << false << true;
    Row(M, "Label5") << "QLabel" << "GroupBox1" << QRect(8, 44, 49, 18) << "Qualité :" << "" << 11 << false << Black << false << true;
    Row(M, "Label2") << "QLabel" << "GroupBox1" << QRect(152, 20, 49, 18) << "Kbit / s" << "" << 11 << false << Black << false << true;
    Row(M, "CBoxBitRate") << "QComboBox" << "GroupBox1" << QRect(64, 16, 81, 21) << "" << "" << 11 << false << Black << false << true;
    Row(M, "CBoxQuality") << "QComboBox" << "GroupBox1" << QRect(64, 40, 121, 21) << "" << "" << 11 << false << Black << false << true;
    Row(M, "Panel1") << "TPanel" << W << QRect(8, 264, 201, 105) << "" << "" << 11 << false << Black << false << true;
    Row(M, "Label4") << "QLabel" << "Panel1" << QRect(8, 8, 185, 17) << "Progression :" << "" << 13 << false << Black << false << true;
    Row(M, "Banul") << "QToolButton" << "Panel1" << QRect(112, 80, 81, 17) << "ANNULER" << "" << 11 << false << Maroon << false << false;
    Row(M, "Bar") << "QProgressBar" << "Panel1" << QRect(8, 56, 185, 17) << "" << "" << 11 << false << Black << false << true;
    Row(M, "Bar2") << "QProgressBar" << "Panel1" << QRect(8, 32, 185, 17) << "" << "" << 11 << false << Black << false << true;
    // The panel covers the whole window, whose size `windows()` expects to be 203 by 79 too.
    Row(A, "Panel1") << "TPanel" << "Fap" << QRect(0, 0, 203, 79) << "" << "" << 11 << false << Black << false << true;
    Row(A, "Image1") << "QLabel" << "Panel1" << QRect(8, 8, 32, 32) << "" << "" << 11 << false << Black << false << true;
    Row(A, "Label1") << "QLabel" << "Panel1" << QRect(48, 8, 145, 33) << "Sonoret" << "" << 27 << false << Blue << false << true;
    Row(A, "SpeedButton1") << "QToolButton" << "Panel1" << QRect(168, 48, 25, 25) << "OK" << "" << 11 << true << Black << true << true;
    Row(A, "SpeedButton2") << "QToolButton" << "Panel1" << QRect(8, 48, 25, 25) << "" << "" << 11 << false << Black << true << true;
    // clang-format on
  }

  void controls() {
    QFETCH(QString, Window);
    QFETCH(QString, Name);
    QFETCH(QString, Kind);
    QFETCH(QString, Parent);
    QFETCH(QRect, Geometry);
    QFETCH(QString, Text);
    QFETCH(QString, Hint);
    QFETCH(int, Pixels);
    QFETCH(bool, Bold);
    QFETCH(QColor, Colour);
    QFETCH(bool, Hand);
    QFETCH(bool, Enabled);
    // QFETCH has declared a local `Window` that hides the inherited function, hence `this->`. The
    // search is recursive, so controls inside Panel1 and GroupBox1 are found as well.
    const QWidget* W = this->Window(Window)->findChild<QWidget*>(Name);
    QVERIFY(W);
    // A subclass of the expected kind passes too; on failure the message gives the actual class.
    QVERIFY2(W->inherits(Kind.toLatin1()), W->metaObject()->className());
    QCOMPARE(W->parentWidget()->objectName(), Parent);
    QCOMPARE(W->geometry(), Geometry);
    QCOMPARE(Caption(W), Text);
    QCOMPARE(W->toolTip(), Hint);
    // pixelSize() is -1 for a font sized in points, so this also requires the size to have been
    // set in pixels.
    QCOMPARE(W->font().pixelSize(), Pixels);
    QCOMPARE(W->font().bold(), Bold);
    // QFontInfo tells which font was really matched, so a substitute fails here even when the
    // right family was asked for.
    QCOMPARE(QFontInfo(W->font()).family(), QStringLiteral("Liberation Sans"));
    // Buttons draw their text with ButtonText, labels and group titles with WindowText.
    const auto Role = W->inherits("QAbstractButton") ? QPalette::ButtonText : QPalette::WindowText;
    // The Active group is named because a disabled widget's palette otherwise answers from its
    // Disabled group, which would give SpeedButton1 and Banul another colour.
    QCOMPARE(W->palette().color(QPalette::Active, Role), Colour);
    QCOMPARE(W->cursor().shape(), Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A widget counts as disabled when its parent is, so the enabled children also vouch for their
    // containers.
    QCOMPARE(W->isEnabled(), Enabled);
  }

  void labels_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Name");
    QTest::addColumn<int>("Alignment");
    QTest::addColumn<bool>("Opaque");
    // QLabel centres vertically by default, so AlignTop has to have been set on each label.
    const int Left = Qt::AlignLeft | Qt::AlignTop, Right = Qt::AlignRight | Qt::AlignTop,
              Centre = Qt::AlignHCenter | Qt::AlignTop;
    QTest::newRow("main Label1") << "main"
                                 << "Label1" << Left << false;
    // Right-aligned against its combo box: the label ends at 8 + 49 = 57 and the box starts at 64.
    QTest::newRow("main Label3") << "main"
                                 << "Label3" << Right << false;
    QTest::newRow("main Label5") << "main"
                                 << "Label5" << Right << false;
    QTest::newRow("main Label2") << "main"
                                 << "Label2" << Left << false;
    QTest::newRow("main Label4") << "main"
                                 << "Label4" << Left << true;
    QTest::newRow("about Label1") << "about"
                                  << "Label1" << Centre << true;
    QTest::newRow("about Label2") << "about"
                                  << "Label2" << Centre << false;
  }

  void labels() {
    QFETCH(QString, Window);
    QFETCH(QString, Name);
    QFETCH(int, Alignment);
    QFETCH(bool, Opaque);
    const auto* Label = this->Window(Window)->findChild<QLabel*>(Name);
    QVERIFY(Label);
    QCOMPARE(int(Label->alignment()), Alignment);
    QCOMPARE(Label->autoFillBackground(), Opaque);
    // Opaque or not, what shows behind the text is the turquoise.
    QCOMPARE(Label->palette().color(QPalette::Window), Turquoise);
  }

  void windows() {
    QCOMPARE(Main->size(), QSize(216, 373));
    // Equal limits, together with the size above, mean the window cannot be resized.
    QCOMPARE(Main->minimumSize(), Main->maximumSize());
    QCOMPARE(Main->windowTitle(), QStringLiteral("Sonoret"));
    QVERIFY(Main->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(Main->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!(Main->windowFlags() & Qt::FramelessWindowHint));
    QCOMPARE(Main->palette().color(QPalette::Window), Turquoise);
    QVERIFY(Main->autoFillBackground());

    QCOMPARE(About->size(), QSize(203, 79));
    QCOMPARE(About->minimumSize(), About->maximumSize());
    QVERIFY(About->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!About->isVisible());

    // QRect::center() rounds to whole pixels, hence the tolerance of one below. On an area 1920
    // wide starting at 0 the centre is 959; a window 203 wide leaves 1717 spare, starts at 858 or
    // 859, and has its centre at 959 or 960.
    const QPoint ScreenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    for (QWidget* W : {static_cast<QWidget*>(Main), static_cast<QWidget*>(About)})
      // An odd spare pixel goes to either side.
      QVERIFY2(qAbs(W->geometry().center().x() - ScreenCentre.x()) <= 1 &&
                   qAbs(W->geometry().center().y() - ScreenCentre.y()) <= 1,
               qPrintable(QStringLiteral("%1 at %2,%3, screen centre %4,%5")
                              .arg(W->objectName())
                              .arg(W->geometry().center().x())
                              .arg(W->geometry().center().y())
                              .arg(ScreenCentre.x())
                              .arg(ScreenCentre.y())));
  }

  void panels_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<int>("Bevel");
    QTest::newRow("main") << "main" << 1;
    QTest::newRow("about") << "about" << 2;
  }

  // Outer bevel raised, inner lowered: light then dark from the top-left corner inwards,
  // dark then light from the bottom-right one, each Bevel pixels wide; turquoise inside.
  void panels() {
    QFETCH(QString, Window);
    QFETCH(int, Bevel);
    auto* Panel = this->Window(Window)->findChild<TPanel*>("Panel1");
    QVERIFY(Panel);
    QCOMPARE(Panel->bevelWidth(), Bevel);
    QVERIFY(Panel->autoFillBackground());
    // grab() renders the panel without its window being shown. The positions below count widget
    // pixels, so they hold at a device pixel ratio of 1.
    const QImage Image = Panel->grab().toImage();
    const QPalette& P = Panel->palette();
    // `Mid` serves as a row for the side edges and as a column for the bottom one. It is 52 or 39,
    // within both panels' widths, and the samples stay clear of the child controls, which start at
    // x = 8.
    const int Right = Image.width() - 1, Bottom = Image.height() - 1, Mid = Image.height() / 2;
    // With Bevel 2 on a panel 203 wide, columns 0 and 1 are light, 2 and 3 dark; from the right,
    // 202 and 201 are dark, 200 and 199 light.
    for (int I = 0; I < Bevel; ++I) {
      QCOMPARE(Image.pixel(I, Mid), P.color(QPalette::Light).rgb());
      QCOMPARE(Image.pixel(Bevel + I, Mid), P.color(QPalette::Dark).rgb());
      QCOMPARE(Image.pixel(Right - I, Mid), P.color(QPalette::Dark).rgb());
      QCOMPARE(Image.pixel(Right - Bevel - I, Mid), P.color(QPalette::Light).rgb());
      QCOMPARE(Image.pixel(Mid, Bottom - I), P.color(QPalette::Dark).rgb());
    }
    // The first column past both bevels: 2 for the main window, 4 for the other.
    QCOMPARE(Image.pixel(2 * Bevel, Mid), Turquoise.rgb());
  }

  void flatButtons() {
    for (QWidget* W : {static_cast<QWidget*>(Main), static_cast<QWidget*>(About)})
      for (const QToolButton* Button : W->findChildren<QToolButton*>()) {
        // findChildren() also descends into dialogs owned by the window, whereas window() stops at
        // the nearest top-level one.
        if (Button->window() != W) continue; // the open dialog's own buttons
        QVERIFY2(Button->autoRaise(), qPrintable(Button->objectName()));
        // Without focus the buttons stay out of the Tab sequence that `tabOrder()` expects.
        QCOMPARE(Button->focusPolicy(), Qt::NoFocus);
      }
  }

  void fileListAndParameters() {
    const auto* Liste = Control<QListWidget>(Main, "Liste");
    QCOMPARE(Liste->selectionMode(), QAbstractItemView::ExtendedSelection);
    // With sorting off, files stay in the order they were inserted.
    QVERIFY(!Liste->isSortingEnabled());
    QCOMPARE(Liste->count(), 0);

    const auto Items = [](const QComboBox* Box) {
      QStringList Texts;
      for (int I = 0; I < Box->count(); ++I)
        Texts << Box->itemText(I);
      return Texts;
    };
    const auto* BitRate = Control<QComboBox>(Main, "CBoxBitRate");
    const auto* Quality = Control<QComboBox>(Main, "CBoxQuality");
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE(Items(BitRate), (QStringList{"320", "256", "192", "160", "128", "96"}));
    QCOMPARE(Items(Quality), (QStringList{"Normal", "Faible", "Haute", "Voix"}));
    QCOMPARE(BitRate->currentText(), QStringLiteral("320"));
    QCOMPARE(Quality->currentText(), QStringLiteral("Normal"));
    QVERIFY(!BitRate->isEditable());
    QVERIFY(!Quality->isEditable());

    for (const char* Name : {"Bar", "Bar2"}) {
      const auto* Bar = Control<QProgressBar>(Main, Name);
      QCOMPARE(Bar->minimum(), 0);
      QCOMPARE(Bar->maximum(), 100);
      // A QProgressBar that was never given a value reports -1, so 0 must have been set.
      QCOMPARE(Bar->value(), 0);
      QVERIFY(!Bar->isTextVisible());
    }
  }

  void tabOrder() {
    QStringList Order;
    QWidget* W = Main;
    // The focus chain is a ring through all the window's widgets, focusable or not, so it is
    // filtered here. The body runs before the test because the walk both starts and ends at
    // `Main`.
    do {
      if ((W->focusPolicy() & Qt::TabFocus) && W->isEnabled()) Order << W->objectName();
      W = W->nextInFocusChain();
    } while (W != Main);
    QCOMPARE(Order, (QStringList{"Liste", "CBoxBitRate", "CBoxQuality"}));
  }

  // The add button is created after Label1, so it is drawn over the label's right end.
  void addButtonOverLabel() {
    // Label1 covers x 8 to 104 and the button x 96 to 120, so (100, 12) lies in both; childAt()
    // returns the topmost.
    QCOMPARE(Main->childAt(100, 12), Control<QToolButton>(Main, "SpeedButton4"));
  }

  // Also supplies `sharpAtScale2()`, which leaves the Path column unread. Sizes are in 1x pixels.
  void pictures_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Button");
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QSize>("Size");
    QTest::newRow("add") << "main"
                         << "SpeedButton4"
                         << ":/pictures/folder.png" << QSize(17, 15);
    QTest::newRow("remove") << "main"
                            << "SpeedButton5"
                            << ":/pictures/cross.png" << QSize(19, 19);
    QTest::newRow("clear") << "main"
                           << "SpeedButton2"
                           << ":/pictures/crosses.png" << QSize(19, 19);
    QTest::newRow("mail") << "about"
                          << "SpeedButton2"
                          << ":/pictures/mail.png" << QSize(22, 22);
  }

  // The button shows its picture unscaled, with exactly the pixels of the bottom-left
  // pixel's colour made transparent.
  void pictures() {
    QFETCH(QString, Window);
    QFETCH(QString, Button);
    QFETCH(QString, Path);
    QFETCH(QSize, Size);
    const auto* B = this->Window(Window)->findChild<QToolButton*>(Button);
    QVERIFY(B);
    QCOMPARE(B->iconSize(), Size);
    // RGB32 makes every source pixel opaque, so its value can be compared with one rebuilt by
    // qRgb().
    const QImage Source = QImage(Path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(Source.size(), Size);
    // Unlike the premultiplied format, ARGB32 keeps colour separate from alpha, so both can be
    // read directly.
    const QImage Shown = B->icon().pixmap(Size).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(Shown.size(), Size);
    const QRgb Ground = Source.pixel(0, Size.height() - 1);
    int Transparent = 0;
    for (int Y = 0; Y < Size.height(); ++Y)
      for (int X = 0; X < Size.width(); ++X) {
        const bool IsGround = Source.pixel(X, Y) == Ground;
        // Checked both ways: ground must be fully clear and everything else fully opaque, with no
        // partial alpha at the edges.
        QCOMPARE(qAlpha(Shown.pixel(X, Y)), IsGround ? 0 : 255);
        // The colour under a clear pixel is invisible, so it is left uncompared.
        if (!IsGround)
          QCOMPARE(
              qRgb(qRed(Shown.pixel(X, Y)), qGreen(Shown.pixel(X, Y)), qBlue(Shown.pixel(X, Y))),
              Source.pixel(X, Y));
        Transparent += IsGround;
      }
    QVERIFY(Transparent > 0);
  }

  // Drawn at scale 2, a picture shows detail finer than one of its 1x pixels: some 2x2
  // block holds both ink and ground. A 1x picture enlarged, smoothly or not, has none.
  void sharpAtScale2_data() { pictures_data(); }
  void sharpAtScale2() {
    QFETCH(QString, Window);
    QFETCH(QString, Button);
    QFETCH(QSize, Size);
    const auto* B = this->Window(Window)->findChild<QToolButton*>(Button);
    QVERIFY(B);
    // Twice the button's size in device pixels: a 25 by 25 button gives 50 by 50, room for the
    // largest picture at 44 by 44.
    QImage Image(B->size() * 2, QImage::Format_ARGB32);
    // Set before painting: the painter then works in 1x coordinates, and the icon can choose its
    // picture for ratio 2.
    Image.setDevicePixelRatio(2);
    // On white, the transparent ground reads as 255 in `Luma`.
    Image.fill(Qt::white);
    {
      // The painter's scope ends before the image is read, so that drawing is finished by then.
      QPainter Painter(&Image);
      B->icon().paint(&Painter, QRect(QPoint(0, 0), Size));
    }
    auto Luma = [&](int X, int Y) { return qGray(Image.pixel(X, Y)); };
    int Lowest = 255, Highest = 0;
    for (int Y = 0; Y < 2 * Size.height(); ++Y)
      for (int X = 0; X < 2 * Size.width(); ++X) {
        Lowest = std::min(Lowest, Luma(X, Y));
        Highest = std::max(Highest, Luma(X, Y));
      }
    // Three quarters of the contrast found in the picture itself, so pale ink is judged by its own
    // range: black on white gives 3 * 255 / 4 = 191.
    const int Hard = 3 * (Highest - Lowest) / 4;
    int Fine = 0;
    for (int Y = 0; Y < Size.height(); ++Y)
      for (int X = 0; X < Size.width(); ++X) {
        // The four device pixels covering one 1x pixel: for (3, 2), columns 6 and 7 of rows 4 and
        // 5. Plain pixel doubling makes all four equal, and smoothing spreads an edge over several
        // blocks, leaving smaller steps in each.
        const int Block[] = {Luma(2 * X, 2 * Y), Luma(2 * X + 1, 2 * Y), Luma(2 * X, 2 * Y + 1),
                             Luma(2 * X + 1, 2 * Y + 1)};
        // The subtraction binds before `>=`, so a block adds 1 when its spread reaches `Hard`,
        // otherwise 0.
        Fine += *std::max_element(std::begin(Block), std::end(Block)) -
                    *std::min_element(std::begin(Block), std::end(Block)) >=
                Hard;
      }
    // On failure the message gives the contrast, which tells a blurred picture from one that is
    // hardly visible.
    QVERIFY2(Fine > 0, qPrintable(QString::number(Highest - Lowest)));
  }

  void aboutIcon() {
    const auto* Image1 = Control<QLabel>(About, "Image1");
    const QImage Icon = Image1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(Icon.size(), QSize(32, 32));
    // A clear corner and an opaque middle show that the icon kept its transparency instead of
    // being flattened onto a background.
    QCOMPARE(qAlpha(Icon.pixel(0, 31)), 0);
    QCOMPARE(qAlpha(Icon.pixel(16, 16)), 255);
  }

  void creditLineFits() {
    const auto* Label2 = Control<QLabel>(About, "Label2");
    QVERIFY(!Label2->text().isEmpty());
    // Measured in the label's own font, so a change of font, text or width can each make this
    // fail. The text is taken as a single line: its advance is checked against the width, one
    // line's height against the label's.
    const QFontMetrics Metrics(Label2->font());
    QVERIFY2(Metrics.horizontalAdvance(Label2->text()) <= Label2->width(),
             qPrintable(QString::number(Metrics.horizontalAdvance(Label2->text()))));
    QVERIFY(Metrics.height() <= Label2->height());
  }
};

SONORET_UI_TEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
