// The window on Qt's offscreen platform: the file dialogs and the error box
// are answered by TScriptedDialogs, the conversion runs for real.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <filesystem>

#include "Unit1.h"

namespace {

QString DataFile(const QString& name) {
  QByteArray dir = qgetenv("KIV_TEST_DATA");
  return QString::fromLocal8Bit(dir.isEmpty() ? QByteArray("data") : dir) + "/tool/" + name;
}

class TScriptedDialogs : public TForm1Dialogs {
 public:
  std::optional<QString> OpenJournal(QWidget*) override { return Take(openAnswers); }
  std::optional<QString> SaveConverted(QWidget*) override { return Take(saveAnswers); }
  void ShowError(QWidget*, const QString& text) override { errors << text; }

  std::deque<std::optional<QString>> openAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  QStringList errors;

 private:
  static std::optional<QString> Take(std::deque<std::optional<QString>>& answers) {
    if (answers.empty() || !answers.front().has_value()) {
      if (!answers.empty()) answers.pop_front();
      return std::nullopt;
    }
    QString answer = *answers.front();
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

}  // namespace

class Unit1Test : public QObject {
  Q_OBJECT

 private slots:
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
  }

  void choosingAJournalSetsTheThreeLabels() {
    TFormUnderTest t;
    t.dialogs->openAnswers = {QStringLiteral("/mérés/pont1.tvx")};
    QTest::mouseClick(t.form->RzBitBtn1, Qt::LeftButton);
    QCOMPARE(t.form->RzLabel1->text(), QStringLiteral("/mérés/pont1.tvx"));
    QCOMPARE(t.form->RzLabel2->text(), QStringLiteral("/mérés/_pont1.tvx"));
    QCOMPARE(t.form->RzLabel4->text(), QStringLiteral("/mérés/_pont1.log.txt"));
    // Cancelling the dialog changes nothing.
    QTest::mouseClick(t.form->RzBitBtn1, Qt::LeftButton);
    QCOMPARE(t.form->RzLabel1->text(), QStringLiteral("/mérés/pont1.tvx"));
  }

  void saveAsChangesOnlyTheConvertedJournalLabel() {
    TFormUnderTest t;
    t.dialogs->openAnswers = {QStringLiteral("/m/pont1.tvx")};
    t.dialogs->saveAnswers = {QStringLiteral("/x/other.TVX"), std::nullopt};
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

  void aRunFillsTheLogWithItsEightLines() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath("basic.tvx");
    QVERIFY(QFile::copy(DataFile("basic.tvx"), journal));
    TFormUnderTest t;
    t.dialogs->openAnswers = {journal};
    t.form->RzBitBtn1Click();
    QTest::mouseClick(t.form->RzBitBtn3, Qt::LeftButton);
    QVERIFY2(t.dialogs->errors.isEmpty(), qPrintable(t.dialogs->errors.join('\n')));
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
    QFile converted(dir.filePath("_basic.tvx"));
    QVERIFY(converted.open(QIODevice::ReadOnly));
    QFile expected(DataFile("basic.expected.tvx"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(converted.readAll(), expected.readAll());
  }

  void aFailingRunShowsTheMessageAndKeepsTheLog() {
    TFormUnderTest t;
    QTest::mouseClick(t.form->RzBitBtn3, Qt::LeftButton);  // no journal chosen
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
    t.dialogs->openAnswers = {journal};
    t.form->RzBitBtn1Click();
    t.form->RzBitBtn3Click();
    QCOMPARE(t.dialogs->errors.size(), 2);
    QVERIFY2(t.dialogs->errors[1].contains("Journal line 2, field 3: '1O.0000'"),
             qPrintable(t.dialogs->errors[1]));
    QCOMPARE(LogLines(*t.form).size(), 2);
  }

  // The window after a run on a sample, as the README shows it. Saved where
  // KIV_SCREENSHOT points, else into a scratch folder.
  void screenshotAfterARunOnASample() {
    QTemporaryDir dir;
    QByteArray samples = qgetenv("KIV_SAMPLES");
    const QString sample =
        (samples.isEmpty() ? QStringLiteral("../samples") : QString::fromLocal8Bit(samples)) +
        "/pont_2T.tvx";
    if (!QFile::exists(sample)) QSKIP("sample journal not found");
    const QString journal = dir.filePath("pont_2T.tvx");
    QVERIFY(QFile::copy(sample, journal));
    TFormUnderTest t;
    t.dialogs->openAnswers = {journal};
    t.form->RzBitBtn1Click();
    t.form->RzBitBtn3Click();
    QVERIFY(t.dialogs->errors.isEmpty());
    t.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    const QPixmap shot = t.form->grab();
    QCOMPARE(shot.size(), QSize(689, 479));
    QByteArray target = qgetenv("KIV_SCREENSHOT");
    QVERIFY(
        shot.save(target.isEmpty() ? dir.filePath("window.png") : QString::fromLocal8Bit(target)));
  }
};

QTEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
