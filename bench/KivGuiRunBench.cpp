// The window's run beside the command line's, on the same generated journal:
// the window converts on its worker thread, shows the run log and the station
// progress as it goes and, with --qa, the two-face report at the end; it
// should take about as long and as much memory as TConversion::Run called
// directly with the same report. Each run is a child process of its own, so
// its peak memory is its own; runs alternate (the machine is shared) and the
// best of each is kept. Usage: kiv_gui_run_bench [lines] [repeats] [--qa];
// defaults 50000, 3 and no report. Runs on Qt's offscreen platform.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

double CliSeconds(const std::filesystem::path& journal, bool qa) {
  const auto start = TClock::now();
  TConversion conversion;
  conversion.ChooseJournal(journal.string());
  conversion.QaEnabled = qa;
  conversion.Run();
  return std::chrono::duration<double>(TClock::now() - start).count();
}

double WindowSeconds(const std::filesystem::path& journal, bool qa) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "kiv_gui_run_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The check box keeps its state in the settings: not in the user's.
  QApplication::setOrganizationName(QStringLiteral("kiv_gui_run_bench"));
  QApplication::setApplicationName(QStringLiteral("kiv_gui_run_bench"));
  auto dialogs = std::make_unique<TSilentDialogs>();
  TSilentDialogs& answers = *dialogs;
  TForm1 form(std::move(dialogs));
  form.QaCheck->setChecked(qa);
  form.show();
  form.ChooseJournals({QString::fromStdString(journal.string())});
  QEventLoop loop;
  QObject::connect(&form, &TForm1::RunFinished, &loop, &QEventLoop::quit);
  const auto start = TClock::now();
  form.RzBitBtn3Click();
  // Ends once the run has ended and the report is on screen.
  loop.exec();
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (answers.failed) std::exit(1);
  return seconds;
}

struct TChildRun {
  double seconds = 0;
  double peakMb = 0;
};

// Runs `work` in a child process: its own measured seconds and the child's
// peak resident memory.
template <typename Work>
TChildRun InChild(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double seconds = work();
    (void)!::write(fds[1], &seconds, sizeof(seconds));
    std::_Exit(0);
  }
  ::close(fds[1]);
  TChildRun run;
  if (::read(fds[0], &run.seconds, sizeof(run.seconds)) != sizeof(run.seconds)) run.seconds = -1;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.seconds < 0) {
    std::fprintf(stderr, "a measured run failed\n");
    std::exit(1);
  }
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  UseConversionMemoryPolicy();  // as both programs run
  bool qa = false;
  int positional[2] = {50000, 3};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--qa") == 0) {
      qa = true;
    } else if (count < 2) {
      positional[count++] = std::max(1, std::atoi(argv[i]));
    }
  }
  const int lines = positional[0];
  const int repeats = positional[1];
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kiv_gui_run_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path journal = kivbench::MakeJournal(dir, lines);

  TChildRun cli{1e300, 1e300};
  TChildRun window{1e300, 1e300};
  for (int i = 0; i < repeats; ++i) {
    const TChildRun c = InChild([&] { return CliSeconds(journal, qa); });
    const TChildRun w = InChild([&] { return WindowSeconds(journal, qa); });
    cli = {std::min(cli.seconds, c.seconds), std::min(cli.peakMb, c.peakMb)};
    window = {std::min(window.seconds, w.seconds), std::min(window.peakMb, w.peakMb)};
  }
  const char* report = qa ? " with the report" : "";
  std::printf("%d lines%s: command line %.3f s, window %.3f s, window / command line %.2f\n", lines,
              report, cli.seconds, window.seconds, window.seconds / cli.seconds);
  std::printf("peak memory: command line %.1f MB, window %.1f MB, window / command line %.2f\n",
              cli.peakMb, window.peakMb, window.peakMb / cli.peakMb);
  std::filesystem::remove_all(dir);
  return 0;
}
