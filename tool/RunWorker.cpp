#include "RunWorker.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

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
}

void TRunWorker::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void TRunWorker::Start(const QStringList& journals) {
  if (running_) return;
  if (thread_) thread_->wait();
  running_ = true;
  lastPostedLog_.clear();
  logBehind_ = false;
  // Set before the thread starts, read only by it from here on.
  conversion_.OnLogChanged = [this] { LogChanged(); };
  conversion_.OnStationProgress = [this](int k, int count) { StationProgress(k, count); };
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
    if (!keepNames) conversion_.ChooseJournal(ToLocalBytes(journals[i]));
    const QString in = FromLocalBytes(conversion_.InputFileName);
    const QString out = FromLocalBytes(conversion_.OutputFileName);
    const QString log = FromLocalBytes(conversion_.LogFileName);
    Post([this, i, in, out, log] {
      if (hooks_.started) hooks_.started(i, in, out, log);
    });
    TRunResult result;
    result.journal = journals[i];
    try {
      conversion_.Run();
      result.converted = true;
      result.qaRows = conversion_.QaRows();
    } catch (const std::exception& e) {
      result.error = FromLocalBytes(e.what());
    } catch (...) {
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
