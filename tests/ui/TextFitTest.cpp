// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of both windows fits the place its widget draws it in, with the widget's own
// font at the scale the program runs at; ctest runs this at 100, 150 and 200 % and on a
// 192-dpi screen. Where the style draws a text (buttons, drop-down lists, group title, list
// rows) the place is the style's own rectangle; a text must also stay clear of the widgets
// stacked over it and inside its parents.
#include "StatusLine.h"
#include "UiTest.h"

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <utility>

namespace {

// The style options that Qt's widgets build for themselves are protected; these open them.
struct TComboOptions : QComboBox {
  using QComboBox::initStyleOption;
};
struct TGroupOptions : QGroupBox {
  using QGroupBox::initStyleOption;
};
struct TToolButtonOptions : QToolButton {
  using QToolButton::initStyleOption;
};
struct TViewOptions : QListWidget {
  using QAbstractItemView::initViewItemOption;
};
struct TDelegateOptions : QStyledItemDelegate {
  using QStyledItemDelegate::initStyleOption;
};

// The scale ctest runs this program at; unset, whatever the session gives.
double ExpectedScale() {
  bool Ok = false;
  const double Scale = qEnvironmentVariable("SONORET_TEST_SCALE").toDouble(&Ok);
  return Ok ? Scale : 0;
}

// Where one line of Text lands when drawn into Box with Alignment: across, its advance;
// up and down, its ink, since the line's leading may overlap a frame without cutting a
// letter.
QRectF TextRect(const QFontMetricsF& Metrics, const QString& Text, const QRectF& Box,
                Qt::Alignment Alignment) {
  const QSizeF Line(Metrics.horizontalAdvance(Text), Metrics.height());
  qreal Left = Box.left();
  if (Alignment & Qt::AlignHCenter) Left = Box.center().x() - Line.width() / 2;
  if (Alignment & Qt::AlignRight) Left = Box.right() - Line.width();
  qreal Top = Box.top();
  if (Alignment & Qt::AlignVCenter) Top = Box.center().y() - Line.height() / 2;
  if (Alignment & Qt::AlignBottom) Top = Box.bottom() - Line.height();
  const QRectF Ink = Metrics.tightBoundingRect(Text);
  return {Left, Top + Metrics.ascent() + Ink.top(), Line.width(), Ink.height()};
}

// What of W can be seen: inside each of its parents, and not under a widget stacked over
// it or over one of its parents, nor under its own children.
QRegion Unobscured(const QWidget* W) {
  QRegion Seen(W->rect());
  for (const QObject* Child : W->children())
    if (const auto* Inner = qobject_cast<const QWidget*>(Child);
        Inner && !Inner->isWindow() && Inner->isVisible())
      Seen -= Inner->geometry();
  for (const QWidget* Level = W; !Level->isWindow(); Level = Level->parentWidget()) {
    const QWidget* Parent = Level->parentWidget();
    const QPoint Offset = W->mapTo(Parent, QPoint(0, 0));
    Seen &= Parent->rect().translated(-Offset);
    bool Above = false;
    for (const QObject* Sibling : Parent->children()) {
      const auto* Other = qobject_cast<const QWidget*>(Sibling);
      if (Other == Level)
        Above = true;
      else if (Above && Other && !Other->isWindow() && Other->isVisible())
        Seen -= Other->geometry().translated(-Offset);
    }
  }
  return Seen;
}

QString Describe(const QRectF& R) {
  return QStringLiteral("(%1, %2 %3×%4)").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

// Text, drawn by W into Box (W's coordinates), shows whole.
void VerifyFits(const QWidget* W, const QString& Text, const QFontMetricsF& Metrics,
                const QRectF& Box, Qt::Alignment Alignment) {
  const QRectF Drawn = TextRect(Metrics, Text, Box, Alignment);
  const QString Where = QStringLiteral("%1 \"%2\": text %3, room %4")
                            .arg(W->objectName(), Text, Describe(Drawn), Describe(Box));
  // Across, a quarter of a device pixel at 200 %: rounding, not a cut. Up and down, half a
  // pixel: ink boxes come in whole pixels, so a descender that shows whole may seem to
  // reach a little past its row.
  constexpr qreal Across = 0.125, Down = 0.5;
  QVERIFY2(Drawn.left() >= Box.left() - Across && Drawn.right() <= Box.right() + Across,
           qPrintable(Where));
  QVERIFY2(Drawn.top() >= Box.top() - Down && Drawn.bottom() <= Box.bottom() + Down,
           qPrintable(Where));
  const QRegion Hidden =
      QRegion(Drawn.adjusted(Across, Down, -Across, -Down).toAlignedRect()) - Unobscured(W);
  QVERIFY2(Hidden.isEmpty(),
           qPrintable(Where + QStringLiteral(", covered at ") + Describe(Hidden.boundingRect())));
}

void VerifyLabel(const QLabel* Label) {
  VerifyFits(Label, Label->text(), QFontMetricsF(Label->font(), Label), Label->contentsRect(),
             Label->alignment());
}

} // namespace

class TextFitTest : public QObject, protected TBothWindows {
  Q_OBJECT

  std::unique_ptr<TMessageBoxRecorder> Recorder;

  QLabel* Status() const { return Control<QLabel>(Main, "Label4"); }

private slots:
  void initTestCase() {
    Main->show();
    About->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    QVERIFY(QTest::qWaitForWindowExposed(About));
  }

  // Otherwise every row below would pass at 100 % whatever the scale asked for.
  void drawnAtTheScaleAsked() {
    const double Scale = ExpectedScale();
    if (Scale == 0) QSKIP("no scale asked for (SONORET_TEST_SCALE)");
    for (const QWidget* W : {static_cast<QWidget*>(Main), static_cast<QWidget*>(About)})
      QCOMPARE(W->devicePixelRatioF(), Scale);
  }

  void init() { Recorder = std::make_unique<TMessageBoxRecorder>(); }
  void cleanup() {
    SetOpenDialogHook({});
    Recorder.reset();
  }

  void labels_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Name");
    for (const char* Name : {"Label1", "Label2", "Label3", "Label4", "Label5"})
      QTest::addRow("main %s", Name) << "main" << Name;
    for (const char* Name : {"Label1", "Label2"})
      QTest::addRow("about %s", Name) << "about" << Name;
  }

  void labels() {
    QFETCH(QString, Window);
    QFETCH(QString, Name);
    VerifyLabel(Control<QLabel>(this->Window(Window), qPrintable(Name)));
  }

  // The status line through a run of a hundred files: its longest texts, as wide as any
  // count up to 999/999.
  void statusLine() {
    QStringList Names;
    for (int File = 1; File <= 100; ++File)
      Names << QStringLiteral("/m/%1.wav").arg(File);
    Add(*Main, Names);
    // The file counter's range, as the start button sets it.
    Control<QProgressBar>(Main, "Bar")->setRange(0, Names.size());
    QStringList Shown{Status()->text()};
    for (int File = 0; File < Names.size(); ++File) {
      Main->Mp3CoderEndFile(nullptr, static_cast<std::uint16_t>(File), Names[File].toStdString());
      Shown << Status()->text();
    }
    Main->Mp3CoderEndProcess(nullptr);
    Shown << Status()->text();
    QCOMPARE(Shown.value(Names.size()), QStringLiteral("Conversion en cours... 100/100"));
    QCOMPARE(Shown.last(), QStringLiteral("Conversion terminée !"));
    Main->BanulClick();
    Shown << Status()->text();
    Control<QListWidget>(Main, "Liste")->clear();
    for (const QString& Text : std::as_const(Shown)) {
      Status()->setText(Text);
      VerifyLabel(Status());
    }
  }

  // Past 999 files the count no longer fits at the layout's size: the status line's font
  // shrinks, just enough that the text shows whole; up to 999 it keeps the layout's font, and
  // it goes back to it after. The widest counts of each length.
  void statusLineLongCounts_data() {
    QTest::addColumn<int>("Files");
    QTest::addColumn<bool>("Shrinks");
    for (const int Files : {999, 1000, 9999, 99999})
      QTest::addRow("%d files", Files) << Files << (Files >= 1000);
  }

  void statusLineLongCounts() {
    QFETCH(int, Files);
    QFETCH(bool, Shrinks);
    auto* Line = Control<TStatusLine>(Main, "Label4");
    Line->SetStatus(QStringLiteral("Progression :"));
    const QFont Layout = Line->font();
    const QString Text = QStringLiteral("Conversion en cours... %1/%1")
                             .arg(QString(QString::number(Files).size(), '8'));
    const qreal Room = Line->contentsRect().width();
    const bool FitsAsLaidOut = QFontMetricsF(Layout, Line).horizontalAdvance(Text) <= Room;
    Line->SetStatus(Text);
    QCOMPARE(Line->text(), Text);
    if (const QString Folder = qEnvironmentVariable("SONORET_TEST_PICTURES"); !Folder.isEmpty())
      Main->grab().save(QStringLiteral("%1/status-%2.png").arg(Folder).arg(Files));
    VerifyLabel(Line);
    if (!Shrinks) {
      QVERIFY(FitsAsLaidOut);
      QCOMPARE(Line->font(), Layout);
    } else {
      QVERIFY(!FitsAsLaidOut);
      // Just enough: a quarter of a point larger would not fit.
      QFont Larger = Line->font();
      QVERIFY(Larger.pointSizeF() > 0);
      Larger.setPointSizeF(Larger.pointSizeF() + 0.25);
      QVERIFY2(QFontMetricsF(Larger, Line).horizontalAdvance(Text) > Room,
               qPrintable(QStringLiteral("%1 pt leaves room").arg(Larger.pointSizeF())));
      QVERIFY(QFontInfo(Line->font()).pixelSize() <= QFontInfo(Layout).pixelSize());
    }
    // The same family and weight, only smaller.
    QCOMPARE(Line->font().family(), Layout.family());
    QCOMPARE(Line->font().weight(), Layout.weight());
    Line->SetStatus(QStringLiteral("Conversion terminée !"));
    QCOMPARE(Line->font(), Layout);
  }

  // Text buttons draw their caption centred inside their frame.
  void buttons_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Name");
    for (const char* Name : {"SpeedButton1", "SpeedButton3", "Banul"})
      QTest::addRow("main %s", Name) << "main" << Name;
    QTest::newRow("about SpeedButton1") << "about"
                                        << "SpeedButton1";
  }

  void buttons() {
    QFETCH(QString, Window);
    QFETCH(QString, Name);
    auto* Button = Control<QToolButton>(this->Window(Window), qPrintable(Name));
    QStyleOptionToolButton Option;
    (Button->*&TToolButtonOptions::initStyleOption)(&Option);
    const QStyle* Style = Button->style();
    const int Frame = Style->pixelMetric(QStyle::PM_DefaultFrameWidth, &Option, Button);
    const QRect Box =
        Style->subControlRect(QStyle::CC_ToolButton, &Option, QStyle::SC_ToolButton, Button)
            .adjusted(Frame, Frame, -Frame, -Frame);
    VerifyFits(Button, Button->text(), QFontMetricsF(Button->font(), Button), Box, Qt::AlignCenter);
  }

  void groupTitle() {
    auto* Group = Control<QGroupBox>(Main, "GroupBox1");
    QStyleOptionGroupBox Option;
    (Group->*&TGroupOptions::initStyleOption)(&Option);
    const QRect Box = Group->style()->subControlRect(QStyle::CC_GroupBox, &Option,
                                                     QStyle::SC_GroupBoxLabel, Group);
    VerifyFits(Group, Group->title(), QFontMetricsF(Group->font(), Group), Box,
               Qt::AlignLeft | Qt::AlignVCenter);
  }

  void dropDownLists_data() {
    QTest::addColumn<QString>("Name");
    QTest::newRow("bit rate") << "CBoxBitRate";
    QTest::newRow("quality") << "CBoxQuality";
  }

  // Each item as the current one in the closed list, then as listed in the open one. The
  // open list's rows are drawn like menu entries, whose text room the style keeps to
  // itself: they are given the margins of the closed list's field on either side.
  void dropDownLists() {
    QFETCH(QString, Name);
    auto* Box = Control<QComboBox>(Main, qPrintable(Name));
    const QFontMetricsF Metrics(Box->font(), Box);
    const int Current = Box->currentIndex();
    int Margin = 0;
    for (int Index = 0; Index < Box->count(); ++Index) {
      Box->setCurrentIndex(Index);
      QStyleOptionComboBox Option;
      (Box->*&TComboOptions::initStyleOption)(&Option);
      // The style leaves a pixel either side of the field.
      const QRect Field =
          Box->style()
              ->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, Box)
              .adjusted(1, 0, -1, 0);
      Margin = Field.left();
      VerifyFits(Box, Option.currentText, Metrics, Field, Qt::AlignLeft | Qt::AlignVCenter);
    }
    Box->setCurrentIndex(Current);

    Box->showPopup();
    QAbstractItemView* View = Box->view();
    QTRY_VERIFY(View->isVisible());
    for (int Item = 0; Item < Box->count(); ++Item) {
      const QModelIndex Index = View->model()->index(Item, Box->modelColumn(), View->rootIndex());
      View->scrollTo(Index);
      // Rows may run on past the list's edge; what shows is what counts.
      const QRect Row = View->visualRect(Index) & View->viewport()->rect();
      const QString Text = Index.data().toString();
      const QString Where = QStringLiteral("%1 \"%2\": %3 wide with margins %4, row %5")
                                .arg(Name, Text)
                                .arg(Metrics.horizontalAdvance(Text))
                                .arg(Margin)
                                .arg(Describe(Row));
      QVERIFY2(Metrics.horizontalAdvance(Text) + 2 * Margin <= Row.width(), qPrintable(Where));
      QVERIFY2(Metrics.height() <= Row.height(), qPrintable(Where));
    }
    Box->hidePopup();
    QTRY_VERIFY(!View->isVisible());
  }

  // Rows show a path shortened to the list's width; what they show must need no further
  // cut from the style. Enough rows for the scroll bar to take its share of the width.
  void listRows() {
    QStringList Names{QStringLiteral("/home/marie/Musique/Classique/Debussy/Prélude à l'été.wav"),
                      QStringLiteral("/a.wav"),
                      QStringLiteral("/home/marie/Un nom de fichier bien trop long pour la "
                                     "liste des fichiers à convertir.wav")};
    for (int I = 0; I < 9; ++I)
      Names << QStringLiteral("/home/marie/Musique/Plage %1 du disque compact.wav").arg(I + 1);
    Add(*Main, Names);
    auto* Liste = Control<QListWidget>(Main, "Liste");
    QCOMPARE(Liste->count(), Names.size());
    QTRY_VERIFY(Liste->verticalScrollBar()->isVisible());
    const auto* Delegate = qobject_cast<QStyledItemDelegate*>(Liste->itemDelegate());
    QVERIFY(Delegate);
    const QStyle* Style = Liste->style();
    const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Liste) + 1;
    for (int Row = 0; Row < Liste->count(); ++Row) {
      const QModelIndex Index = Liste->model()->index(Row, 0);
      Liste->scrollTo(Index);
      QStyleOptionViewItem Option;
      (static_cast<QAbstractItemView*>(Liste)->*&TViewOptions::initViewItemOption)(&Option);
      Option.rect = Liste->visualRect(Index);
      (Delegate->*&TDelegateOptions::initStyleOption)(&Option, Index);
      QVERIFY(!Option.text.isEmpty());
      QVERIFY(Option.text.endsWith(QStringLiteral(".wav")));
      // Where the style writes a row's text.
      const QRect Box = Style->subElementRect(QStyle::SE_ItemViewItemText, &Option, Liste)
                            .adjusted(Margin, 0, -Margin, 0);
      VerifyFits(Liste->viewport(), Option.text, QFontMetricsF(Option.font, Liste), Box,
                 Option.displayAlignment);
    }
    Liste->clear();
  }
};

SONORET_UI_TEST_MAIN(TextFitTest)
#include "TextFitTest.moc"
