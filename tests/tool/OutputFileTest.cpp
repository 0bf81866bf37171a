// The output writer when the process dies in the middle of a write: killed
// outright (SIGKILL, as a crash or a power cut would leave it) or asked to
// stop (SIGINT, SIGTERM, SIGHUP). A child process is stopped by the fault
// hook inside a write call, so the moment is always the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "Conversion.h"
#include "OutputFile.h"
#include "ToolTestFiles.h"

namespace fs = std::filesystem;

namespace {

using tooltest::DataDir;
using tooltest::Names;
using tooltest::ReadBytes;
using tooltest::TStrings;
using tooltest::WriteBytes;

// The names in `folder` of the writer's temporary pattern for `output`.
TStrings TemporariesOf(const fs::path& folder, const std::string& output) {
  const std::regex pattern("\\." + std::regex_replace(output, std::regex("\\."), "\\.") +
                           "\\.[A-Za-z0-9]{6}");
  TStrings found;
  for (const std::string& name : Names(folder)) {
    if (std::regex_match(name, pattern)) found.push_back(name);
  }
  return found;
}

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_kill_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  fs::path path;
};

// A child process that runs `work` with a fault hook that stops it in the
// second write call into `stopIn` (writes are kept to 100 bytes, so the file
// is part written then). The parent waits until it stands there. The child
// never returns into the test program; it is killed when the test ends.
class TStoppedWriter {
 public:
  TStoppedWriter(const std::string& stopIn, const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int ready = fds[1];
      int writes = 0;
      SetOutputFaultHook([&](TOutputCall call, const std::string& file, size_t& count) {
        count = std::min<size_t>(count, 100);
        if (call == TOutputCall::Write && file == stopIn && ++writes == 2) {
          (void)!::write(ready, "s", 1);
          for (;;) ::pause();
        }
        return 0;
      });
      work();
      ::_exit(1);  // it never stopped: the parent reads the end of the pipe
    }
    ::close(fds[1]);
    char byte = 0;
    stopped_ = pid_ > 0 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
  }
  ~TStoppedWriter() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  TStoppedWriter(const TStoppedWriter&) = delete;
  TStoppedWriter& operator=(const TStoppedWriter&) = delete;

  bool Stopped() const { return stopped_; }
  void Signal(int signo) const { ::kill(pid_, signo); }
  // The raw wait status.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
  bool waited_ = false;
};

// The qa sample's outputs in the order a run writes them.
const char* const kOutputs[] = {"_qa.tvx", "_qa.log.txt", "_qa.qa.csv"};
const char* const kExpected[] = {"qa.expected.tvx", "qa.expected.log.txt", "qa.expected.qa.csv"};

std::string OldBytes(int output) {
  return "old output " + std::to_string(output) + "\r\n";
}

void PlantOldOutputs(const fs::path& folder) {
  for (int i = 0; i < 3; ++i) WriteBytes(folder / kOutputs[i], OldBytes(i));
}

int Convert(const fs::path& journal) {
  TConversion conversion;
  conversion.Clock = [] { return std::string("12:34:56"); };
  conversion.QaEnabled = true;
  conversion.ChooseJournal(journal.string());
  try {
    conversion.Run();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return 1;
  }
  return 0;
}

// Outputs before `firstOld` hold the new contents, the others the old ones:
// each whole, none short.
void ExpectOutputs(const fs::path& folder, int firstOld) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadBytes(folder / kOutputs[i]),
              i < firstOld ? ReadBytes(DataDir() + kExpected[i]) : OldBytes(i))
        << kOutputs[i];
  }
}

// A run killed while it writes the log leaves the converted journal new and
// the log and the report old, plus the log's temporary file. A run of the
// same journal at the same time (the killed one still alive) converts and
// leaves that file alone; once its writer is dead, the next run removes it,
// with the leftover of an earlier kill, and nothing else.
TEST(OutputFileKill, AKilledRunLeavesWholeOutputsAndTheNextRunRemovesItsFile) {
  TScratchDir dir;
  fs::copy_file(DataDir() + "qa.tvx", dir.path / "qa.tvx");
  PlantOldOutputs(dir.path);
  const fs::path log = dir.path / "_qa.log.txt";
  const std::string stale = "._qa.log.txt.Ab3dE9";
  // Near misses of the pattern, which belong to someone else.
  const TStrings others = {"._qa.log.txt.Ab3dE", "._qa.log.txt.Ab3dE9x", "._qa.log.txt.Ab-dE9",
                           ".qa.log.txt.Ab3dE9", "_qa.log.txt.Ab3dE9",   "._qa.txt.Ab3dE9"};
  auto plantLeftovers = [&] {
    WriteBytes(dir.path / stale, "left by a killed run");
    for (const std::string& name : others) WriteBytes(dir.path / name, "not ours");
  };
  TStrings othersAndOutputs = others;
  othersAndOutputs.insert(othersAndOutputs.end(),
                          {"_qa.log.txt", "_qa.qa.csv", "_qa.tvx", "qa.tvx"});
  std::sort(othersAndOutputs.begin(), othersAndOutputs.end());
  plantLeftovers();

  TStoppedWriter killed(log.string(), [&] { Convert(dir.path / "qa.tvx"); });
  ASSERT_TRUE(killed.Stopped());
  const TStrings live = TemporariesOf(dir.path, "_qa.log.txt");
  ASSERT_EQ(live.size(), 1u) << "the stale file stays, or the writer has none";
  EXPECT_NE(live[0], stale);
  EXPECT_GT(fs::file_size(dir.path / live[0]), 0u);
  ExpectOutputs(dir.path, 1);

  // Another run while the first one is alive.
  plantLeftovers();
  PlantOldOutputs(dir.path);
  ASSERT_EQ(Convert(dir.path / "qa.tvx"), 0);
  ExpectOutputs(dir.path, 3);
  EXPECT_EQ(TemporariesOf(dir.path, "_qa.log.txt"), live) << "a live writer's file was removed";

  killed.Signal(SIGKILL);
  const int status = killed.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(TemporariesOf(dir.path, "_qa.log.txt"), live);

  plantLeftovers();
  PlantOldOutputs(dir.path);
  ASSERT_EQ(Convert(dir.path / "qa.tvx"), 0);
  ExpectOutputs(dir.path, 3);
  EXPECT_EQ(Names(dir.path), othersAndOutputs);
}

// SIGINT, SIGTERM and SIGHUP in the middle of a write: the temporary file
// goes, the output stays as it was, the exit status is 128 + the signal. A
// signal ignored before the handlers are installed stays ignored.
TEST(OutputFileKill, ASignalRemovesTheTemporaryFileAndEndsWith128PlusItsNumber) {
  struct TCase {
    int ignored;  // ignored before installing; 0: none
    int signo;
    int status;
  };
  const TCase cases[] = {
      {0, SIGINT, 130}, {0, SIGTERM, 143}, {0, SIGHUP, 129}, {SIGHUP, SIGHUP, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signo) + (c.ignored ? " ignored" : ""));
    TScratchDir dir;
    const fs::path out = dir.path / "out.txt";
    WriteBytes(out, "old\r\n");
    const std::vector<std::string> lines(1000, "a line of the output");
    TStoppedWriter writer(out.string(), [&] {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, s == c.ignored ? SIG_IGN : SIG_DFL);
      InstallOutputSignalCleanup();
      WriteTextLinesAtomically(out.string(), lines);
    });
    ASSERT_TRUE(writer.Stopped());
    ASSERT_EQ(TemporariesOf(dir.path, "out.txt").size(), 1u);
    writer.Signal(c.signo);
    // An ignored signal changes nothing; SIGTERM then shows the writer was
    // still there with its handler.
    if (c.status < 0) writer.Signal(SIGTERM);
    const int status = writer.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status < 0 ? 143 : c.status);
    EXPECT_EQ(Names(dir.path), TStrings{"out.txt"});
    EXPECT_EQ(ReadBytes(out), "old\r\n");
  }
}

}  // namespace
