/*
 * Builds the tool's window and drives runs. TForm1 lays out fixed-position controls, passes its
 * TConversion to a TRunWorker, and receives the worker's progress through hooks. The hooks come in
 * this order: started for each journal, then log and progress updates, then finished once for the
 * whole run. RzBitBtn3Click copies the report settings into the conversion and starts the worker,
 * and RunEnded re-enables the controls and shows the reports and message boxes. Person-facing
 * dialogs go through TForm1Dialogs, and the free functions ElidePath and BatchSummary are separate
 * so they can be tested.
 */
#include "Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "QaView.h"
#include "SettingsDialog.h"

namespace {

// Tahoma 8 pt (11 pixels high) where installed, otherwise the closest plain
// sans-serif face at the same height.
QFont WindowFont() {
  QFont font;
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    font.setFamily(QStringLiteral("Tahoma"));
  } else {
    font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
  }
  // Pixel size rather than point size, so the height is 11 pixels whatever the screen's DPI.
  font.setPixelSize(11);
  return font;
}

// The label spans 160 to 729, while the window is 689 wide, so the last 40 pixels are cut off;
// SetPathLabel fits the text to the part that shows.
QLabel* PathLabel(QWidget* parent, int top, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setGeometry(160, top, 569, 13);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// The local files (not folders) among dropped items.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    // URLs that are not local, folders, and paths that do not exist are all dropped, so an empty
    // result means nothing to accept.
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
  }
  return files;
}

// Used as both the window title and the caption of every message box.
const QString kCaption = QStringLiteral("Terravo (2T) + log");
// Settings key for the report checkbox; an absent key reads as unchecked.
const QString kQaEnabledKey = QStringLiteral("qa/enabled");

}  // namespace

// Splits at the last '/'. For "/data/jobs/a.tvx" the name is "a.tvx" and the folder "/data/jobs/"
// is elided in the middle into the width left after the name. A path with no '/' has an empty
// folder and is returned as the whole name, even if too wide. When the room left is no wider than
// the ellipsis, only the ellipsis and the name remain.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const int nameStart = static_cast<int>(path.lastIndexOf(QLatin1Char('/'))) + 1;
  const QString name = path.mid(nameStart);
  const QString folder = path.left(nameStart);
  const int room = width - metrics.horizontalAdvance(name);
  const QString ellipsis(QChar(0x2026));
  if (folder.isEmpty()) return name;
  if (room <= metrics.horizontalAdvance(ellipsis)) return ellipsis + name;
  return metrics.elidedText(folder, Qt::ElideMiddle, room) + name;
}

// Sorts each result into one list by outcome; a flagged journal also appears under the converted
// ones. For five results with three converted, one failed and one cancelled, the first line is "5
// állományból 3 átalakítva, 1 hibás." followed by " Megszakítva, 1 állomány nincs átalakítva.",
// which counts cancelled and not-started journals together.
QString BatchSummary(const std::vector<TRunResult>& results) {
  QStringList converted;
  QStringList flagged;
  QStringList failed;
  QStringList cancelled;
  QStringList notStarted;
  for (const TRunResult& r : results) {
    const QString name = QFileInfo(r.journal).fileName();
    switch (r.outcome) {
      case TRunOutcome::Converted:
        converted << name;
        // A converted run without the quality report has no report, so it is checked before
        // Flagged is read.
        if (r.report && r.report->Flagged > 0) {
          flagged << QStringLiteral("%1: %2 jelzett irányzás").arg(name).arg(r.report->Flagged);
        }
        break;
      case TRunOutcome::Failed:
        failed << name + QStringLiteral(": ") + r.error;
        break;
      case TRunOutcome::Cancelled:
        cancelled << name;
        break;
      case TRunOutcome::NotStarted:
        notStarted << name;
        break;
    }
  }
  QString text = QStringLiteral("%1 állományból %2 átalakítva, %3 hibás.")
                     .arg(results.size())
                     .arg(converted.size())
                     .arg(failed.size());
  if (!cancelled.isEmpty() || !notStarted.isEmpty()) {
    text += QStringLiteral(" Megszakítva, %1 állomány nincs átalakítva.")
                .arg(cancelled.size() + notStarted.size());
  }
  if (!converted.isEmpty()) text += QStringLiteral("\n\nÁtalakítva:\n") + converted.join('\n');
  if (!flagged.isEmpty()) {
    text += QStringLiteral("\n\nJelzett irányzás a jelentésben:\n") + flagged.join('\n');
  }
  if (!failed.isEmpty()) text += QStringLiteral("\n\nHibás:\n") + failed.join('\n');
  if (!cancelled.isEmpty()) {
    text += QStringLiteral("\n\nMegszakítva (kimenete nem változott):\n") + cancelled.join('\n');
  }
  if (!notStarted.isEmpty()) {
    text += QStringLiteral("\n\nNem indult el:\n") + notStarted.join('\n');
  }
  return text;
}

QStringList TQtForm1Dialogs::OpenJournals(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(
      {QStringLiteral("Terravo állomány (*.tvx)"), QStringLiteral("Minden állomány (*.*)")});
  dialog.setDefaultSuffix(QStringLiteral("TVX"));
  // A cancelled dialog gives an empty list, which ChooseJournals ignores.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString TQtForm1Dialogs::SaveConverted(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("TVX"));
  // An accepted dialog with no selected file is treated like a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void TQtForm1Dialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, kCaption, text);
}

void TQtForm1Dialogs::ShowSummary(QWidget* parent, const QString& text, bool anyFailed) {
  // The warning icon appears whenever any journal of the batch was not converted.
  if (anyFailed) {
    QMessageBox::warning(parent, kCaption, text);
  } else {
    QMessageBox::information(parent, kCaption, text);
  }
}

std::optional<TQaTolerances> TQtForm1Dialogs::EditTolerances(QWidget* parent,
                                                             const TQaTolerances& current) {
  TSettingsDialog dialog(current, parent);
  // Cancel gives nullopt, so the caller keeps its current tolerances.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Tolerances();
}

TForm1::TForm1(std::unique_ptr<TForm1Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
  // A null argument falls back to the real Qt dialogs, so dialogs_ is never null afterwards.
  if (!dialogs_) dialogs_ = std::make_unique<TQtForm1Dialogs>();
  setWindowTitle(kCaption);
  setFixedSize(689, 479);
  setFont(WindowFont());
  setAcceptDrops(true);
  // The controls must exist before the settings are applied to QaCheck below.
  BuildControls();
  {
    QSettings settings;
    tolerances_ = LoadTolerances(settings);
    QaCheck->setChecked(settings.value(kQaEnabledKey, false).toBool());
  }
  // Connected only after the stored state is set, so loading the setting does not write it back;
  // every later toggle is saved at once.
  connect(QaCheck, &QCheckBox::toggled, this,
          [](bool on) { QSettings().setValue(kQaEnabledKey, on); });
  TRunWorker::Hooks hooks;
  hooks.log = [this](const QStringList& lines) { ShowLog(lines); };
  hooks.progress = [this](const std::vector<TProgressStep>& steps) {
    // Each step is still set (and signalled), but the bar repaints once for
    // the lot instead of at every value.
    Progress->setUpdatesEnabled(false);
    for (const TProgressStep& step : steps) ShowProgress(step.k, step.stationCount);
    Progress->setUpdatesEnabled(true);
  };
  hooks.started = [this](int index, const QString& journal, const QString& converted,
                         const QString& logFile) {
    RunStarted(index, journal, converted, logFile);
  };
  hooks.finished = [this](const std::vector<TRunResult>& results) { RunEnded(results); };
  // The worker keeps a reference to conversion_ and calls the hooks above, which reach into this
  // window's controls; the destructor resets the worker first for that reason.
  worker_ = std::make_unique<TRunWorker>(conversion_, this, std::move(hooks));
  FormCreate();
}

TForm1::~TForm1() {
  // Joins a run still going on before anything it touches goes away; no
  // event is delivered between here and the end of QObject's destructor,
  // which drops the calls the worker queued.
  worker_.reset();
}

// Positions are fixed pixels for the fixed 689 by 479 window.
void TForm1::BuildControls() {
  auto button = [this](const QString& caption, int left, int top, int width) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(left, top, width, 25);
    return b;
  };
  RzBitBtn1 = button(QStringLiteral("TVX állomány"), 16, 16, 129);
  RzBitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  RzBitBtn2 = button(QStringLiteral("Mentés más néven"), 16, 47, 129);
  RzBitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  RzBitBtn3 = button(QStringLiteral("Átalakítás (2T)"), 16, 78, 129);
  RzBitBtn3->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  RzBitBtn4 = button(QStringLiteral("Vége"), 596, 416, 75);
  RzBitBtn4->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  RzLabel1 = PathLabel(this, 22, palette().color(QPalette::WindowText));
  RzLabel2 = PathLabel(this, 53, QColor(0, 0, 255));
  RzLabel4 = PathLabel(this, 84, QColor(51, 102, 255));

  RzSeparator1 = new QFrame(this);
  RzSeparator1->setGeometry(16, 120, 655, 1);
  RzSeparator1->setStyleSheet(QStringLiteral(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #808080, stop:1 #f0f0f0);"));

  RzLabel3 = new QLabel(QStringLiteral("Munkafolyamat..."), this);
  RzLabel3->move(16, 136);
  RzLabel3->adjustSize();

  LOG = new QPlainTextEdit(this);
  LOG->setGeometry(16, 160, 553, 281);
  LOG->setReadOnly(true);
  LOG->setLineWrapMode(QPlainTextEdit::NoWrap);

  Progress = new QProgressBar(this);
  Progress->setGeometry(16, 449, 553, 18);
  Progress->setTextVisible(true);
  // Starts the bar in its idle "AP" state before any run.
  ShowProgress(0, 0);

  // The report's controls stand right of the run log, above "Vége".
  QaCheck = new QCheckBox(QStringLiteral("QA jelentés"), this);
  QaCheck->setGeometry(584, 160, 97, 20);
  QaCheck->setToolTip(QStringLiteral(
      "A két távcsőállás ellenőrzése: 2c, indexhiba és távolságok (_NÉV.qa.csv a napló mellett)"));
  SettingsButton = button(QStringLiteral("Tűrések..."), 584, 186, 89);
  ReportButton = button(QStringLiteral("Jelentés"), 584, 217, 89);
  ReportButton->setEnabled(false);
  CancelButton = button(QStringLiteral("Megszakítás"), 584, 248, 89);
  CancelButton->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
  CancelButton->setEnabled(false);
  QaView = new TQaView(this);
  connect(SettingsButton, &QPushButton::clicked, this, [this] { SettingsClick(); });
  connect(ReportButton, &QPushButton::clicked, this, [this] { ReportClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });

  connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
  connect(RzBitBtn2, &QPushButton::clicked, this, [this] { RzBitBtn2Click(); });
  connect(RzBitBtn3, &QPushButton::clicked, this, [this] { RzBitBtn3Click(); });
  connect(RzBitBtn4, &QPushButton::clicked, this, [this] { RzBitBtn4Click(); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centred only on the first show, so a window the user has moved stays put when shown again.
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    // frameGeometry includes the title bar, so the whole frame is centred on the screen's
    // available area.
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The worker owns the conversion until it has finished; the window stays
  // until then.
  if (Running()) {
    // Ignoring the event keeps the window open; RzBitBtn4 is disabled during a run, but the title
    // bar's close button still reaches here.
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // Without acceptProposedAction the drag is refused, so the cursor shows no drop while a run goes
  // on or when nothing is a local file.
  if (!Running() && !DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  // Checked again at the drop itself, not only when the drag entered.
  if (Running() || files.isEmpty()) return;
  event->acceptProposedAction();
  ChooseJournals(files);
}

void TForm1::FormCreate() {
  conversion_.StationMarker.clear();
  conversion_.LOG.clear();
  LOG->clear();
}

bool TForm1::Running() const {
  return worker_->Running();
}

void TForm1::ChooseJournals(const QStringList& paths) {
  if (Running() || paths.isEmpty()) return;
  // batch_ keeps the full list only for two or more paths. The conversion is given the first path
  // either way, so its derived names fill the labels. For three dropped files, the first label
  // reads "3 állomány: " followed by the first journal.
  batch_ = paths.size() > 1 ? paths : QStringList();
  conversion_.ChooseJournal(ToLocalBytes(paths.first()));
  ShowNames();
  // One name for the converted journal cannot serve several journals.
  RzBitBtn2->setEnabled(batch_.isEmpty());
}

void TForm1::RzBitBtn1Click() {
  if (Running()) return;
  ChooseJournals(dialogs_->OpenJournals(this));
}

void TForm1::RzBitBtn2Click() {
  // A chosen output name is only meaningful for a single journal.
  if (Running() || !batch_.isEmpty()) return;
  const QString chosen = dialogs_->SaveConverted(this);
  if (chosen.isEmpty()) return;
  conversion_.ChooseOutput(ToLocalBytes(chosen));
  // The label shows the name as the conversion stored it, not the dialog's raw text.
  SetPathLabel(RzLabel2, FromLocalBytes(conversion_.OutputFileName));
}

void TForm1::RzBitBtn3Click() {
  // SetRunning comes first, so the buttons are disabled before the worker can start touching the
  // conversion.
  if (Running()) return;
  SetRunning(true);
  ShowProgress(0, 0);
  // Set before the worker starts; it alone reads them during the run.
  conversion_.QaEnabled = QaCheck->isChecked();
  conversion_.QaTolerances = tolerances_;
  // An empty batch_ means a single journal, the one already chosen in the conversion.
  worker_->Start(batch_);
}

void TForm1::RzBitBtn4Click() {
  // Goes through closeEvent, which keeps the window open during a run.
  close();
}

void TForm1::SettingsClick() {
  if (Running()) return;
  const std::optional<TQaTolerances> edited = dialogs_->EditTolerances(this, tolerances_);
  if (!edited) return;
  tolerances_ = *edited;
  QSettings settings;
  // Saved only when the dialog was accepted.
  SaveTolerances(settings, tolerances_);
}

void TForm1::ReportClick() {
  QaView->show();
  QaView->raise();
}

void TForm1::CancelClick() {
  // The run then ends through the worker's finished hook, and so through RunEnded.
  if (Running()) worker_->Cancel();
}

void TForm1::SetRunning(bool running) {
  // Cancel is the only button enabled during a run.
  CancelButton->setEnabled(running);
  for (QPushButton* b : {RzBitBtn1, RzBitBtn3, RzBitBtn4, SettingsButton}) {
    b->setEnabled(!running);
  }
  QaCheck->setEnabled(!running);
  // A report no longer describes the files once they are written again.
  // The old rows are let go too, so a run never holds two reports.
  if (running) {
    ReportButton->setEnabled(false);
    QaView->hide();
    QaView->ShowReports({});
  }
  // The save button also depends on the batch, as in ChooseJournals.
  RzBitBtn2->setEnabled(!running && batch_.isEmpty());
  setAcceptDrops(!running);
}

void TForm1::SetPathLabel(QLabel* label, const QString& path, const QString& tooltip) {
  // The label reaches past the window's right edge: fit the path to the part
  // that shows.
  const int visible = std::min(label->width(), width() - label->x() - 16);
  label->setText(ElidePath(path, QFontMetrics(label->font()), visible));
  label->setToolTip(tooltip.isEmpty() ? path : tooltip);
}

void TForm1::ShowNames() {
  const QString journal = FromLocalBytes(conversion_.InputFileName);
  if (batch_.isEmpty()) {
    SetPathLabel(RzLabel1, journal);
  } else {
    const QString prefix = QStringLiteral("%1 állomány: ").arg(batch_.size());
    const int visible = std::min(RzLabel1->width(), width() - RzLabel1->x() - 16);
    const QFontMetrics metrics(RzLabel1->font());
    RzLabel1->setText(prefix +
                      ElidePath(journal, metrics, visible - metrics.horizontalAdvance(prefix)));
    RzLabel1->setToolTip(batch_.join(QLatin1Char('\n')));
  }
  SetPathLabel(RzLabel2, FromLocalBytes(conversion_.OutputFileName));
  SetPathLabel(RzLabel4, FromLocalBytes(conversion_.LogFileName));
}

void TForm1::ShowLog(const QStringList& lines) {
  // Each call replaces the whole box with every line, so lines the run rewrites show their latest
  // text.
  LOG->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::ShowProgress(int k, int stationCount) {
  // With no station count the range is 0 to 1 at value 0, an empty bar reading "AP". A range of 0
  // to 0 would make Qt show a busy indicator instead. With k 12 of 40 stations the bar reads "AP
  // 12/40".
  if (stationCount <= 0) {
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setFormat(QStringLiteral("AP"));
    return;
  }
  Progress->setFormat(QStringLiteral("AP %v/%m"));
  Progress->setRange(0, stationCount);
  Progress->setValue(k);
}

// Called as each journal of a run starts, so in a batch the labels follow the current journal; its
// index is not used.
void TForm1::RunStarted(int, const QString& journal, const QString& converted,
                        const QString& logFile) {
  ShowProgress(0, 0);
  SetPathLabel(RzLabel1, journal);
  SetPathLabel(RzLabel2, converted);
  SetPathLabel(RzLabel4, logFile);
}

void TForm1::RunEnded(const std::vector<TRunResult>& results) {
  // The controls are re-enabled first, before any modal box below blocks.
  SetRunning(false);
  std::vector<TQaView::TReport> reports;
  for (const TRunResult& r : results) {
    if (r.report) reports.push_back(r.report);
  }
  // The report window opens only when some journal produced a report; otherwise it stays hidden
  // and empty from SetRunning.
  if (!reports.empty()) {
    QaView->ShowReports(std::move(reports));
    ReportButton->setEnabled(true);
    ReportClick();
  }
  // The labels stay on the journal run last: the run log is its log.
  if (!batch_.isEmpty()) {
    const bool anyFailed = std::any_of(results.begin(), results.end(),
                                       [](const TRunResult& r) { return !r.Converted(); });
    dialogs_->ShowSummary(this, BatchSummary(results), anyFailed);
  } else if (!results.empty() && results.front().outcome == TRunOutcome::Failed) {
    dialogs_->ShowError(this, results.front().error);
  }
  // Emitted only after any modal box above has returned, since those calls block until closed.
  emit RunFinished();
}
