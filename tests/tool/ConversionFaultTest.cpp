// The conversion when the world fails it: every system call of the output
// path failing in turn, a full file system, a folder that disappears during
// the run, a journal that grows while it is read, and the engine running out
// of memory at every allocation of a run or under a sweep of limits. After
// every failure the outputs that were there stay as they were (those written
// before the failing one are complete), no temporary file is left, the
// message names the file and the system's reason, and the next run converts.
//
// KIV_OOM_STRIDE=1 in the environment fails every allocation of the run in
// turn (the default steps through them with a stride that keeps the test to
// seconds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Conversion.h"
#include "ToolTestFiles.h"
#include "base/KivMemoryManager.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"

namespace fs = std::filesystem;

namespace {

using tooltest::DataDir;
using tooltest::Names;
using tooltest::ReadBytes;
using tooltest::TStrings;
using tooltest::WriteBytes;

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_fault_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TScratchDir() {
    SetOutputFaultHook(nullptr);
    for (const std::string& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  fs::path path;
  TStrings mounts;
};

// The qa sample with its three outputs: the converted journal, the log and
// the report, in the order the run writes them.
const char* const kOutputs[] = {"_qa.tvx", "_qa.log.txt", "_qa.qa.csv"};
const char* const kExpected[] = {"qa.expected.tvx", "qa.expected.log.txt", "qa.expected.qa.csv"};

std::string OldBytes(int output) {
  return "old output " + std::to_string(output) + "\r\n";
}

// The journal and an old version of each output in `folder`.
void PlantJournalAndOldOutputs(const fs::path& folder) {
  fs::copy_file(DataDir() + "qa.tvx", folder / "qa.tvx", fs::copy_options::overwrite_existing);
  for (int i = 0; i < 3; ++i) WriteBytes(folder / kOutputs[i], OldBytes(i));
}

struct TRunResult {
  int32_t native = 0;
  std::string message;
  size_t logLines = 0;
};

TRunResult Convert(const fs::path& journal, const std::function<void(TConversion&)>& prepare = {}) {
  TConversion conversion;
  conversion.Clock = [] { return std::string("12:34:56"); };
  conversion.QaEnabled = true;
  conversion.ChooseJournal(journal.string());
  if (prepare) prepare(conversion);
  TRunResult r;
  r.native = KivStatementErrorOf([&] { conversion.Run(); }, r.message);
  r.logLines = conversion.LOG.size();
  return r;
}

// Outputs before `firstOld` hold the new, complete contents; that one and
// those after it are untouched; nothing else is in the folder.
void ExpectOutputs(const fs::path& folder, int firstOld) {
  for (int i = 0; i < 3; ++i) {
    const std::string want = i < firstOld ? ReadBytes(DataDir() + kExpected[i]) : OldBytes(i);
    EXPECT_EQ(ReadBytes(folder / kOutputs[i]), want) << kOutputs[i];
  }
  EXPECT_EQ(Names(folder), (TStrings{"_qa.log.txt", "_qa.qa.csv", "_qa.tvx", "qa.tvx"}))
      << "a temporary file was left behind";
}

// --- the output path ------------------------------------------------------------

struct TCallRecord {
  TOutputCall call;
  std::string file;
};

TEST(ConversionDiskFaults, EachSystemCallOfTheOutputPathMayFail) {
  TScratchDir dir;
  PlantJournalAndOldOutputs(dir.path);
  // Writes of at most 100 bytes, so that each output takes several write
  // calls, the short-write loop included.
  std::vector<TCallRecord> calls;
  SetOutputFaultHook([&](TOutputCall call, const std::string& file, size_t& count) {
    calls.push_back({call, file});
    count = std::min<size_t>(count, 100);
    return 0;
  });
  ASSERT_EQ(Convert(dir.path / "qa.tvx").native, 0);
  ExpectOutputs(dir.path, 3);
  ASSERT_GT(calls.size(), 15u);
  // Per output: the bytes reach the disk before the rename, and the rename
  // itself after it.
  std::string order;
  for (const TCallRecord& c : calls) order += "cwsxrf"[static_cast<int>(c.call)];
  const std::string outputOrder = "cw+sxrf";
  EXPECT_TRUE(std::regex_match(order, std::regex("(" + outputOrder + "){3}"))) << order;

  for (size_t k = 0; k < calls.size(); ++k) {
    const TCallRecord fault = calls[k];
    SCOPED_TRACE("system call " + std::to_string(k) + " of " + std::to_string(calls.size()));
    PlantJournalAndOldOutputs(dir.path);
    const int error = fault.call == TOutputCall::Close || fault.call == TOutputCall::Sync ||
                              fault.call == TOutputCall::SyncFolder
                          ? EIO
                          : ENOSPC;
    size_t seen = 0;
    SetOutputFaultHook([&](TOutputCall, const std::string&, size_t& count) {
      count = std::min<size_t>(count, 100);
      return seen++ == k ? error : 0;
    });
    const TRunResult r = Convert(dir.path / "qa.tvx");
    SetOutputFaultHook(nullptr);
    const int32_t native = fault.call == TOutputCall::Create   ? 30968
                           : fault.call == TOutputCall::Rename ? 30970
                                                               : 30969;
    EXPECT_EQ(r.native, native) << r.message;
    EXPECT_NE(r.message.find("'" + fault.file + "'"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(std::strerror(error)), std::string::npos) << r.message;
    EXPECT_EQ(r.logLines, 6u) << "lines 6 and 7 follow the writing";
    const int failing = static_cast<int>(
        std::find_if(std::begin(kOutputs), std::end(kOutputs),
                     [&](const char* o) { return fault.file == (dir.path / o).string(); }) -
        std::begin(kOutputs));
    ASSERT_LT(failing, 3) << fault.file;
    // A folder that cannot be synced is reported after the rename: the new
    // file is in place, the outputs after it are not written.
    ExpectOutputs(dir.path, fault.call == TOutputCall::SyncFolder ? failing + 1 : failing);
  }
  PlantJournalAndOldOutputs(dir.path);
  ASSERT_EQ(Convert(dir.path / "qa.tvx").native, 0);
  ExpectOutputs(dir.path, 3);
}

// An output of several buffers' worth, with a line longer than the buffer,
// from either kind of list: the bytes arrive whole and in order through
// writes the hook keeps short, and a write failing at the first, a middle or
// the last call leaves the old file and no temporary one.
TEST(ConversionDiskFaults, AnOutputOfManyBuffersGoesOutWholeOrNotAtAll) {
  TScratchDir dir;
  const fs::path out = dir.path / "big.txt";
  TTextLines lines;
  TStrings vector;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = i == 7000 ? std::string(150000, 'b') : "line " + std::to_string(i);
    lines.push_back(line);
    vector.push_back(line);
    expected += line + "\r\n";
  }
  size_t writes = 0;
  SetOutputFaultHook([&](TOutputCall call, const std::string&, size_t& count) {
    if (call == TOutputCall::Write) ++writes;
    count = std::min<size_t>(count, 4093);
    return 0;
  });
  WriteTextLinesAtomically(out.string(), lines);
  EXPECT_EQ(ReadBytes(out), expected);
  const size_t perFile = writes;
  ASSERT_GT(perFile, expected.size() / 4093);
  WriteBytes(out, "old\r\n");
  writes = 0;
  WriteTextLinesAtomically(out.string(), vector);
  EXPECT_EQ(ReadBytes(out), expected);
  EXPECT_EQ(writes, perFile);

  for (const size_t k : {size_t{1}, perFile / 2, perFile}) {
    SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(perFile));
    WriteBytes(out, "old\r\n");
    size_t seen = 0;
    SetOutputFaultHook([&](TOutputCall call, const std::string&, size_t& count) {
      count = std::min<size_t>(count, 4093);
      return call == TOutputCall::Write && ++seen == k ? ENOSPC : 0;
    });
    EXPECT_EQ(KivNativeErrorOf([&] { WriteTextLinesAtomically(out.string(), lines); }), 30969);
    EXPECT_EQ(ReadBytes(out), "old\r\n");
    EXPECT_EQ(Names(dir.path), TStrings{"big.txt"});
  }
  SetOutputFaultHook(nullptr);
}

// A journal of `targets` two-face pairs: outputs of a few hundred bytes per
// target.
std::string LongJournal(int targets) {
  std::string bytes = "0,ST1,,,,,1.550,,,,,,,-1\r\n";
  for (int t = 0; t < targets; ++t) {
    const std::string name = "P" + std::to_string(t);
    bytes += "1," + name + ",10.0000,89.5959,105.321,105.287,1.600,,,,,,,-2\r\n";
    bytes += "2," + name + ",190.0010,270.0001,105.287,105.321,1.600,,,,,,,-2\r\n";
  }
  return bytes;
}

// A real full file system, where one can be mounted (root, or a container
// that allows it): the write runs out of room part way.
TEST(ConversionDiskFaults, AFileSystemThatFillsUpDuringTheWrite) {
  TScratchDir dir;
  const fs::path mnt = dir.path / "small";
  fs::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  dir.mounts.push_back(mnt.string());
  WriteBytes(mnt / "long.tvx", LongJournal(300));
  WriteBytes(mnt / "_long.tvx", "old journal\r\n");
  WriteBytes(mnt / "_long.log.txt", "old log\r\n");
  const std::string journalBytes = ReadBytes(mnt / "long.tvx");
  ASSERT_GT(journalBytes.size(), 20000u);
  // Of the 32 pages, the journal takes 9 and the old outputs 2; the filler
  // leaves one, less than the converted journal needs.
  WriteBytes(mnt / "filler", std::string(20 * 4096, 'f'));

  TConversion conversion;
  conversion.Clock = [] { return std::string("12:34:56"); };
  conversion.ChooseJournal((mnt / "long.tvx").string());
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }, &message), 30969);
  EXPECT_EQ(message, "Cannot write the file '" + (mnt / "_long.tvx").string() +
                         "': No space left on device - Native error: 30969");
  EXPECT_EQ(ReadBytes(mnt / "_long.tvx"), "old journal\r\n");
  EXPECT_EQ(ReadBytes(mnt / "_long.log.txt"), "old log\r\n");
  EXPECT_EQ(Names(mnt), (TStrings{"_long.log.txt", "_long.tvx", "filler", "long.tvx"}));

  // With room again the same conversion object converts.
  fs::remove(mnt / "filler");
  EXPECT_EQ(KivNativeErrorOf([&] { conversion.Run(); }, &message), 0) << message;
  const std::string converted = ReadBytes(mnt / "_long.tvx");
  EXPECT_EQ(std::count(converted.begin(), converted.end(), '\n'), 301);
}

TEST(ConversionDiskFaults, AFolderThatDisappearsDuringTheRun) {
  TScratchDir dir;
  const fs::path folder = dir.path / "job";
  fs::create_directory(folder);
  PlantJournalAndOldOutputs(folder);
  // The journal has been read when the stations are reduced; then its folder
  // goes away: moved (its files live on elsewhere) or removed.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    if (!fs::exists(folder)) {
      fs::create_directory(folder);
      PlantJournalAndOldOutputs(folder);
    }
    const fs::path moved = dir.path / "moved";
    const TRunResult r = Convert(folder / "qa.tvx", [&](TConversion& c) {
      c.OnStationProgress = [&](int station, int) {
        if (station != 1) return;
        if (removed)
          fs::remove_all(folder);
        else
          fs::rename(folder, moved);
      };
    });
    EXPECT_EQ(r.native, 30968);
    EXPECT_EQ(r.message, "Cannot create the file '" + (folder / "_qa.tvx").string() +
                             "': no new file can be created in the folder '" + folder.string() +
                             "/': No such file or directory - Native error: 30968");
    EXPECT_FALSE(fs::exists(folder)) << "the run made the folder again";
    if (!removed) {
      ExpectOutputs(moved, 0);
      fs::remove_all(moved);
    }
  }
}

// The journal is read to its end, not to the size it had when it was
// opened: a journal still being written (here a pipe fed in pieces)
// converts whole.
TEST(ConversionDiskFaults, AJournalThatGrowsWhileItIsRead) {
  TScratchDir dir;
  const fs::path fifo = dir.path / "qa.tvx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = ReadBytes(DataDir() + "qa.tvx");
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
      const size_t n = std::min<size_t>(37, bytes.size() - done);
      if (::write(fd, bytes.data() + done, n) != static_cast<ssize_t>(n)) break;
      done += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });
  const TRunResult r = Convert(fifo);
  writer.join();
  ASSERT_EQ(r.native, 0) << r.message;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadBytes(dir.path / kOutputs[i]), ReadBytes(DataDir() + kExpected[i]));
}

// --- journals the fuzzer found ---------------------------------------------------

// A zero byte inside a kept line: the table kept the line only up to it, so
// a reduced line lost its later fields, the kind included, silently. A
// skipped line (a comment) may hold one.
TEST(ConversionFuzzFindings, AZeroByteInAKeptLineIsRefusedBeforeAnyOutput) {
  const std::string station = "0,ST,,,,,1.5,,,,,,,-1\r\n";
  const std::string second = "2,P,190.0010,270.0001,105.287,105.321,1.6,,,,,,,-2\r\n";
  struct TCase {
    std::string journal;
    int line;
    int field;
  };
  const TCase cases[] = {
      {station + std::string("1,P,10.0000,89.5959,105.321,105.287,1.") + std::string(2, '\0') +
           "600,,,,,,,-2\r\n" + second,
       2, 7},
      {station + "1,P" + std::string(1, '\0') + "Q,10.0000,89.5959,1,1,,,,,,,,-2\r\n", 2, 2},
      {station + "1,P,10.0000,89.5959,1,1,,,,,,,,-" + std::string(1, '\0') + "2\r\n", 2, 14},
  };
  for (const TCase& c : cases) {
    TScratchDir dir;
    WriteBytes(dir.path / "z.tvx", c.journal);
    const TRunResult r = Convert(dir.path / "z.tvx");
    EXPECT_EQ(r.native, 30973) << r.message;
    EXPECT_EQ(r.message, "Journal line " + std::to_string(c.line) + ", field " +
                             std::to_string(c.field) +
                             " holds a zero byte, which a text journal cannot hold - Native "
                             "error: 30973");
    EXPECT_EQ(Names(dir.path), TStrings{"z.tvx"});
  }
  TScratchDir dir;
  WriteBytes(dir.path / "z.tvx", station + ";" + std::string(1, '\0') + "\r\n" + second);
  EXPECT_EQ(Convert(dir.path / "z.tvx").native, 0);
}

// --- out of memory ------------------------------------------------------------

uint64_t Stride(uint64_t count, uint64_t runs) {
  if (const char* s = std::getenv("KIV_OOM_STRIDE")) return std::max<uint64_t>(1, std::atoll(s));
  return std::max<uint64_t>(1, count / runs);
}

class ConversionOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    PlantJournalAndOldOutputs(dir_.path);
    // A first run creates what lives for the process (GCD, its pages) and
    // the outputs; what it leaves in use is the level every later run must
    // come back to.
    ASSERT_EQ(Convert(Journal()).native, 0);
    baseline_ = TKivMemoryManager::Instance().BytesInUse();
    PlantJournalAndOldOutputs(dir_.path);
  }
  void TearDown() override {
    TKivMemoryManager::Instance().FailAllocation(0);
    TKivMemoryManager::Instance().SetLimit(0);
  }
  fs::path Journal() const { return dir_.path / "qa.tvx"; }

  // After a failed run: no output touched, no file left, engine memory back
  // to its level, GCD answers a statement, and the next run converts.
  // (GCD keeps the rows a failed run inserted until the next run deletes
  // them, so the level is checked after that run.)
  void ExpectRecovered() {
    ExpectOutputs(dir_.path, 0);
    {
      // Gone before memory is counted: a query keeps its parsed statements.
      TKivQuery q;
      q.SetDatabaseName("MEMORY");
      q.SetInMemory(true);
      q.SQL().SetText("select sor from gcd where kod = 0");
      EXPECT_EQ(KivNativeErrorOf([&] { q.Open(); }), 0);
      q.Close();
    }
    ASSERT_EQ(Convert(Journal()).native, 0);
    ExpectOutputs(dir_.path, 3);
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), baseline_)
        << "engine memory kept by the failed run";
    PlantJournalAndOldOutputs(dir_.path);
  }

  TScratchDir dir_;
  uint64_t baseline_ = 0;
};

TEST_F(ConversionOutOfMemory, EveryFailedAllocationEndsTheRunCleanly) {
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  const uint64_t before = memory.AllocationCount();
  ASSERT_EQ(Convert(Journal()).native, 0);
  const uint64_t needed = memory.AllocationCount() - before;
  ASSERT_GT(needed, 100u);
  PlantJournalAndOldOutputs(dir_.path);

  const uint64_t stride = Stride(needed, 120);
  for (uint64_t n = 1; n <= needed; n += stride) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(needed));
    const uint64_t injected = memory.InjectedFailures();
    const TRunResult r = Convert(Journal(), [&](TConversion&) { memory.FailAllocation(n); });
    memory.FailAllocation(0);
    ASSERT_EQ(memory.InjectedFailures(), injected + 1) << "the armed allocation never came";
    if (r.native == 0) {
      // An allocation for an optional step may fail without harm: the run
      // then wrote what it should.
      ExpectOutputs(dir_.path, 3);
      PlantJournalAndOldOutputs(dir_.path);
      continue;
    }
    EXPECT_TRUE(KivIsOutOfMemory(r.native, r.message)) << r.native << " " << r.message;
    ExpectRecovered();
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

TEST_F(ConversionOutOfMemory, ALimitSweepFailsCleanlyUntilTheRunFits) {
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  int failed = 0;
  bool fitted = false;
  for (uint64_t room = 64; room < (uint64_t{256} << 20) && !fitted; room = room * 3 / 2) {
    SCOPED_TRACE("room " + std::to_string(room));
    const TRunResult r =
        Convert(Journal(), [&](TConversion&) { memory.SetLimit(memory.BytesInUse() + room); });
    memory.SetLimit(0);
    if (r.native == 0) {
      fitted = true;
      ExpectOutputs(dir_.path, 3);
      PlantJournalAndOldOutputs(dir_.path);
      continue;
    }
    ++failed;
    EXPECT_TRUE(KivIsOutOfMemory(r.native, r.message)) << r.native << " " << r.message;
    EXPECT_NE(r.native, 30015) << "no allocation failed by injection";
    ExpectRecovered();
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  EXPECT_TRUE(fitted);
  EXPECT_GT(failed, 3) << "the sweep never ran short of memory";
}

// --- the C++ allocator ------------------------------------------------------------

// The first output that still holds its old bytes when those before it hold
// their new, complete ones and those after it their old ones; -1 when the
// outputs are in no such state (a half-written file, or new after old).
int FirstOldOutput(const fs::path& folder) {
  for (int k = 0; k <= 3; ++k) {
    bool match = true;
    for (int i = 0; i < 3 && match; ++i)
      match = ReadBytes(folder / kOutputs[i]) ==
              (i < k ? ReadBytes(DataDir() + kExpected[i]) : OldBytes(i));
    if (match) return k;
  }
  return -1;
}

// Every operator new of a run failing in turn (the run's strings, lists,
// statements, cursors and output buffers come from it): the run ends with
// an out-of-memory error (the engine's, or std::bad_alloc as the caller sees
// it) or, where an optional step absorbs it, converts whole; no output is
// half written, no temporary file is left, engine memory comes back to its
// level and the next run converts. A leak shows as the sanitizer's report
// when the program ends.
TEST_F(ConversionOutOfMemory, EveryFailedOperatorNewEndsTheRunCleanly) {
  uint64_t calls = 0;  // of the last run, from the start of Run()
  const auto run = [&](uint64_t n, bool persistent, std::string& message) {
    TConversion conversion;
    conversion.Clock = [] { return std::string("12:34:56"); };
    conversion.QaEnabled = true;
    conversion.ChooseJournal(Journal().string());
    bool badAlloc = false;
    int32_t native = 0;
    const uint64_t before = KivThreadGlobalNewCalls();
    KivFailGlobalNew(n, persistent);
    try {
      conversion.Run();
    } catch (const std::bad_alloc&) {
      KivFailGlobalNew(0);
      badAlloc = true;
    } catch (const std::exception& e) {
      KivFailGlobalNew(0);
      message = e.what();
      native = KivStatementErrorOf([&] { throw; }, message);
      if (native == 0) native = -2;  // neither an engine nor a dataset error
    }
    KivFailGlobalNew(0);
    calls = KivThreadGlobalNewCalls() - before;
    return badAlloc ? -3 : native;
  };
  std::string message;
  ASSERT_EQ(run(0, false, message), 0) << message;
  const uint64_t needed = calls;
  ASSERT_GT(needed, 1000u);
  PlantJournalAndOldOutputs(dir_.path);

  const uint64_t stride = Stride(needed, 120);
  for (uint64_t n = 1; n <= needed; n += stride) {
    SCOPED_TRACE("operator new " + std::to_string(n) + " of " + std::to_string(needed));
    const uint64_t injected = KivThreadGlobalNewFailures();
    message.clear();
    const int32_t outcome = run(n, false, message);
    ASSERT_EQ(KivThreadGlobalNewFailures(), injected + 1) << "the armed call never came";
    const int firstOld = FirstOldOutput(dir_.path);
    EXPECT_EQ(Names(dir_.path), (TStrings{"_qa.log.txt", "_qa.qa.csv", "_qa.tvx", "qa.tvx"}))
        << "a temporary file was left behind";
    if (outcome == 0) {
      EXPECT_EQ(firstOld, 3) << "a run that reported no failure wrote less than it should";
    } else {
      EXPECT_TRUE(outcome == -3 || KivIsOutOfMemory(outcome, message)) << outcome << " " << message;
      EXPECT_NE(firstOld, -1) << "an output was half written";
    }
    PlantJournalAndOldOutputs(dir_.path);
    ASSERT_EQ(Convert(Journal()).native, 0);
    ExpectOutputs(dir_.path, 3);
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), baseline_)
        << "engine memory kept by the failed run";
    PlantJournalAndOldOutputs(dir_.path);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // A process that stays out of memory from some point of the run on.
  for (uint64_t n : {uint64_t{1}, needed / 4, needed / 2, needed * 9 / 10}) {
    SCOPED_TRACE("every operator new from " + std::to_string(n));
    message.clear();
    const int32_t outcome = run(n, true, message);
    EXPECT_TRUE(outcome == -3 || KivIsOutOfMemory(outcome, message)) << outcome << " " << message;
    EXPECT_NE(FirstOldOutput(dir_.path), -1) << "an output was half written";
    PlantJournalAndOldOutputs(dir_.path);
    ASSERT_EQ(Convert(Journal()).native, 0);
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), baseline_);
    PlantJournalAndOldOutputs(dir_.path);
  }
}

// The sweep's finding, pinned to its place: the C++ allocator failing at
// its first call after an output's temporary file is created (the writer
// once copied the file's name into its guard there, so the file stayed).
TEST_F(ConversionOutOfMemory, AnAllocationFailingRightAfterATemporaryFileIsMadeLeavesNoFile) {
  for (int output = 0; output < 3; ++output) {
    SCOPED_TRACE(kOutputs[output]);
    const std::string file = (dir_.path / kOutputs[output]).string();
    SetOutputFaultHook([&](TOutputCall call, const std::string& name, size_t&) {
      if (call == TOutputCall::Create && name == file) KivFailGlobalNew(1);
      return 0;
    });
    TConversion conversion;
    conversion.Clock = [] { return std::string("12:34:56"); };
    conversion.QaEnabled = true;
    conversion.ChooseJournal(Journal().string());
    bool badAlloc = false;
    try {
      conversion.Run();
    } catch (const std::bad_alloc&) {
      badAlloc = true;
    }
    KivFailGlobalNew(0);
    SetOutputFaultHook(nullptr);
    EXPECT_TRUE(badAlloc);
    ExpectOutputs(dir_.path, output);
    PlantJournalAndOldOutputs(dir_.path);
  }
}

}  // namespace
