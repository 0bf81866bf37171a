// Soak run (manual, not part of CI; scripts/soak.sh builds and runs it):
// generated journals of varied sizes converted again and again in one
// process, first through one TConversion, then through the window (TForm1 on
// Qt's offscreen platform, its runs on the worker thread as a person's
// would go). After the first round of each journal:
//  - its three outputs must be byte-identical to the first round's;
//  - the engine memory in use after converting it must be the level seen
//    after its first repeat (GCD keeps the last run's rows, so the level is
//    per journal), and the process's resident memory must not keep growing.
// Prints the figures; exit status 1 on any difference.
//
//   tvx2t_soak [SECONDS]     (default 120; half for each phase)
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Resident set size in KiB.
long RssKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// A journal of `stations` stations with `targets` targets each: most seen in
// both faces, some once, some three times, some with a reading missing.
std::string Journal(int stations, int targets, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> minutes(0, 59);
  std::uniform_int_distribution<int> degrees(0, 359);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string bytes;
  int line = 0;
  char buffer[160];
  for (int s = 0; s < stations; ++s) {
    std::snprintf(buffer, sizeof(buffer), "%d,ST%d,,,,,1.%03d,,,,,,,-1\r\n", line++, s, s % 1000);
    bytes += buffer;
    for (int t = 0; t < targets; ++t) {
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
  return bytes;
}

struct TJournal {
  fs::path path;
  std::vector<std::string> firstOutputs;  // empty until the first round
  std::optional<uint64_t> level;          // engine bytes after its first repeat
  int runs = 0;
};

std::vector<std::string> Outputs(const fs::path& journal) {
  const fs::path dir = journal.parent_path();
  const std::string stem = journal.stem().string();
  return {ReadBytes(dir / ("_" + stem + ".tvx")), ReadBytes(dir / ("_" + stem + ".log.txt")),
          ReadBytes(dir / ("_" + stem + ".qa.csv"))};
}

int failures = 0;

void Check(TJournal& j, const char* phase) {
  ++j.runs;
  const std::vector<std::string> out = Outputs(j.path);
  if (j.firstOutputs.empty()) {
    j.firstOutputs = out;
    return;
  }
  if (out != j.firstOutputs) {
    std::fprintf(stderr, "%s: outputs of %s differ from the first run\n", phase,
                 j.path.filename().c_str());
    ++failures;
  }
  const uint64_t bytes = TKivMemoryManager::Instance().BytesInUse();
  if (!j.level) {
    j.level = bytes;
  } else if (bytes != *j.level) {
    std::fprintf(stderr, "%s: engine memory after %s is %llu bytes, was %llu\n", phase,
                 j.path.filename().c_str(), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(*j.level));
    ++failures;
  }
}

// Dialogs that answer without a person; an error is a failure of the soak.
class TSoakDialogs : public TForm1Dialogs {
 public:
  QStringList OpenJournals(QWidget*) override { return {}; }
  QString SaveConverted(QWidget*) override { return {}; }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "window: %s\n", text.toUtf8().constData());
    ++failures;
  }
  void ShowSummary(QWidget*, const QString&, bool anyFailed) override {
    if (anyFailed) ++failures;
  }
  std::optional<TQaTolerances> EditTolerances(QWidget*, const TQaTolerances&) override {
    return std::nullopt;
  }
};

struct TPhaseFigures {
  int runs = 0;
  long rssAfterFirstRound = 0;
  long rssEnd = 0;
};

void Report(const char* phase, const TPhaseFigures& f, double seconds) {
  std::printf("%s: %d runs in %.0f s; resident memory %ld KiB after the first round, %ld KiB at "
              "the end (%+ld KiB)\n",
              phase, f.runs, seconds, f.rssAfterFirstRound, f.rssEnd,
              f.rssEnd - f.rssAfterFirstRound);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  std::string pattern = (fs::temp_directory_path() / "tvx2t_soak_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;

  // Sizes from a handful of lines to a few thousand.
  const int sizes[][2] = {{1, 3}, {2, 20}, {5, 40}, {3, 200}, {10, 150}};
  std::vector<TJournal> journals;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    TJournal j;
    j.path = dir / ("soak" + std::to_string(i) + ".tvx");
    std::ofstream(j.path, std::ios::binary) << Journal(sizes[i][0], sizes[i][1], 7 + i);
    journals.push_back(std::move(j));
  }
  const uint64_t engineStart = TKivMemoryManager::Instance().BytesInUse();
  const long rssStart = RssKib();

  // Phase 1: one conversion object, as tvx2t-cli uses it.
  TPhaseFigures direct;
  {
    TConversion conversion;
    conversion.QaEnabled = true;
    conversion.Clock = [] { return std::string("00:00:00"); };
    const auto end = TClock::now() + std::chrono::duration<double>(seconds / 2);
    for (int round = 0; TClock::now() < end || round < 3; ++round) {
      for (TJournal& j : journals) {
        conversion.ChooseJournal(j.path.string());
        try {
          conversion.Run();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "conversion: %s: %s\n", j.path.filename().c_str(), e.what());
          ++failures;
        }
        Check(j, "conversion");
        ++direct.runs;
      }
      if (round == 1) direct.rssAfterFirstRound = RssKib();
    }
    direct.rssEnd = RssKib();
  }
  Report("TConversion", direct, seconds / 2);

  // Phase 2: the window. Its outputs are compared with phase 1's first ones;
  // the memory levels start over (the window's own conversion holds the
  // queries now). Its settings go to the scratch folder, not the user's.
  for (TJournal& j : journals) j.level.reset();
  TPhaseFigures window;
  {
    int qtArgc = 1;
    char name[] = "tvx2t_soak";
    char* qtArgv[] = {name, nullptr};
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.string()));
    QApplication app(qtArgc, qtArgv);
    auto form = std::make_unique<TForm1>(std::make_unique<TSoakDialogs>());
    form->Conversion().Clock = [] { return std::string("00:00:00"); };
    form->QaCheck->setChecked(true);
    form->show();
    const auto end = TClock::now() + std::chrono::duration<double>(seconds / 2);
    for (int round = 0; TClock::now() < end || round < 3; ++round) {
      for (TJournal& j : journals) {
        form->ChooseJournals({QString::fromStdString(j.path.string())});
        QEventLoop loop;
        QObject::connect(form.get(), &TForm1::RunFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, form.get(), [&] { form->RzBitBtn3Click(); });
        loop.exec();
        Check(j, "window");
        ++window.runs;
      }
      if (round == 1) window.rssAfterFirstRound = RssKib();
    }
    window.rssEnd = RssKib();
  }
  Report("window", window, seconds / 2);

  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("engine memory in use: %llu bytes at the start, %llu at the end; resident memory "
              "%ld KiB at the start\n",
              static_cast<unsigned long long>(engineStart),
              static_cast<unsigned long long>(TKivMemoryManager::Instance().BytesInUse()),
              rssStart);
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
