// Soak run (manual, not part of CI; scripts/soak.sh builds and runs it):
// generated journals of about 200, 2 000 and 20 000 lines converted again
// and again in one process, first through one TConversion, then through the
// window (TForm1 on Qt's offscreen platform, its runs on the worker thread as
// a person's would go). Each journal runs in a block of its own for an equal
// share of the time, so the small journals run hundreds of times and the
// largest a handful. In every block:
//  - every run's three outputs must be byte-identical to the first run of
//    that journal (the window's to the TConversion's first run);
//  - the engine memory in use after every run must be the level seen after
//    the block's first run (GCD keeps the last run's rows, so the level is
//    per journal);
//  - the heap memory in use must not keep growing: after the block's second
//    run (by when the caches have their working set) it may move by no more
//    than HeapSlackKib. The resident memory is shown beside it; it may creep
//    up while the heap in use stays put (holes the C library cannot give
//    back), which is not counted as growth.
// Prints a table of the figures; exit status 1 on any difference.
//
//   tvx2t_soak [SECONDS [LINES...]]   (default 120 s; 200 2000 20000 lines)
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Conversion.h"
#include "Unit1.h"
#include "base/KivMemoryManager.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// The heap in use may wander by this much after a block's second run
// (allocator bookkeeping, Qt's caches) without counting as growth: 256 KiB,
// or 1 % of the level.
long HeapSlackKib(long level) { return std::max(256L, level / 100); }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Resident set size in KiB, once the C library has given back the free
// memory at the top of its heaps: what is left is what the program holds
// (and the holes between its blocks), not the high-water mark of a run.
long RssKib() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// Bytes the C library's heap has handed out and not had back: what the
// program holds through malloc and operator new, without the holes.
long HeapKib() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

uint64_t EngineBytes() { return TKivMemoryManager::Instance().BytesInUse(); }

// A journal of at least `lines` lines: stations of 20 targets each, most
// targets seen in both faces, some once, some three times, some with a
// reading missing. Answers the bytes; `*count` gets the lines.
std::string Journal(int lines, unsigned seed, int* count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> minutes(0, 59);
  std::uniform_int_distribution<int> degrees(0, 359);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string bytes;
  int line = 0;
  char buffer[160];
  for (int s = 0; line < lines; ++s) {
    std::snprintf(buffer, sizeof(buffer), "%d,ST%d,,,,,1.%03d,,,,,,,-1\r\n", line++, s, s % 1000);
    bytes += buffer;
    for (int t = 0; t < 20 && line < lines; ++t) {
      const int d = degrees(random);
      const int m = minutes(random);
      const int k = kind(random);
      const int faces = k == 0 ? 1 : k == 1 ? 3 : 2;
      for (int f = 0; f < faces; ++f) {
        const int hz = (d + (f % 2) * 180) % 360;
        const int zi = f % 2 == 0 ? 88 : 271;
        if (k == 2 && f == 1)
          std::snprintf(buffer, sizeof(buffer), "%d,T%d_%d,,%d.%02d%02d,%d.%03d,,1.600,,,,,,,-2\r\n",
                        line++, s, t, zi, m, minutes(random), 100 + t, m);
        else
          std::snprintf(buffer, sizeof(buffer),
                        "%d,T%d_%d,%d.%02d%02d,%d.%02d%02d,%d.%03d,%d.%03d,1.600,,,,,,,-2\r\n",
                        line++, s, t, hz, m, minutes(random), zi, m, minutes(random), 100 + t, m,
                        99 + t, m);
        bytes += buffer;
      }
    }
  }
  *count = line;
  return bytes;
}

struct TJournal {
  fs::path path;
  int lines = 0;
  std::vector<std::string> firstOutputs;  // of its first run through TConversion
};

std::vector<std::string> Outputs(const fs::path& journal) {
  const fs::path dir = journal.parent_path();
  const std::string stem = journal.stem().string();
  return {ReadBytes(dir / ("_" + stem + ".tvx")), ReadBytes(dir / ("_" + stem + ".log.txt")),
          ReadBytes(dir / ("_" + stem + ".qa.csv"))};
}

int failures = 0;

// The figures of one journal's block of runs in one phase.
struct TBlock {
  int runs = 0;
  double seconds = 0;
  int differingRuns = 0;
  uint64_t engineBefore = 0, engineFirst = 0, engineEnd = 0;
  uint64_t engineMin = UINT64_MAX, engineMax = 0;  // after runs 2..n
  long rssBefore = 0, rssFirst = 0, rssSecond = 0, rssEnd = 0, rssMax = 0;
  long heapSecond = 0, heapEnd = 0, heapMax = 0;
};

// Runs `run` (one conversion of j) for `seconds`, at least three times, and
// checks every run against the first.
TBlock RunBlock(const char* phase, TJournal& j, double seconds, const std::function<bool()>& run) {
  TBlock b;
  b.engineBefore = EngineBytes();
  b.rssBefore = RssKib();
  const auto start = TClock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (b.runs < 3 || TClock::now() < end) {
    if (!run()) {
      ++failures;
      break;
    }
    ++b.runs;
    const std::vector<std::string> out = Outputs(j.path);
    const uint64_t engine = EngineBytes();
    const long rss = RssKib();
    if (j.firstOutputs.empty()) j.firstOutputs = out;
    if (out != j.firstOutputs) ++b.differingRuns;
    if (b.runs == 1) {
      b.engineFirst = engine;
      b.rssFirst = rss;
    } else {
      b.engineMin = std::min(b.engineMin, engine);
      b.engineMax = std::max(b.engineMax, engine);
    }
    const long heap = HeapKib();
    if (b.runs == 2) {
      b.rssSecond = rss;
      b.heapSecond = heap;
    }
    b.rssMax = std::max(b.rssMax, rss);
    b.heapMax = std::max(b.heapMax, heap);
    b.heapEnd = heap;
    b.engineEnd = engine;
    b.rssEnd = rss;
  }
  b.seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (b.differingRuns != 0) {
    std::fprintf(stderr, "%s: %d runs of %s wrote outputs that differ from its first run\n", phase,
                 b.differingRuns, j.path.filename().c_str());
    ++failures;
  }
  if (b.engineMin != b.engineFirst || b.engineMax != b.engineFirst) {
    std::fprintf(stderr, "%s: engine memory after the runs of %s went from %llu to %llu..%llu\n",
                 phase, j.path.filename().c_str(), static_cast<unsigned long long>(b.engineFirst),
                 static_cast<unsigned long long>(b.engineMin),
                 static_cast<unsigned long long>(b.engineMax));
    ++failures;
  }
  if (b.heapMax > b.heapSecond + HeapSlackKib(b.heapSecond)) {
    std::fprintf(stderr, "%s: heap in use grew over the runs of %s: %ld KiB after the second, "
                 "up to %ld KiB\n", phase, j.path.filename().c_str(), b.heapSecond, b.heapMax);
    ++failures;
  }
  return b;
}

void PrintHeader() {
  std::printf("%-11s %6s %6s %6s %5s | %-35s | %s\n", "phase", "lines", "runs", "s", "diff",
              "engine bytes: before   first    end", "resident KiB: before first second end max");
}

void PrintBlock(const char* phase, const TJournal& j, const TBlock& b) {
  std::printf("%-11s %6d %6d %6.0f %5d | %11llu %11llu %11llu | %8ld %7ld %7ld %7ld %7ld\n",
              phase, j.lines, b.runs, b.seconds, b.differingRuns,
              static_cast<unsigned long long>(b.engineBefore),
              static_cast<unsigned long long>(b.engineFirst),
              static_cast<unsigned long long>(b.engineEnd), b.rssBefore, b.rssFirst, b.rssSecond,
              b.rssEnd, b.rssMax);
  std::printf("%-11s %6s %6s %6s %5s   heap KiB in use: second %ld, end %ld, max %ld\n", "", "", "",
              "", "", b.heapSecond, b.heapEnd, b.heapMax);
  std::fflush(stdout);
}

// Dialogs that answer without a person; an error is a failure of the soak.
class TSoakDialogs : public TForm1Dialogs {
 public:
  QStringList OpenJournals(QWidget*) override { return {}; }
  QString SaveConverted(QWidget*) override { return {}; }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "window: %s\n", text.toUtf8().constData());
    failed = true;
  }
  void ShowSummary(QWidget*, const QString&, bool anyFailed) override {
    if (anyFailed) failed = true;
  }
  std::optional<TQaTolerances> EditTolerances(QWidget*, const TQaTolerances&) override {
    return std::nullopt;
  }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  std::string pattern = (fs::temp_directory_path() / "tvx2t_soak_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;

  std::vector<int> sizes = {200, 2000, 20000};
  if (argc > 2) sizes.clear();
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  std::vector<TJournal> journals;
  for (size_t i = 0; i < sizes.size(); ++i) {
    TJournal j;
    j.path = dir / ("soak" + std::to_string(sizes[i]) + ".tvx");
    std::ofstream(j.path, std::ios::binary) << Journal(sizes[i], 7 + i, &j.lines);
    journals.push_back(std::move(j));
  }
  const double share = seconds / 2 / static_cast<double>(journals.size());
  const uint64_t engineStart = EngineBytes();
  const long rssStart = RssKib();
  std::printf("soak: %.0f s, %.0f s per journal and phase; engine memory %llu bytes and resident "
              "memory %ld KiB at the start\n",
              seconds, share, static_cast<unsigned long long>(engineStart), rssStart);
  PrintHeader();

  // Phase 1: one conversion object, as tvx2t-cli uses it.
  {
    TConversion conversion;
    conversion.QaEnabled = true;
    conversion.Clock = [] { return std::string("00:00:00"); };
    for (TJournal& j : journals) {
      conversion.ChooseJournal(j.path.string());
      const TBlock b = RunBlock("TConversion", j, share, [&] {
        try {
          conversion.Run();
          return true;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "conversion: %s: %s\n", j.path.filename().c_str(), e.what());
          return false;
        }
      });
      PrintBlock("TConversion", j, b);
    }
  }

  // Phase 2: the window, its outputs compared with phase 1's first ones. Its
  // settings go to the scratch folder, not the user's.
  {
    int qtArgc = 1;
    char name[] = "tvx2t_soak";
    char* qtArgv[] = {name, nullptr};
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.string()));
    QApplication app(qtArgc, qtArgv);
    auto owned = std::make_unique<TSoakDialogs>();
    TSoakDialogs* dialogs = owned.get();
    auto form = std::make_unique<TForm1>(std::move(owned));
    form->Conversion().Clock = [] { return std::string("00:00:00"); };
    form->QaCheck->setChecked(true);
    form->show();
    for (TJournal& j : journals) {
      const TBlock b = RunBlock("window", j, share, [&] {
        form->ChooseJournals({QString::fromStdString(j.path.string())});
        QEventLoop loop;
        QObject::connect(form.get(), &TForm1::RunFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, form.get(), [&] { form->RzBitBtn3Click(); });
        loop.exec();
        const bool ok = !dialogs->failed;
        dialogs->failed = false;
        return ok;
      });
      PrintBlock("window", j, b);
    }
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("engine memory in use: %llu bytes at the start, %llu at the end; resident memory "
              "%ld KiB at the start, %ld KiB at the end\n",
              static_cast<unsigned long long>(engineStart),
              static_cast<unsigned long long>(EngineBytes()), rssStart, RssKib());
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
