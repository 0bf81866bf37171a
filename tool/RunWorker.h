// TRunWorker: converts journals one after the other on a thread of its own,
// so the window keeps repainting and moving while a run goes on.
//
// TConversion is not thread-safe. From Start until the finished hook has been
// delivered, only the worker thread touches the conversion; the owner must not
// read or change it in that time. Everything the window shows (the run log,
// the station progress, which journal is being converted, how each ended)
// reaches it as queued calls on the receiver's thread, in the order the worker
// produced them; the finished hook is always the last.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Conversion.h"
#include "QaModel.h"

class QThread;

// How the run of one journal ended.
enum class TRunOutcome {
  Converted,
  Failed,      // an error stopped it; `error` says which
  Cancelled,   // stopped at the user's request before writing anything
  NotStarted,  // a batch was cancelled before this journal's turn
};

struct TRunResult {
  QString journal;
  TRunOutcome outcome = TRunOutcome::NotStarted;
  // What stopped a failed run, control bytes escaped.
  QString error;
  // The two-face report of a converted journal, when it was asked for. The
  // run's rows moved into it; the report window shares it.
  std::shared_ptr<const TQaJournalReport> report;

  bool Converted() const { return outcome == TRunOutcome::Converted; }
};

// A station begins: k counts from 1 up to stationCount.
struct TProgressStep {
  int k = 0;
  int stationCount = 0;
};

class TRunWorker {
 public:
  // Each hook runs on the receiver's thread; any may be empty.
  struct Hooks {
    // The run log as it stands after a change.
    std::function<void(const QStringList& lines)> log;
    // Stations begun since the last call, in order: a fast run delivers
    // many at once, so the window can show them with a single repaint.
    std::function<void(const std::vector<TProgressStep>& steps)> progress;
    // Journal `index` of the batch starts with these names.
    std::function<void(int index, const QString& journal, const QString& converted,
                       const QString& logFile)>
        started;
    std::function<void(const std::vector<TRunResult>& results)> finished;
  };

  // REQUIRES: `conversion` and `receiver` outlive this worker.
  TRunWorker(TConversion& conversion, QObject* receiver, Hooks hooks);
  // Waits for a run still going on.
  ~TRunWorker();
  TRunWorker(const TRunWorker&) = delete;
  TRunWorker& operator=(const TRunWorker&) = delete;

  // Starts a batch. Empty `journals`: one run with the names the conversion
  // holds (a chosen output name stays); otherwise each journal in turn with
  // the names derived from it. A failing journal does not stop the batch.
  // REQUIRES: !Running().
  void Start(const QStringList& journals);
  // From Start until the finished hook has run on the receiver's thread.
  bool Running() const { return running_; }
  // Asks the run to stop before its next statement; a batch then starts no
  // further journal. Any thread; no effect when no run goes on. The flag is
  // cleared at the next Start.
  void Cancel() { cancel_.store(true, std::memory_order_release); }

 private:
  void Work(QStringList journals);
  void Post(std::function<void()> call);
  // Worker thread only.
  void LogChanged();
  void PostLog();
  void StationProgress(int k, int stationCount);

  TConversion& conversion_;  // not owned
  QObject* receiver_;        // not owned
  Hooks hooks_;
  std::unique_ptr<QThread> thread_;
  bool running_ = false;  // read and written on the receiver's thread only
  // The conversion's CancelFlag points here from the first Start on; set by
  // Cancel on any thread, read by the worker thread.
  std::atomic<bool> cancel_{false};
  // The log line a conversion rewrites at every station ("AP k/N").
  static constexpr size_t kStationLogLine = 4;
  // Worker thread only: the log as last posted, and whether a station line
  // has been held back since.
  std::vector<std::string> lastPostedLog_;
  bool logBehind_ = false;
  std::chrono::steady_clock::time_point lastLogPost_;
  // Set by the worker when it posts the log, cleared by the window when
  // the post arrives.
  std::atomic<bool> stationLinePending_{false};
  // Stations begun that the window has not been shown yet, and whether a
  // post that will show them is on its way. Without one, the steps are
  // posted by the first station that begins kProgressInterval after the
  // last post, by a run's last station or by the run's end: waking the
  // window for every station of a large journal costs more than the run's
  // own work between two stations.
  std::mutex progressMutex_;
  std::vector<TProgressStep> progressSteps_;
  bool progressPostPending_ = false;
  // Worker thread only.
  std::chrono::steady_clock::time_point lastProgressPost_;
  static constexpr std::chrono::milliseconds kProgressInterval{20};
  // Posts the waiting steps unless a post is on its way. REQUIRES: the
  // progress mutex held.
  void PostProgress();
};

// Text and byte forms of names: the conversion holds names as the local
// 8-bit bytes of the file system.
QString FromLocalBytes(const std::string& bytes);
std::string ToLocalBytes(const QString& text);
