// The window on Qt's offscreen platform: the file dialogs and the message
// boxes are answered by TScriptedDialogs, the conversion runs for real, on
// the window's worker thread.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "QaView.h"
#include "SettingsDialog.h"
#include "ToolText.h"
#include "UiLanguage.h"
#include "Unit1.h"

namespace {

QString DataFile(const QString& name) {
  QByteArray dir = qgetenv("KIV_TEST_DATA");
  return QString::fromLocal8Bit(dir.isEmpty() ? QByteArray("data") : dir) + "/tool/" + name;
}

// Answers are taken in order; an empty answer (or none left) cancels.
class TScriptedDialogs : public TForm1Dialogs {
 public:
  QStringList OpenJournals(QWidget*) override { return Take(openAnswers); }
  QString SaveConverted(QWidget*) override { return Take(saveAnswers); }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  void ShowSummary(QWidget*, const QString& text, bool anyFailed) override {
    summaries << text;
    summaryFailed << anyFailed;
  }
  std::optional<TQaTolerances> EditTolerances(QWidget*, const TQaTolerances&) override {
    return Take(toleranceAnswers);
  }

  std::deque<QStringList> openAnswers;
  std::deque<QString> saveAnswers;
  std::deque<std::optional<TQaTolerances>> toleranceAnswers;
  QStringList errors;
  QStringList summaries;
  QList<bool> summaryFailed;

 private:
  template <typename T>
  static T Take(std::deque<T>& answers) {
    if (answers.empty()) return {};
    T answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

struct TFormUnderTest {
  TFormUnderTest() {
    auto owned = std::make_unique<TScriptedDialogs>();
    dialogs = owned.get();
    form = std::make_unique<TForm1>(std::move(owned));
  }
  TScriptedDialogs* dialogs;  // not owned: the form owns it
  std::unique_ptr<TForm1> form;
};

QStringList LogLines(const TForm1& form) {
  return form.LOG->toPlainText().split('\n');
}

// Presses "Átalakítás (2T)" and lets the event loop run until the run (and
// its message box) has ended.
bool RunToEnd(TForm1& form) {
  QSignalSpy finished(&form, &TForm1::RunFinished);
  QTest::mouseClick(form.RzBitBtn3, Qt::LeftButton);
  return finished.count() > 0 || finished.wait(120000);
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll()
                                        : QByteArray("<missing " + path.toUtf8() + ">");
}

QString WriteJournal(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  const QString target = dir.filePath(name);
  QFile file(target);
  if (file.open(QIODevice::WriteOnly)) file.write(text);
  return target;
}

// Worked by hand: at station A, P1's 2c is 10d00'00" - 190d02'00" + 180d =
// -120" and P2's index error (89d00'00" + 271d04'00" - 360d) / 2 = 120"; at
// station B, P3's index error is 10" and its slope distances differ by
// 20 mm. With the default tolerances (60", 60", 10 mm) that flags C, I, D.
constexpr const char* kQaJournal =
    "0,A,,,,,1.500,,,,,,,-1\r\n"
    "0,P1,10.0000,90.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
    "0,P2,20.0000,89.0000,50.000,49.000,1.600,,,,,,,-2\r\n"
    "0,P1,190.0200,270.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
    "0,P2,200.0000,271.0400,50.000,49.000,1.600,,,,,,,-2\r\n"
    "0,B,,,,,1.500,,,,,,,-1\r\n"
    "0,P3,30.0000,90.0010,10.000,9.000,1.600,,,,,,,-2\r\n"
    "0,P3,210.0000,270.0010,10.020,9.000,1.600,,,,,,,-2\r\n";

// `stations` stations S0.. with targets T1..T`targets`, read in face I,
// then in face II exactly 180 degrees round with the zenith's complement;
// target t of station s reads its second Hz 2' more (2c = -120", flag C
// with the default tolerances) when (s + t) % 7 == 0.
QByteArray GeneratedJournal(int stations, int targets) {
  QByteArray text;
  for (int s = 0; s < stations; ++s) {
    text += "0,S" + QByteArray::number(s) + ",,,,,1.500,,,,,,,-1\r\n";
    for (int face = 0; face < 2; ++face) {
      for (int target = 1; target <= targets; ++target) {
        const int degrees = 10 + target + (face == 1 ? 180 : 0);
        const char* minutes = face == 1 && (s + target) % 7 == 0 ? ".0200" : ".0000";
        text += "0,T" + QByteArray::number(target) + "," + QByteArray::number(degrees) + minutes +
                (face == 0 ? ",90.0000" : ",270.0000") + ",100.000,99.000,1.600,,,,,,,-2\r\n";
      }
    }
  }
  return text;
}

// The report window's table cell of report column `column`.
QVariant Cell(const TQaView* view, int row, int column, int role = Qt::DisplayRole) {
  const QAbstractItemModel* model = view->Table->model();
  return model->data(model->index(row, column - TQaTableModel::kFirstColumn), role);
}

QStringList StationTexts(const TQaView* view) {
  const QAbstractItemModel* model = view->Stations->model();
  QStringList texts;
  for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, 0).data().toString();
  return texts;
}

QStringList ChartCategories(const TQaView* view) {
  auto* axis = qobject_cast<QBarCategoryAxis*>(view->Chart->chart()->axes(Qt::Horizontal).value(0));
  return axis ? axis->categories() : QStringList({"<no axis>"});
}

class TScriptedViewDialogs : public TQaViewDialogs {
 public:
  // Prints into `printTo` as PDF; cancels when it is empty.
  bool SetUpPrinter(QWidget*, QPrinter& printer) override {
    if (printTo.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printTo);
    return true;
  }
  QString SavePdf(QWidget*, const QString& proposed) override {
    suggested << proposed;
    if (pdfAnswers.empty()) return {};
    const QString answer = pdfAnswers.front();
    pdfAnswers.pop_front();
    return answer;
  }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  std::deque<QString> pdfAnswers;
  QString printTo;
  QStringList suggested;
  QStringList errors;
};

// Holds the run at statement `holdAt` of the journal named `journalName`
// until released (at most 20 s, so a fault fails the test instead of hanging
// it). Runs on the worker thread.
class TStatementGate {
 public:
  TStatementGate(TConversion& conversion, std::string journalName, int holdAt)
      : conversion_(conversion) {
    conversion.OnStatement = [this, journalName, holdAt](const std::string&) {
      if (conversion_.InputName != journalName) return;
      std::unique_lock lock(mutex_);
      if (++count_ != holdAt) return;
      held_ = true;
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    };
  }
  ~TStatementGate() {
    Release();
    conversion_.OnStatement = nullptr;
  }
  bool Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  TConversion& conversion_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool held_ = false;
  bool released_ = false;
};

QString CopyData(const QTemporaryDir& dir, const QString& name) {
  const QString target = dir.filePath(name);
  QFile::copy(DataFile(name), target);
  return target;
}

}  // namespace

class Unit1Test : public QObject {
  Q_OBJECT

 private slots:
  // The report's settings go to a scratch folder, never the user's.
  void initTestCase() {
    QVERIFY(settingsDir_.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("tvx2t-test"));
    QCoreApplication::setApplicationName(QStringLiteral("tool_gui_tests"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
  }

  void windowHasItsCaptionSizeAndButtons() {
    TFormUnderTest t;
    QCOMPARE(t.form->windowTitle(), QStringLiteral("Terravo (2T) + log"));
    QCOMPARE(t.form->size(), QSize(689, 479));
    QCOMPARE(t.form->RzBitBtn1->text(), QStringLiteral("TVX állomány"));
    QCOMPARE(t.form->RzBitBtn2->text(), QStringLiteral("Mentés más néven"));
    QCOMPARE(t.form->RzBitBtn3->text(), QStringLiteral("Átalakítás (2T)"));
    QCOMPARE(t.form->RzBitBtn4->text(), QStringLiteral("Vége"));
    QCOMPARE(t.form->RzBitBtn4->pos(), QPoint(596, 416));
    QCOMPARE(t.form->LOG->geometry(), QRect(16, 160, 553, 281));
    QVERIFY(t.form->LOG->isReadOnly());
    QCOMPARE(t.form->RzLabel4->palette().color(QPalette::WindowText), QColor(51, 102, 255));
    QVERIFY(t.form->rect().contains(t.form->Progress->geometry()));
    QVERIFY(!t.form->Progress->geometry().intersects(t.form->LOG->geometry()));
  }

  void choosingAJournalSetsTheThreeLabels() {
    TFormUnderTest t;
    t.dialogs->openAnswers = {{QStringLiteral("/mérés/pont1.tvx")}};
    QTest::mouseClick(t.form->RzBitBtn1, Qt::LeftButton);
    QCOMPARE(t.form->RzLabel1->text(), QStringLiteral("/mérés/pont1.tvx"));
    QCOMPARE(t.form->RzLabel2->text(), QStringLiteral("/mérés/_pont1.tvx"));
    QCOMPARE(t.form->RzLabel4->text(), QStringLiteral("/mérés/_pont1.log.txt"));
    QCOMPARE(t.form->RzLabel1->toolTip(), QStringLiteral("/mérés/pont1.tvx"));
    // Cancelling the dialog changes nothing.
    QTest::mouseClick(t.form->RzBitBtn1, Qt::LeftButton);
    QCOMPARE(t.form->RzLabel1->text(), QStringLiteral("/mérés/pont1.tvx"));
  }

  void saveAsChangesOnlyTheConvertedJournalLabel() {
    TFormUnderTest t;
    t.dialogs->openAnswers = {{QStringLiteral("/m/pont1.tvx")}};
    t.dialogs->saveAnswers = {QStringLiteral("/x/other.TVX"), QString()};
    t.form->RzBitBtn1Click();
    QTest::mouseClick(t.form->RzBitBtn2, Qt::LeftButton);
    QCOMPARE(t.form->RzLabel1->text(), QStringLiteral("/m/pont1.tvx"));
    QCOMPARE(t.form->RzLabel2->text(), QStringLiteral("/x/other.TVX"));
    QCOMPARE(t.form->RzLabel4->text(), QStringLiteral("/m/_pont1.log.txt"));
    QCOMPARE(QString::fromStdString(t.form->Conversion().LogFileName),
             QStringLiteral("/m/_pont1.log.txt"));
    t.form->RzBitBtn2Click();  // cancelled
    QCOMPARE(t.form->RzLabel2->text(), QStringLiteral("/x/other.TVX"));
  }

  // Paths too long for the label keep the file name whole and give up the
  // middle of the folder part; the tooltip has the whole path.
  void longPathsKeepTheFileNameWhole_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");  // empty: elided, checked by rule
    const QString deep = "/home/geodeta/" + QString("nagyon hosszú mappanév/").repeated(12);
    QTest::newRow("fits") << QStringLiteral("/m/pont1.tvx") << 400
                          << QStringLiteral("/m/pont1.tvx");
    QTest::newRow("deep folder") << deep + "pont1.tvx" << 400 << QString();
    QTest::newRow("deep folder, long name")
        << deep + QString("hosszú_név_").repeated(4) + ".tvx" << 400 << QString();
    QTest::newRow("name wider than the label")
        << "/m/" + QString("x").repeated(400) + ".tvx" << 200
        << QString(QChar(0x2026)) + QString("x").repeated(400) + ".tvx";
    QTest::newRow("no folder") << QString("y").repeated(400) << 100 << QString("y").repeated(400);
  }
  void longPathsKeepTheFileNameWhole() {
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(QString, expected);
    TFormUnderTest t;
    const QFontMetrics metrics(t.form->RzLabel1->font());
    const QString shown = ElidePath(path, metrics, width);
    if (!expected.isEmpty()) {
      QCOMPARE(shown, expected);
      return;
    }
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    QVERIFY2(shown.endsWith("/" + name), qPrintable(shown));
    QVERIFY2(shown.startsWith("/home/"), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(metrics.horizontalAdvance(shown) <= width);

    // In the window: all three labels fit the part of the label that shows.
    t.form->ChooseJournals({path});
    for (QLabel* label : {t.form->RzLabel1, t.form->RzLabel2, t.form->RzLabel4}) {
      const QString full = label->toolTip();
      QVERIFY2(label->text().endsWith(full.mid(full.lastIndexOf('/'))), qPrintable(label->text()));
      QVERIFY(label->text() != full);
      QVERIFY(label->x() + metrics.horizontalAdvance(label->text()) <= t.form->width());
    }
    QCOMPARE(t.form->RzLabel1->toolTip(), path);
    QCOMPARE(t.form->RzLabel2->toolTip(), path.left(path.lastIndexOf('/') + 1) + "_" + name);
  }

  void aRunFillsTheLogWithItsEightLines() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = CopyData(dir, "basic.tvx");
    TFormUnderTest t;
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QVERIFY(t.dialogs->summaries.isEmpty());
    const QStringList lines = LogLines(*t.form);
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].startsWith("Start: "));
    QCOMPARE(lines[1], "A(z) " + journal + " állomány betöltve.");
    QCOMPARE(lines[2], QStringLiteral("Memória DB feltöltése... OK!"));
    QCOMPARE(lines[3], QStringLiteral("AP feldolgozása: 2"));
    QCOMPARE(lines[4], QStringLiteral("AP 2/2"));
    QCOMPARE(lines[5], QStringLiteral("Mérési sorrend beállítása... OK"));
    QCOMPARE(lines[6], "A(z) " + dir.filePath("_basic.tvx") + " állomány kiírva.");
    QVERIFY(lines[7].startsWith(QStringLiteral("VÉGE: ")));
    QCOMPARE(ReadAll(dir.filePath("_basic.tvx")), ReadAll(DataFile("basic.expected.tvx")));
  }

  // The run goes on another thread: while it is held at its first statement
  // the window's event loop runs, shows the log lines written so far, has
  // its buttons disabled and refuses to close.
  void theRunGoesOnAWorkerThread() {
    QTemporaryDir dir;
    const QString journal = CopyData(dir, "stations.tvx");
    TFormUnderTest t;
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();

    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    std::thread::id runThread;
    t.form->Conversion().OnStatement = [&](const std::string&) {
      std::unique_lock lock(mutex);
      if (held) return;
      held = true;
      runThread = std::this_thread::get_id();
      cv.notify_all();
      // Bounded, so a run on the window's own thread fails the test instead
      // of hanging it.
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    };
    QStringList progress;
    connect(t.form->Progress, &QProgressBar::valueChanged, t.form.get(),
            [&] { progress << t.form->Progress->text(); });

    QSignalSpy finished(t.form.get(), &TForm1::RunFinished);
    QTest::mouseClick(t.form->RzBitBtn3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          std::lock_guard lock(mutex);
          return held;
        }(),
        10000);
    QTRY_COMPARE(LogLines(*t.form).size(), 3);
    QCOMPARE(LogLines(*t.form)[2], QStringLiteral("Memória DB feltöltése..."));
    QVERIFY(t.form->Running());
    for (QPushButton* b :
         {t.form->RzBitBtn1, t.form->RzBitBtn2, t.form->RzBitBtn3, t.form->RzBitBtn4}) {
      QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    }
    QVERIFY(!t.form->acceptDrops());
    QVERIFY(!t.form->close());
    t.form->RzBitBtn3Click();  // a second press while running starts nothing
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(runThread != std::this_thread::get_id());
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QCOMPARE(LogLines(*t.form).size(), 8);
    QVERIFY(!t.form->Running());
    for (QPushButton* b :
         {t.form->RzBitBtn1, t.form->RzBitBtn2, t.form->RzBitBtn3, t.form->RzBitBtn4}) {
      QVERIFY(b->isEnabled());
    }
    QVERIFY(t.form->acceptDrops());
    QCOMPARE(ReadAll(dir.filePath("_stations.tvx")), ReadAll(DataFile("stations.expected.tvx")));

    const QString count = LogLines(*t.form)[3].section(' ', -1);
    QStringList expected;
    for (int k = 1; k <= count.toInt(); ++k) expected << QString("AP %1/%2").arg(k).arg(count);
    QVERIFY(count.toInt() > 1);
    progress.removeAll(QStringLiteral("AP"));
    QCOMPARE(progress, expected);
    QCOMPARE(t.form->Progress->text(), "AP " + count + "/" + count);
  }

  void aFailingRunShowsTheMessageAndKeepsTheLog() {
    TFormUnderTest t;
    QVERIFY(RunToEnd(*t.form));  // no journal chosen
    QCOMPARE(t.dialogs->errors.size(), 1);
    QVERIFY2(t.dialogs->errors[0].contains("No journal was chosen"),
             qPrintable(t.dialogs->errors[0]));
    const QStringList lines = LogLines(*t.form);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].startsWith("Start: "));

    // A bad journal fails after line 1; the box shows the line and field.
    QTemporaryDir dir;
    const QString journal = dir.filePath("bad.tvx");
    QFile file(journal);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0,ST,,,,,,,,,,,,-1\r\n0,P1,1O.0000,,,,,,,,,,,-2\r\n");
    file.close();
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QCOMPARE(t.dialogs->errors.size(), 2);
    QVERIFY2(t.dialogs->errors[1].contains("Journal line 2, field 3: '1O.0000'"),
             qPrintable(t.dialogs->errors[1]));
    QCOMPARE(LogLines(*t.form).size(), 2);

    // A control byte of a path (here a terminal escape) reaches the box
    // written out, never as itself.
    t.dialogs->openAnswers = {{dir.filePath("gone\x1b[31m.tvx")}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QCOMPARE(t.dialogs->errors.size(), 3);
    QVERIFY2(t.dialogs->errors[2].contains("gone\\x1b[31m.tvx") &&
                 !t.dialogs->errors[2].contains(QChar(0x1b)),
             qPrintable(t.dialogs->errors[2]));
    QVERIFY(t.dialogs->summaries.isEmpty());
  }

  // Under a Hungarian message locale the box says the conversion's error in
  // Hungarian, with the same native number; the run log does not change.
  void aFailingRunSpeaksTheMessageLanguage() {
    QTemporaryDir dir;
    const QString journal = dir.filePath("bad.tvx");
    QFile file(journal);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0,ST,,,,,,,,,,,,-1\r\n0,P1,1O.0000,,,,,,,,,,,-2\r\n");
    file.close();
    const TToolLanguage before = ToolLanguage();
    SetToolLanguage(TToolLanguage::Hungarian);
    TFormUnderTest t;
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    const bool ended = RunToEnd(*t.form);
    SetToolLanguage(before);
    QVERIFY(ended);
    QCOMPARE(t.dialogs->errors.size(), 1);
    QCOMPARE(t.dialogs->errors[0],
             QString::fromUtf8("A jegyzőkönyv 2. sora, 3. mező: a(z) '1O.0000' nem tizedes szám - "
                               "Native error: 30961"));
    const QStringList lines = LogLines(*t.form);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith("Start: "));
    QCOMPARE(lines[1], QString::fromUtf8("A(z) %1 állomány betöltve.").arg(journal));
  }

  // A journal dropped on the window is chosen as the open dialog would; a
  // folder or a remote item is not taken.
  void aDroppedJournalIsConverted() {
    QTemporaryDir dir;
    const QString journal = CopyData(dir, "names.tvx");
    TFormUnderTest t;
    auto drop = [&](const QList<QUrl>& urls) {
      QMimeData mime;
      mime.setUrls(urls);
      QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
      QApplication::sendEvent(t.form.get(), &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent dropped(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(t.form.get(), &dropped);
      return dropped.isAccepted();
    };
    QVERIFY(!drop({QUrl::fromLocalFile(dir.path())}));
    QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/a.tvx"))}));
    QVERIFY(t.form->RzLabel1->text().isEmpty());

    QVERIFY(drop({QUrl::fromLocalFile(journal)}));
    QCOMPARE(t.form->RzLabel1->text(), journal);
    QCOMPARE(t.form->RzLabel2->text(), dir.filePath("_names.tvx"));
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QCOMPARE(ReadAll(dir.filePath("_names.tvx")), ReadAll(DataFile("names.expected.tvx")));
    QCOMPARE(ReadAll(dir.filePath("_names.log.txt")), ReadAll(DataFile("names.expected.log.txt")));
  }

  // Three journals, the second bad: the other two are converted with their
  // own outputs, the bad one leaves none, and one summary tells it all.
  void aBatchGoesOnPastAFailingJournal() {
    QTemporaryDir dir;
    const QString first = CopyData(dir, "basic.tvx");
    const QString bad = dir.filePath("bad.tvx");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0,ST,,,,,,,,,,,,-1\r\n0,P1,12.0000,,,,,,,,,,,x\r\n");
    file.close();
    const QString third = CopyData(dir, "stations.tvx");
    TFormUnderTest t;
    t.dialogs->openAnswers = {{first, bad, third}};
    t.form->RzBitBtn1Click();
    QCOMPARE(t.form->Batch(), QStringList({first, bad, third}));
    QVERIFY2(t.form->RzLabel1->text().startsWith(QStringLiteral("3 állomány: ")),
             qPrintable(t.form->RzLabel1->text()));
    QCOMPARE(t.form->RzLabel1->toolTip(), QStringList({first, bad, third}).join('\n'));
    QVERIFY(!t.form->RzBitBtn2->isEnabled());

    QStringList shownJournals;
    connect(t.form->LOG, &QPlainTextEdit::textChanged, t.form.get(), [&] {
      const QString line = t.form->LOG->toPlainText().section('\n', 1, 1);
      if (!line.isEmpty() && !shownJournals.contains(line)) shownJournals << line;
    });
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QCOMPARE(t.dialogs->summaries.size(), 1);
    QCOMPARE(t.dialogs->summaryFailed, QList<bool>{true});
    const QString summary = t.dialogs->summaries[0];
    QVERIFY2(summary.startsWith(QStringLiteral("3 állományból 2 átalakítva, 1 hibás.")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Átalakítva:\nbasic.tvx\nstations.tvx")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Hibás:\nbad.tvx: ")) &&
                 summary.contains("Journal line 2, field 14: 'x'"),
             qPrintable(summary));
    QCOMPARE(shownJournals, QStringList({"A(z) " + first + " állomány betöltve.",
                                         "A(z) " + bad + " állomány betöltve.",
                                         "A(z) " + third + " állomány betöltve."}));
    QCOMPARE(ReadAll(dir.filePath("_basic.tvx")), ReadAll(DataFile("basic.expected.tvx")));
    QCOMPARE(ReadAll(dir.filePath("_stations.tvx")), ReadAll(DataFile("stations.expected.tvx")));
    QCOMPARE(ReadAll(dir.filePath("_stations.log.txt")),
             ReadAll(DataFile("stations.expected.log.txt")));
    QVERIFY(!QFile::exists(dir.filePath("_bad.tvx")));
    QVERIFY(!QFile::exists(dir.filePath("_bad.log.txt")));
    // After the batch the labels and the run log are the last journal's.
    QCOMPARE(t.form->RzLabel1->toolTip(), third);
    QCOMPARE(t.form->RzLabel2->toolTip(), dir.filePath("_stations.tvx"));
    QCOMPARE(t.form->RzLabel4->toolTip(), dir.filePath("_stations.log.txt"));
    QCOMPARE(LogLines(*t.form).value(1), "A(z) " + third + " állomány betöltve.");
    QCOMPARE(LogLines(*t.form).value(6),
             "A(z) " + dir.filePath("_stations.tvx") + " állomány kiírva.");

    // Choosing a single journal ends the batch and gives back the other name.
    t.dialogs->openAnswers = {{first}};
    t.form->RzBitBtn1Click();
    QVERIFY(t.form->Batch().isEmpty());
    QVERIFY(t.form->RzBitBtn2->isEnabled());
  }

  // "Megszakítás" stops a run between statements: the outputs an earlier
  // run wrote stay as they were, the run log ends with the cancellation, no
  // error box shows, and the window converts again afterwards.
  void cancelStopsARunAndLeavesTheOutputs() {
    QTemporaryDir dir;
    const QString journal = WriteJournal(dir, "big.tvx", GeneratedJournal(300, 6));
    const QStringList outputs = {"_big.tvx", "_big.log.txt", "_big.qa.csv"};
    for (const QString& name : outputs) WriteJournal(dir, name, "earlier\r\n");
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.form->ChooseJournals({journal});
    TStatementGate gate(t.form->Conversion(), "big.tvx", 2000);
    QVERIFY(!t.form->CancelButton->isEnabled());
    QSignalSpy finished(t.form.get(), &TForm1::RunFinished);
    QTest::mouseClick(t.form->RzBitBtn3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.Held(), 60000);
    QVERIFY(t.form->CancelButton->isEnabled());
    QTest::mouseClick(t.form->CancelButton, Qt::LeftButton);
    gate.Release();
    QVERIFY(finished.count() > 0 || finished.wait(120000));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    const QStringList lines = LogLines(*t.form);
    QVERIFY2(lines.last().startsWith(QStringLiteral("Megszakítva: ")),
             qPrintable(lines.join('\n')));
    for (const QString& name : outputs) QCOMPARE(ReadAll(dir.filePath(name)), "earlier\r\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({"_big.log.txt", "_big.qa.csv", "_big.tvx", "big.tvx"}));
    QVERIFY(!t.form->Running());
    QVERIFY(!t.form->CancelButton->isEnabled());
    QVERIFY(!t.form->ReportButton->isEnabled());
    QVERIFY(!t.form->QaView->isVisible());
    for (QPushButton* b : {t.form->RzBitBtn1, t.form->RzBitBtn2, t.form->RzBitBtn3}) {
      QVERIFY(b->isEnabled());
    }

    // The next run is not cancelled by the last one's request.
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QCOMPARE(LogLines(*t.form).size(), 8);
    for (const QString& name : outputs) QVERIFY(ReadAll(dir.filePath(name)) != "earlier\r\n");
    QVERIFY(t.form->QaView->isVisible());
  }

  // Cancelled in its second journal, a batch starts no third: the first
  // keeps its new outputs, the other two have none, the summary tells which
  // were cancelled and not converted, and the labels follow the run log.
  void cancelStopsABatch() {
    QTemporaryDir dir;
    const QString first = CopyData(dir, "basic.tvx");
    const QString big = WriteJournal(dir, "big.tvx", GeneratedJournal(300, 6));
    const QString third = CopyData(dir, "stations.tvx");
    TFormUnderTest t;
    t.dialogs->openAnswers = {{first, big, third}};
    t.form->RzBitBtn1Click();
    TStatementGate gate(t.form->Conversion(), "big.tvx", 100);
    QSignalSpy finished(t.form.get(), &TForm1::RunFinished);
    QTest::mouseClick(t.form->RzBitBtn3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.Held(), 60000);
    t.form->CancelClick();
    gate.Release();
    QVERIFY(finished.count() > 0 || finished.wait(120000));
    QCOMPARE(t.dialogs->summaries.size(), 1);
    QCOMPARE(t.dialogs->summaryFailed, QList<bool>{true});
    const QString summary = t.dialogs->summaries[0];
    QVERIFY2(summary.startsWith(QStringLiteral(
                 "3 állományból 1 átalakítva, 0 hibás. Megszakítva, 2 állomány nincs átalakítva.")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Átalakítva:\nbasic.tvx\n")), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Megszakítva (kimenete nem változott):\nbig.tvx")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Nem indult el:\nstations.tvx")), qPrintable(summary));
    QCOMPARE(ReadAll(dir.filePath("_basic.tvx")), ReadAll(DataFile("basic.expected.tvx")));
    for (const char* name : {"_big.tvx", "_big.log.txt", "_stations.tvx", "_stations.log.txt"}) {
      QVERIFY2(!QFile::exists(dir.filePath(name)), name);
    }
    QCOMPARE(t.form->RzLabel1->toolTip(), big);
    QCOMPARE(t.form->RzLabel2->toolTip(), dir.filePath("_big.tvx"));
    const QStringList lines = LogLines(*t.form);
    QCOMPARE(lines.value(1), "A(z) " + big + " állomány betöltve.");
    QVERIFY2(lines.last().startsWith(QStringLiteral("Megszakítva: ")),
             qPrintable(lines.join('\n')));
  }

  // A hand-worked journal: at station A, P1's 2c is -120.0" (C) and P2's
  // index error 120.0" (I); at station B, P3's slope distances differ by
  // 20 mm (D). The report window lists the stations with their flagged
  // counts; choosing one shows its targets with exactly those cells marked,
  // its means and deviations, and a chart of 2c and index error per target.
  void theReportShowsEachStationWithItsFlagsAndChart() {
    QTemporaryDir dir;
    const QString journal = WriteJournal(dir, "qa.tvx", kQaJournal);
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    QVERIFY(!t.form->ReportButton->isEnabled());
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    QVERIFY(QFile::exists(dir.filePath("_qa.qa.csv")));
    TQaView* view = t.form->QaView;
    QVERIFY(view->isVisible());
    QVERIFY(t.form->ReportButton->isEnabled());
    QVERIFY(!view->Journals->isVisible());
    QCOMPARE(StationTexts(view), QStringList({"A  (jelzett: 2)", "B  (jelzett: 1)"}));
    // Three flagged targets: the window says so above everything else.
    QVERIFY(view->Warning->isVisible());
    QVERIFY2(view->Warning->text().contains(QStringLiteral("3 jelzett irányzás")),
             qPrintable(view->Warning->text()));

    struct TExpected {
      int station;
      int row;
      QString target;
      QString c2, index, dsd, flags;
      QList<int> marked;  // report columns
    };
    const TExpected expected[] = {
        {0, 0, "P1", "-120.0", "0.0", "0.0", "C", {kQaC2, kQaFlags}},
        {0, 1, "P2", "0.0", "120.0", "0.0", "I", {kQaIndex, kQaFlags}},
        {1, 0, "P3", "0.0", "10.0", "20.0", "D", {kQaDsd, kQaFlags}},
    };
    QCOMPARE(view->CurrentStation(), 0);
    QCOMPARE(view->Table->model()->rowCount(), 2);
    for (const TExpected& e : expected) {
      view->Stations->setCurrentIndex(view->Stations->model()->index(e.station, 0));
      QCOMPARE(view->CurrentStation(), e.station);
      QCOMPARE(Cell(view, e.row, kQaTarget).toString(), e.target);
      QCOMPARE(Cell(view, e.row, kQaC2).toString(), e.c2);
      QCOMPARE(Cell(view, e.row, kQaIndex).toString(), e.index);
      QCOMPARE(Cell(view, e.row, kQaDsd).toString(), e.dsd);
      QCOMPARE(Cell(view, e.row, kQaFlags).toString(), e.flags);
      for (int c = TQaTableModel::kFirstColumn; c < kQaColumnCount; ++c) {
        const bool marked =
            Cell(view, e.row, c, Qt::BackgroundRole).value<QColor>() == kQaFlaggedBackground;
        QVERIFY2(marked == e.marked.contains(c),
                 qPrintable(QString("%1 column %2").arg(e.target).arg(c)));
      }
    }
    QCOMPARE(view->Table->model()->rowCount(), 1);

    // Station A: 2c -120 and 0, index 0 and 120: means -60 and 60, sample
    // deviations 84.9; station B has one target, so no deviation.
    QVERIFY2(
        view->StationStats->text().contains(QStringLiteral("Indexhiba: átlag 10.0″, szórás –")),
        qPrintable(view->StationStats->text()));
    view->ChooseStation(0);
    QVERIFY2(view->StationStats->text().contains(
                 QStringLiteral("2c: átlag -60.0″, szórás 84.9″ (2 irányzás)")),
             qPrintable(view->StationStats->text()));
    QVERIFY2(view->StationStats->text().contains(
                 QStringLiteral("Indexhiba: átlag 60.0″, szórás 84.9″ (2 irányzás)")),
             qPrintable(view->StationStats->text()));

    QChartView* chart = view->Chart;
    QVERIFY(chart->isVisible());
    QCOMPARE(ChartCategories(view), QStringList({"P1", "P2"}));
    auto* bars = qobject_cast<QBarSeries*>(chart->chart()->series().value(0));
    QVERIFY(bars);
    QCOMPARE(bars->count(), 2);
    QCOMPARE(bars->barSets()[0]->at(0), -120.0);
    QCOMPARE(bars->barSets()[0]->at(1), 0.0);
    QCOMPARE(bars->barSets()[1]->at(0), 0.0);
    QCOMPARE(bars->barSets()[1]->at(1), 120.0);

    // Without the check box the run writes no report and shows none.
    view->hide();
    t.form->QaCheck->setChecked(false);
    QVERIFY(QFile::remove(dir.filePath("_qa.qa.csv")));
    QVERIFY(RunToEnd(*t.form));
    QVERIFY(!QFile::exists(dir.filePath("_qa.qa.csv")));
    QVERIFY(!view->isVisible());
  }

  // 300 stations of 6 targets, generated: station s flags target t exactly
  // when (s + t) % 7 == 0. The list holds every station with its own count,
  // choosing one shows its targets, and the filter leaves the flagged ones.
  void theStationListServesManyStations() {
    constexpr int kStations = 300;
    constexpr int kTargets = 6;
    QTemporaryDir dir;
    const QString journal = WriteJournal(dir, "many.tvx", GeneratedJournal(kStations, kTargets));
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.form->ChooseJournals({journal});
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    TQaView* view = t.form->QaView;
    const QAbstractItemModel* stations = view->Stations->model();
    QCOMPARE(stations->rowCount(), kStations);
    int total = 0;
    for (int s = 0; s < kStations; ++s) {
      QStringList flagged;
      for (int target = 1; target <= kTargets; ++target) {
        if ((s + target) % 7 == 0) flagged << QStringLiteral("T%1").arg(target);
      }
      total += static_cast<int>(flagged.size());
      const QString text = stations->index(s, 0).data().toString();
      QCOMPARE(text, QStringLiteral("S%1  (jelzett: %2)").arg(s).arg(flagged.size()));
      if (s % 37 != 5) continue;  // a sample of stations, across the list
      view->Stations->setCurrentIndex(stations->index(s, 0));
      view->FlaggedOnly->setChecked(false);
      QCOMPARE(view->Table->model()->rowCount(), kTargets);
      QCOMPARE(Cell(view, kTargets - 1, kQaTarget).toString(), QStringLiteral("T%1").arg(kTargets));
      view->FlaggedOnly->setChecked(true);
      QStringList shown;
      for (int r = 0; r < view->Table->model()->rowCount(); ++r) {
        shown << Cell(view, r, kQaTarget).toString();
        QCOMPARE(Cell(view, r, kQaFlags).toString(), QStringLiteral("C"));
      }
      QCOMPARE(shown, flagged);
      QCOMPARE(ChartCategories(view), flagged);
    }
    QVERIFY2(view->Summary->text().contains(
                 QStringLiteral("%1 irányzás, %2 jelzett").arg(kStations * kTargets).arg(total)),
             qPrintable(view->Summary->text()));
  }

  // Point and station names are the journal's Windows-1250 bytes; targets
  // seen in one face only are listed with their station, and a station that
  // saw nothing twice is listed all the same.
  void namesDecodeAndTargetsSeenOnceAreListed() {
    QTemporaryDir dir;
    const QString journal = WriteJournal(dir, "cp.tvx",
                                         "0,\xc1ll1,,,,,1.500,,,,,,,-1\r\n"
                                         "0,F\xfb"
                                         "1,10.0000,90.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
                                         "0,K\xf5,20.0000,90.0000,50.000,49.000,1.600,,,,,,,-2\r\n"
                                         "0,F\xfb"
                                         "1,190.0000,270.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
                                         "0,\xc1ll2,,,,,1.500,,,,,,,-1\r\n"
                                         "0,X1,30.0000,90.0000,10.000,9.000,1.600,,,,,,,-2\r\n");
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.form->ChooseJournals({journal});
    QVERIFY(RunToEnd(*t.form));
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
    TQaView* view = t.form->QaView;
    QCOMPARE(StationTexts(view),
             QStringList({QStringLiteral("Áll1  (jelzett: 0), egyszer mért: 1"),
                          QStringLiteral("Áll2  (jelzett: 0), egyszer mért: 1")}));
    QCOMPARE(Cell(view, 0, kQaTarget).toString(), QStringLiteral("Fű1"));
    QCOMPARE(ChartCategories(view), QStringList({QStringLiteral("Fű1")}));
    QVERIFY(view->Singles->isVisible());
    QCOMPARE(view->Singles->text(), QStringLiteral("Csak egy távcsőállásban mért (1): Kő"));
    QVERIFY(!view->Warning->isVisible());
    view->ChooseStation(1);
    QCOMPARE(view->Table->model()->rowCount(), 0);
    QCOMPARE(view->Singles->text(), QStringLiteral("Csak egy távcsőállásban mért (1): X1"));
  }

  // The printed form as PDF, written through the dialog interface: the
  // station summary and the targets, all of them or the flagged ones as the
  // filter says. Station A: 2c -120" and 0", so mean -60.0", deviation 84.9".
  void theReportIsSavedAsPdf() {
    QTemporaryDir dir;
    const QString journal =
        WriteJournal(dir, "pdf.tvx",
                     "0,A,,,,,1.500,,,,,,,-1\r\n"
                     "0,P1,10.0000,90.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
                     "0,QQ2,20.0000,90.0000,50.000,49.000,1.600,,,,,,,-2\r\n"
                     "0,P1,190.0200,270.0000,100.000,99.000,1.600,,,,,,,-2\r\n"
                     "0,QQ2,200.0000,270.0000,50.000,49.000,1.600,,,,,,,-2\r\n");
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.form->ChooseJournals({journal});
    QVERIFY(RunToEnd(*t.form));
    TQaView* view = t.form->QaView;
    auto owned = std::make_unique<TScriptedViewDialogs>();
    TScriptedViewDialogs* dialogs = owned.get();
    view->SetDialogs(std::move(owned));
    const QString all = dir.filePath("all.pdf");
    const QString flagged = dir.filePath("flagged.pdf");
    dialogs->pdfAnswers = {all, flagged, QString()};
    QTest::mouseClick(view->PdfButton, Qt::LeftButton);
    view->FlaggedOnly->setChecked(true);
    QTest::mouseClick(view->PdfButton, Qt::LeftButton);
    QTest::mouseClick(view->PdfButton, Qt::LeftButton);  // cancelled: nothing written
    QCOMPARE(dialogs->suggested.value(0), dir.filePath("_pdf.qa.pdf"));
    QVERIFY(!QFile::exists(dir.filePath("_pdf.qa.pdf")));
    QVERIFY(dialogs->errors.isEmpty());
    // Printing goes through the printer the dialog set up.
    const QString printed = dir.filePath("printed.pdf");
    QTest::mouseClick(view->PrintButton, Qt::LeftButton);  // cancelled
    dialogs->printTo = printed;
    QTest::mouseClick(view->PrintButton, Qt::LeftButton);
    for (const QString& pdf : {all, flagged, printed}) {
      QVERIFY2(ReadAll(pdf).startsWith("%PDF"), qPrintable(pdf));
    }
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) QSKIP("pdftotext not installed: only the PDF header was checked");
    auto text = [&](const QString& pdf) {
      QProcess process;
      process.start(pdftotext,
                    {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
      process.waitForFinished(60000);
      return QString::fromUtf8(process.readAllStandardOutput()).simplified();
    };
    const QString allText = text(all);
    for (const char* expected : {"Állomások", "-60.0", "84.9", "P1", "QQ2", "-120.0"}) {
      QVERIFY2(allText.contains(QString::fromUtf8(expected)),
               qPrintable(expected + (": " + allText)));
    }
    const QString flaggedText = text(flagged);
    QVERIFY2(flaggedText.contains(QStringLiteral("Jelzett irányzások")) &&
                 flaggedText.contains(QStringLiteral("-120.0")) && flaggedText.contains("84.9"),
             qPrintable(flaggedText));
    QVERIFY2(!flaggedText.contains(QStringLiteral("QQ2")), qPrintable(flaggedText));
    const QString printedText = text(printed);
    QVERIFY2(printedText.contains(QStringLiteral("Jelzett irányzások")) &&
                 printedText.contains("84.9") && !printedText.contains("QQ2"),
             qPrintable(printedText));
  }

  // After a batch with the report a list chooses the journal: the one that
  // failed has no entry, the others show their own stations, and the one
  // with flagged targets is marked with its count (also in the summary box).
  // The next run takes the report away until it brings its own.
  void aBatchReportHasAnEntryPerConvertedJournal() {
    QTemporaryDir dir;
    const QString qa = WriteJournal(dir, "qa.tvx", kQaJournal);
    const QString bad =
        WriteJournal(dir, "bad.tvx", "0,ST,,,,,,,,,,,,-1\r\n0,P1,x,,,,,,,,,,,-2\r\n");
    const QString basic = CopyData(dir, "basic.tvx");
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    t.dialogs->openAnswers = {{qa, bad, basic}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QCOMPARE(t.dialogs->summaryFailed, QList<bool>{true});
    QVERIFY2(t.dialogs->summaries.value(0).contains(
                 QStringLiteral("Jelzett irányzás a jelentésben:\nqa.tvx: 3 jelzett irányzás\n")),
             qPrintable(t.dialogs->summaries.value(0)));
    TQaView* view = t.form->QaView;
    QVERIFY(view->isVisible());
    QVERIFY(view->Journals->isVisible());
    QCOMPARE(view->Journals->count(), 2);
    QCOMPARE(view->Journals->itemText(0), qa + QStringLiteral("  (3 jelzett)"));
    QVERIFY(view->Journals->itemText(1).startsWith(basic));
    QCOMPARE(StationTexts(view), QStringList({"A  (jelzett: 2)", "B  (jelzett: 1)"}));
    QVERIFY2(view->Summary->text().startsWith("qa.tvx"), qPrintable(view->Summary->text()));
    QVERIFY(view->Warning->isVisible());
    view->Journals->setCurrentIndex(1);
    const QStringList basicStations = StationTexts(view);
    QCOMPARE(basicStations.size(), 2);
    QVERIFY2(basicStations[0].startsWith("ST1  (jelzett: ") &&
                 basicStations[0].endsWith("), egyszer mért: 2"),
             qPrintable(basicStations[0]));
    QVERIFY2(basicStations[1].startsWith("ST2  (jelzett: "), qPrintable(basicStations[1]));
    QVERIFY2(view->Summary->text().startsWith("basic.tvx"), qPrintable(view->Summary->text()));
    // P1 and P2; P0 (read before the first station line) and P3 were seen once.
    QCOMPARE(view->Table->model()->rowCount(), 2);
    QCOMPARE(view->Singles->text(), QStringLiteral("Csak egy távcsőállásban mért (2): P0, P3"));

    t.form->QaCheck->setChecked(false);
    QVERIFY(RunToEnd(*t.form));
    QVERIFY(!view->isVisible());
    QVERIFY(!t.form->ReportButton->isEnabled());
    QCOMPARE(view->Shown(), nullptr);  // the old rows are gone
  }

  // The tolerances are edited in their dialog, kept in the user's settings
  // for the next window, and reach the run: with a 2c tolerance of 200"
  // P1's -120" is no longer flagged.
  void tolerancesAreRememberedAndUsed() {
    QTemporaryDir dir;
    const QString journal = WriteJournal(dir, "qa.tvx", kQaJournal);
    {
      TFormUnderTest t;
      QCOMPARE(t.form->Tolerances().C2Seconds, 60.0);
      t.dialogs->toleranceAnswers = {std::nullopt};
      t.form->SettingsClick();  // cancelled
      QCOMPARE(t.form->Tolerances().C2Seconds, 60.0);
      TQaTolerances edited;
      edited.C2Seconds = 200;
      edited.IndexSeconds = 45.5;
      edited.DistanceMm = 5;
      t.dialogs->toleranceAnswers = {edited};
      QTest::mouseClick(t.form->SettingsButton, Qt::LeftButton);
      t.form->QaCheck->setChecked(true);
    }
    TFormUnderTest t;
    QCOMPARE(t.form->Tolerances().C2Seconds, 200.0);
    QCOMPARE(t.form->Tolerances().IndexSeconds, 45.5);
    QCOMPARE(t.form->Tolerances().DistanceMm, 5.0);
    QVERIFY(t.form->QaCheck->isChecked());
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QCOMPARE(Cell(t.form->QaView, 0, kQaFlags).toString(), QString());
    QVERIFY(t.form->QaView->Summary->text().contains(QStringLiteral("2c 200.0″")));
  }

  // Saved values that are not tolerances fall back to the defaults.
  void unusableSavedTolerancesFallBackToTheDefaults_data() {
    QTest::addColumn<QVariant>("saved");
    QTest::addColumn<double>("loaded");
    QTest::newRow("none") << QVariant() << 60.0;
    QTest::newRow("text") << QVariant(QStringLiteral("sok")) << 60.0;
    QTest::newRow("negative") << QVariant(-5.0) << 60.0;
    QTest::newRow("zero") << QVariant(0.0) << 0.0;
    QTest::newRow("number") << QVariant(12.5) << 12.5;
  }
  void unusableSavedTolerancesFallBackToTheDefaults() {
    QFETCH(QVariant, saved);
    QFETCH(double, loaded);
    QTemporaryDir dir;
    QSettings settings(dir.filePath("t.ini"), QSettings::IniFormat);
    TQaTolerances t;
    t.C2Seconds = 1;
    SaveTolerances(settings, t);
    settings.setValue("qa/tolerance2c", saved);
    if (!saved.isValid()) settings.remove("qa/tolerance2c");
    QCOMPARE(LoadTolerances(settings).C2Seconds, loaded);
    QCOMPARE(LoadTolerances(settings).IndexSeconds, 60.0);
  }

  void theSettingsDialogEditsTheThreeTolerances() {
    TQaTolerances given;
    given.C2Seconds = 30;
    given.IndexSeconds = 40;
    given.DistanceMm = 7.5;
    TSettingsDialog dialog(given);
    QCOMPARE(dialog.C2->value(), 30.0);
    QCOMPARE(dialog.Index->value(), 40.0);
    QCOMPARE(dialog.Distance->value(), 7.5);
    dialog.C2->setValue(12.3);
    dialog.Distance->setValue(-4);  // below the range: held at 0
    const TQaTolerances edited = dialog.Tolerances();
    QCOMPARE(edited.C2Seconds, 12.3);
    QCOMPARE(edited.IndexSeconds, 40.0);
    QCOMPARE(edited.DistanceMm, 0.0);
  }

  void messageLanguageFollowsTheEnvironment_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("hungarian");
    QTest::newRow("LANG") << QByteArray() << QByteArray() << QByteArray("hu_HU.UTF-8") << true;
    QTest::newRow("LC_MESSAGES") << QByteArray() << QByteArray("hu_HU") << QByteArray("en_GB")
                                 << true;
    QTest::newRow("LC_ALL wins") << QByteArray("en_US.UTF-8") << QByteArray("hu_HU.UTF-8")
                                 << QByteArray("hu_HU.UTF-8") << false;
    QTest::newRow("modifier") << QByteArray("hu_HU@euro") << QByteArray() << QByteArray() << true;
    QTest::newRow("English") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << false;
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray() << false;
  }
  void messageLanguageFollowsTheEnvironment() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(bool, hungarian);
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    qputenv("LC_ALL", lcAll);
    qputenv("LC_MESSAGES", lcMessages);
    qputenv("LANG", lang);
    const QLocale locale = MessageLocale();
    qputenv("LC_ALL", saved[0]);
    qputenv("LC_MESSAGES", saved[1]);
    qputenv("LANG", saved[2]);
    QCOMPARE(locale.language() == QLocale::Hungarian, hungarian);
  }

  // Qt's standard buttons speak Hungarian under a Hungarian locale and stay
  // English otherwise.
  void standardDialogsSpeakTheLocalesLanguage() {
    auto buttonTexts = [] {
      QMessageBox box(QMessageBox::Question, "t", "x",
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      TSettingsDialog settings{TQaTolerances()};
      auto* buttons = settings.findChild<QDialogButtonBox*>();
      return QStringList{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
                         box.button(QMessageBox::Cancel)->text(),
                         buttons->button(QDialogButtonBox::Cancel)->text()};
    };
    const QStringList english = buttonTexts();
    QCOMPARE(english, QStringList({"&Yes", "&No", "Cancel", "Cancel"}));
    QCOMPARE(InstallQtTranslation(*qApp, QLocale(QLocale::English, QLocale::UnitedStates)),
             nullptr);
    QCOMPARE(buttonTexts(), english);

    QTranslator* hungarian = InstallQtTranslation(*qApp, QLocale(QLocale::Hungarian));
    QVERIFY2(hungarian, "qtbase_hu.qm not found in Qt's translation folder");
    const QStringList texts = buttonTexts();
    delete hungarian;  // uninstalls it for the tests that follow
    QCOMPARE(texts, QStringList({"&Igen", "&Nem", "Mégse", "Mégse"}));
    QCOMPARE(buttonTexts(), english);
  }

  // The window and the report after a run on a sample with the report, as
  // the README shows them. Saved where KIV_SCREENSHOT and KIV_QA_SCREENSHOT
  // point, else into a scratch folder.
  void screenshotsAfterARunOnASample() {
    QTemporaryDir dir;
    QByteArray samples = qgetenv("KIV_SAMPLES");
    const QString sample =
        (samples.isEmpty() ? QStringLiteral("../samples") : QString::fromLocal8Bit(samples)) +
        "/pont_2T.tvx";
    if (!QFile::exists(sample)) QSKIP("sample journal not found");
    QVERIFY(QDir(dir.path()).mkdir("samples"));
    const QString journal = dir.filePath("samples/pont_2T.tvx");
    QVERIFY(QFile::copy(sample, journal));
    TFormUnderTest t;
    t.form->QaCheck->setChecked(true);
    // Tight tolerances, so the report shows marked cells.
    TQaTolerances tight;
    tight.C2Seconds = 5;
    tight.IndexSeconds = 2;
    tight.DistanceMm = 3;
    t.dialogs->toleranceAnswers = {tight};
    t.form->SettingsClick();
    t.dialogs->openAnswers = {{journal}};
    t.form->RzBitBtn1Click();
    QVERIFY(RunToEnd(*t.form));
    QVERIFY(t.dialogs->errors.isEmpty());
    t.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    QVERIFY(t.form->RzLabel1->text().contains("/samples/pont_2T.tvx"));
    const QPixmap shot = t.form->grab();
    QCOMPARE(shot.size(), QSize(689, 479));
    QByteArray target = qgetenv("KIV_SCREENSHOT");
    QVERIFY(
        shot.save(target.isEmpty() ? dir.filePath("window.png") : QString::fromLocal8Bit(target)));

    TQaView* view = t.form->QaView;
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QVERIFY(view->Stations->model()->rowCount() > 0);
    const QPixmap report = view->grab();
    target = qgetenv("KIV_QA_SCREENSHOT");
    QVERIFY(
        report.save(target.isEmpty() ? dir.filePath("qa.png") : QString::fromLocal8Bit(target)));
  }

 private:
  QTemporaryDir settingsDir_;
};

QTEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
