#include "RunWorker.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "ToolText.h"
#include "base/KivExcept.h"

namespace {

// An error's text as the window may show it: a message can quote a path or
// an engine text holding any bytes.
QString ErrorText(const char* what) {
  return FromLocalBytes(EscapeControlBytes(what));
}

}  // namespace

QString FromLocalBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes);
}

std::string ToLocalBytes(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

TRunWorker::TRunWorker(TConversion& conversion, QObject* receiver, Hooks hooks)
    : conversion_(conversion), receiver_(receiver), hooks_(std::move(hooks)) {}

TRunWorker::~TRunWorker() {
  if (thread_) thread_->wait();
  conversion_.CancelFlag = nullptr;
}

void TRunWorker::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void TRunWorker::Start(const QStringList& journals) {
  if (running_) return;
  if (thread_) thread_->wait();
  running_ = true;
  cancel_.store(false, std::memory_order_release);
  lastPostedLog_.clear();
  logBehind_ = false;
  // Set before the thread starts, read only by it from here on.
  conversion_.OnLogChanged = [this] { LogChanged(); };
  conversion_.OnStationProgress = [this](int k, int count) { StationProgress(k, count); };
  conversion_.CancelFlag = &cancel_;
  thread_.reset(QThread::create([this, journals] { Work(journals); }));
  thread_->start();
}

void TRunWorker::LogChanged() {
  const std::vector<std::string>& log = conversion_.LOG;
  // A station of a large journal rewrites its one progress line thousands of
  // times a run; the window needs only the latest of those, so such a change
  // waits while an earlier one is still on its way. Every other change (a new
  // line, a step done) is posted as it happens, so the window never misses
  // one.
  bool onlyStationLine = log.size() == lastPostedLog_.size();
  for (size_t i = 0; onlyStationLine && i < log.size(); ++i) {
    if (i != kStationLogLine && log[i] != lastPostedLog_[i]) onlyStationLine = false;
  }
  // Nor does it need more of them than an eye can follow: one a tenth of a
  // second is plenty (the last one is posted when the run ends).
  const auto now = std::chrono::steady_clock::now();
  if (onlyStationLine && (stationLinePending_.load(std::memory_order_acquire) ||
                          now - lastLogPost_ < std::chrono::milliseconds(100))) {
    logBehind_ = true;
    return;
  }
  lastLogPost_ = now;
  PostLog();
}

void TRunWorker::PostLog() {
  lastPostedLog_ = conversion_.LOG;
  logBehind_ = false;
  QStringList lines;
  for (const std::string& line : lastPostedLog_) lines << FromLocalBytes(line);
  stationLinePending_.store(true, std::memory_order_release);
  Post([this, lines] {
    stationLinePending_.store(false, std::memory_order_release);
    if (hooks_.log) hooks_.log(lines);
  });
}

void TRunWorker::StationProgress(int k, int stationCount) {
  std::lock_guard lock(progressMutex_);
  progressSteps_.push_back({k, stationCount});
  // The post on its way takes this step along.
  if (progressPostPending_) return;
  const bool last = k >= stationCount;
  if (!last && std::chrono::steady_clock::now() - lastProgressPost_ < kProgressInterval) return;
  PostProgress();
}

void TRunWorker::PostProgress() {
  if (progressPostPending_ || progressSteps_.empty()) return;
  progressPostPending_ = true;
  lastProgressPost_ = std::chrono::steady_clock::now();
  Post([this] {
    std::vector<TProgressStep> steps;
    {
      std::lock_guard lock(progressMutex_);
      steps.swap(progressSteps_);
      progressPostPending_ = false;
    }
    if (hooks_.progress) hooks_.progress(steps);
  });
}

void TRunWorker::Work(QStringList journals) {
  const bool keepNames = journals.isEmpty();
  if (keepNames) journals << FromLocalBytes(conversion_.InputFileName);
  std::vector<TRunResult> results;
  for (int i = 0; i < journals.size(); ++i) {
    TRunResult result;
    result.journal = journals[i];
    // A cancelled batch starts nothing more (a journal converted in the
    // meantime keeps its outputs).
    if (cancel_.load(std::memory_order_acquire)) {
      results.push_back(std::move(result));
      continue;
    }
    if (!keepNames) conversion_.ChooseJournal(ToLocalBytes(journals[i]));
    const QString in = FromLocalBytes(conversion_.InputFileName);
    const QString out = FromLocalBytes(conversion_.OutputFileName);
    const QString log = FromLocalBytes(conversion_.LogFileName);
    Post([this, i, in, out, log] {
      if (hooks_.started) hooks_.started(i, in, out, log);
    });
    try {
      conversion_.Run();
      result.outcome = TRunOutcome::Converted;
      if (conversion_.QaEnabled) {
        // Built here, off the window's thread; the rows move, the run's
        // own list is left empty.
        result.report = TQaJournalReport::Make(in, conversion_.TakeQaRows(),
                                               conversion_.QaSingles(), conversion_.QaTolerances);
      }
    } catch (const EKivException& e) {
      result.outcome = e.NativeError() == TConversion::kNativeCancelled ? TRunOutcome::Cancelled
                                                                        : TRunOutcome::Failed;
      result.error = ErrorText(e.what());
    } catch (const std::exception& e) {
      result.outcome = TRunOutcome::Failed;
      result.error = ErrorText(e.what());
    } catch (...) {
      result.outcome = TRunOutcome::Failed;
      result.error = QStringLiteral("Ismeretlen hiba.");
    }
    // A run that stopped between stations may have left its last progress
    // line and steps unposted.
    if (logBehind_) PostLog();
    {
      std::lock_guard lock(progressMutex_);
      PostProgress();
    }
    results.push_back(std::move(result));
  }
  Post([this, results] {
    running_ = false;
    if (hooks_.finished) hooks_.finished(results);
  });
}
