// The window's run beside the command line's, on the same generated journal
// in the same process: the window converts on its worker thread and shows
// the run log and the station progress as it goes, and should take about as
// long as TConversion::Run called directly. Runs alternate (the machine is
// shared); the best of each is kept. Usage: kiv_gui_run_bench [lines]
// [repeats]; defaults 50000 and 3. Runs on Qt's offscreen platform.
#include <QApplication>
#include <QEventLoop>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <time.h>

#include "Conversion.h"
#include "KivBenchJournal.h"
#include "Unit1.h"

namespace {

using TClock = std::chrono::steady_clock;

// Nothing to ask and nothing to show: the bench measures the run alone.
class TSilentDialogs : public TForm1Dialogs {
 public:
  QStringList OpenJournals(QWidget*) override { return {}; }
  QString SaveConverted(QWidget*) override { return {}; }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "window error: %s\n", qPrintable(text));
    failed = true;
  }
  void ShowSummary(QWidget*, const QString&, bool anyFailed) override { failed |= anyFailed; }
  std::optional<TQaTolerances> EditTolerances(QWidget*, const TQaTolerances&) override {
    return std::nullopt;
  }
  bool failed = false;
};

// Processor time of the whole process, all threads: on a shared machine it
// shows what the window's run costs beside the command line's even when wall
// times are stretched by other work.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double CliSeconds(const std::filesystem::path& journal) {
  const auto start = TClock::now();
  TConversion conversion;
  conversion.ChooseJournal(journal.string());
  conversion.Run();
  return std::chrono::duration<double>(TClock::now() - start).count();
}

double WindowSeconds(const std::filesystem::path& journal) {
  auto dialogs = std::make_unique<TSilentDialogs>();
  TSilentDialogs& answers = *dialogs;
  TForm1 form(std::move(dialogs));
  form.show();
  form.ChooseJournals({QString::fromStdString(journal.string())});
  QEventLoop loop;
  QObject::connect(&form, &TForm1::RunFinished, &loop, &QEventLoop::quit);
  const auto start = TClock::now();
  form.RzBitBtn3Click();
  loop.exec();
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (answers.failed) std::exit(1);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  UseConversionMemoryPolicy();  // as both programs run
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kiv_gui_run_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path journal = kivbench::MakeJournal(dir, lines);

  double cli = 1e300;
  double window = 1e300;
  double cliCpu = 1e300;
  double windowCpu = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const double cpu0 = CpuSeconds();
    cli = std::min(cli, CliSeconds(journal));
    const double cpu1 = CpuSeconds();
    window = std::min(window, WindowSeconds(journal));
    const double cpu2 = CpuSeconds();
    cliCpu = std::min(cliCpu, cpu1 - cpu0);
    windowCpu = std::min(windowCpu, cpu2 - cpu1);
  }
  std::printf("%d lines: command line %.3f s, window %.3f s, window / command line %.2f\n",
              lines, cli, window, window / cli);
  std::printf("processor time: command line %.3f s, window %.3f s, window / command line %.2f\n",
              cliCpu, windowCpu, windowCpu / cliCpu);
  std::filesystem::remove_all(dir);
  return 0;
}
