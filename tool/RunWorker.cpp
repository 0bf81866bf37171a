#include "RunWorker.h"

#include <QMetaObject>
#include <QThread>
#include <exception>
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
  // Set before the thread starts, read only by it from here on.
  conversion_.OnLogChanged = [this] {
    QStringList lines;
    for (const std::string& line : conversion_.LOG) lines << FromLocalBytes(line);
    Post([this, lines] {
      if (hooks_.log) hooks_.log(lines);
    });
  };
  conversion_.OnStationProgress = [this](int k, int count) {
    Post([this, k, count] {
      if (hooks_.progress) hooks_.progress(k, count);
    });
  };
  thread_.reset(QThread::create([this, journals] { Work(journals); }));
  thread_->start();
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
    results.push_back(std::move(result));
  }
  Post([this, results] {
    running_ = false;
    if (hooks_.finished) hooks_.finished(results);
  });
}
