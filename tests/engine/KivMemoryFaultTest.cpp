// The engine when memory or the temporary folder runs out: SQL scripts under
// an allocator that fails the n-th allocation and under a sweep of memory
// limits, and results that spill into a temporary folder that is full or
// takes no file. Every failure must be the engine's own error, leave the
// database usable (the next statement runs, the tables hold what the
// statements before the failure made) and give back every byte and file.
//
// KIV_OOM_STRIDE=1 in the environment tries every n (the default steps
// through the allocations with a stride that keeps the run to seconds).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "dataset/KivMain.h"
#include "platform/KivSystem.h"
#include "storage/KivLocalEngine.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"

namespace fs = std::filesystem;

namespace {

using TStrings = std::vector<std::string>;

// Runs one statement on "MEMORY"; a SELECT is opened and read to its end.
// Returns the rows of a SELECT as "a|b" lines.
TStrings Sql(const std::string& text) {
  TKivQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetInMemory(true);
  q.SQL().SetText(text);
  TStrings rows;
  if (text.rfind("select", 0) == 0) {
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int32_t i = 0; i < q.FieldCount(); ++i) row += (i ? "|" : "") + q.Field(i).AsString();
      rows.push_back(row);
    }
    q.Close();
  } else {
    q.ExecuteStatement();
  }
  return rows;
}

void DropAll() {
  std::vector<std::string> names;
  if (TKivDatabaseData* db = TKivDatabaseList::Instance().MemoryDatabase()) db->GetTableNames(names);
  for (const std::string& name : names) Sql("drop table " + name);
}

uint64_t Stride(uint64_t count, uint64_t runs) {
  if (const char* s = std::getenv("KIV_OOM_STRIDE")) return std::max<uint64_t>(1, std::atoll(s));
  return std::max<uint64_t>(1, count / runs);
}

struct TScript {
  const char* name;
  TStrings setup;       // run without faults first
  TStrings statements;  // run under the fault
  const char* check;    // a query on the script's table
  // The check query's row count after each statement (-1: no table), and
  // before the first. A statement that fails changes nothing: after a
  // failure at statement i the count is that after statement i - 1.
  int rowsBefore;
  std::vector<int> rowsAfter;
};

// Scripts that reach allocation sites of every layer: record buffers and
// slots (inserts), B-tree pages (indexes), temporary tables (DISTINCT,
// ORDER BY), expression values (UPDATE), metadata (CREATE, DROP).
const TScript kScripts[] = {
    {"create_insert_index",
     {},
     {"create table t (id integer primary key, name varchar(20), x double)",
      "insert into t (id, name, x) values (1, 'a', 1.5)",
      "insert into t (id, name, x) values (2, 'b', 2.5)",
      "insert into t (id, name, x) values (3, 'c', null)",
      "create index t_name on t (name desc)", "insert into t (id, name, x) values (4, 'a', 4.5)",
      "select name, id from t order by name, id"},
     "select id from t",
     -1,
     {0, 1, 2, 3, 3, 4, 4}},
    {"distinct_order_update_delete",
     {"create table u (k integer, s varchar(40))",
      "insert into u (k, s) values (1, 'one')", "insert into u (k, s) values (2, 'two')",
      "insert into u (k, s) values (3, 'three')", "insert into u (k, s) values (2, 'two')",
      "insert into u (k, s) values (1, 'uno')"},
     {"select distinct k from u order by k desc", "select s || '-' || k from u order by s",
      "update u set s = s || '!' where k = 2", "delete from u where k = 3",
      "select top 2 k, s from u order by k, s", "drop table u"},
     "select k from u",
     5,
     {5, 5, 5, 4, 4, -1}},
};

class MemoryFault : public ::testing::TestWithParam<TScript> {
 protected:
  void SetUp() override { DropAll(); }
  void TearDown() override {
    TKivMemoryManager::Instance().FailAllocation(0);
    TKivMemoryManager::Instance().SetLimit(0);
    DropAll();
  }
};

// Runs setup and then the statements, the fault armed by `arm` just before
// the first statement. Answers the native number of the first failure (0
// when none) and its message, and in *failedAt the statement's index; the
// statements after a failure do not run.
int32_t RunScript(const TScript& script, const std::function<void()>& arm, std::string& message,
                  size_t* failedAt = nullptr) {
  for (const std::string& s : script.setup) Sql(s);
  arm();
  int32_t native = 0;
  for (size_t i = 0; i < script.statements.size(); ++i) {
    native = KivStatementErrorOf([&] { Sql(script.statements[i]); }, message);
    if (failedAt) *failedAt = i;
    if (native != 0) break;
  }
  TKivMemoryManager::Instance().FailAllocation(0);
  TKivMemoryManager::Instance().SetLimit(0);
  return native;
}

// How many rows the check query answers; -1 when the table is not there.
int CheckRows(const TScript& script) {
  std::string message;
  TStrings rows;
  const int32_t native = KivStatementErrorOf([&] { rows = Sql(script.check); }, message);
  if (native == 0) return static_cast<int>(rows.size());
  EXPECT_TRUE(message.find("not found") != std::string::npos ||
              message.find("does not exist") != std::string::npos)
      << message;
  return -1;
}

TEST_P(MemoryFault, EveryFailedAllocationIsACleanOutOfMemoryError) {
  const TScript& script = GetParam();
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  std::string message;
  // A clean run first, so that whatever the engine creates once per process
  // is there before anything is counted.
  ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
  DropAll();
  const uint64_t baseline = memory.BytesInUse();
  uint64_t before = 0;
  ASSERT_EQ(RunScript(script, [&] { before = memory.AllocationCount(); }, message), 0) << message;
  const uint64_t needed = memory.AllocationCount() - before;
  ASSERT_GT(needed, 20u);
  DropAll();
  ASSERT_EQ(memory.BytesInUse(), baseline);

  const uint64_t stride = Stride(needed, 150);
  for (uint64_t n = 1; n <= needed; n += stride) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(needed));
    const uint64_t injected = memory.InjectedFailures();
    size_t at = 0;
    const int32_t native = RunScript(script, [&] { memory.FailAllocation(n); }, message, &at);
    ASSERT_EQ(memory.InjectedFailures(), injected + 1) << "the armed allocation never came";
    if (native == 0) {
      // An allocation for an optional step (an index bound) may fail
      // without harm: the script then did all it should.
      EXPECT_EQ(CheckRows(script), script.rowsAfter.back());
    } else {
      ASSERT_TRUE(KivIsOutOfMemory(native, message)) << native << " " << message;
      // Usable at once, and the failed statement changed nothing.
      EXPECT_EQ(CheckRows(script), at == 0 ? script.rowsBefore : script.rowsAfter[at - 1])
          << "after a failure in: " << script.statements[at];
    }
    DropAll();
    ASSERT_EQ(memory.BytesInUse(), baseline) << "engine memory kept by the failed statement";
    ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
    DropAll();
  }
  // Failing every allocation from some point on (a process that stays out of
  // memory) gives the same error and leaves the same nothing behind.
  for (uint64_t n : {uint64_t{1}, needed / 2}) {
    const int32_t native = RunScript(script, [&] { memory.FailAllocation(n, true); }, message);
    EXPECT_TRUE(KivIsOutOfMemory(native, message)) << native << " " << message;
    DropAll();
    EXPECT_EQ(memory.BytesInUse(), baseline);
  }
}

TEST_P(MemoryFault, ALimitSweepFailsCleanlyUntilTheScriptFits) {
  const TScript& script = GetParam();
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  std::string message;
  ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
  DropAll();
  const uint64_t baseline = memory.BytesInUse();
  int failed = 0;
  bool fitted = false;
  for (uint64_t room = 1; room < (uint64_t{64} << 20) && !fitted; room = room * 3 / 2 + 1) {
    SCOPED_TRACE("room " + std::to_string(room));
    size_t at = 0;
    const int32_t native =
        RunScript(script, [&] { memory.SetLimit(memory.BytesInUse() + room); }, message, &at);
    if (native == 0) {
      fitted = true;
    } else {
      ++failed;
      ASSERT_TRUE(KivIsOutOfMemory(native, message)) << native << " " << message;
      EXPECT_NE(native, 30015) << "no allocation failed by injection";
      EXPECT_EQ(CheckRows(script), at == 0 ? script.rowsBefore : script.rowsAfter[at - 1])
          << "after a failure in: " << script.statements[at];
    }
    DropAll();
    ASSERT_EQ(memory.BytesInUse(), baseline);
  }
  EXPECT_TRUE(fitted);
  EXPECT_GT(failed, 3) << "the sweep never ran short of memory";
}

// --- the C++ allocator ------------------------------------------------------------

// How a script ended with operator new failing: the statement that failed
// (`at`), and either the engine's error it became or a std::bad_alloc that
// reached the caller as it was.
struct TNewOutcome {
  bool failed = false;
  bool badAlloc = false;
  int32_t native = 0;
  std::string message;
  size_t at = 0;
};

// Runs setup and then the statements with the n-th operator new of this
// thread failing from the first statement on (and every one after it when
// `persistent`). Stops at the first failure; the fault is off again before
// anything is made of it.
TNewOutcome RunScriptFailingNew(const TScript& script, uint64_t n, bool persistent) {
  for (const std::string& s : script.setup) Sql(s);
  TNewOutcome o;
  KivFailGlobalNew(n, persistent);
  for (o.at = 0; o.at < script.statements.size(); ++o.at) {
    try {
      Sql(script.statements[o.at]);
      continue;
    } catch (const std::bad_alloc&) {
      KivFailGlobalNew(0);
      o.badAlloc = true;
    } catch (const EKivException& e) {
      KivFailGlobalNew(0);
      o.message = e.what();
      o.native = e.NativeError();
    } catch (const EKivDatabaseError& e) {
      KivFailGlobalNew(0);
      o.message = e.what();
      const size_t at = o.message.rfind("Native error: ");
      o.native = at == std::string::npos ? -1 : std::atoi(o.message.c_str() + at + 14);
    }
    o.failed = true;
    break;
  }
  KivFailGlobalNew(0);
  return o;
}

// The allocations of the engine's own objects (statements, plans, cursors,
// names, lists) come from operator new, not from the memory manager. Each
// one failing in turn must end the statement with an out-of-memory error
// (the engine's, or std::bad_alloc as the caller sees it), change nothing,
// keep no memory and leave the database usable. A leak shows as the
// sanitizer's report when the program ends.
TEST_P(MemoryFault, EveryFailedOperatorNewIsACleanError) {
  const TScript& script = GetParam();
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  std::string message;
  ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
  DropAll();
  const uint64_t baseline = memory.BytesInUse();
  uint64_t before = 0;
  ASSERT_EQ(RunScript(script, [&] { before = KivThreadGlobalNewCalls(); }, message), 0) << message;
  const uint64_t needed = KivThreadGlobalNewCalls() - before;
  ASSERT_GT(needed, 100u);
  DropAll();

  const uint64_t stride = Stride(needed, 150);
  for (uint64_t n = 1; n <= needed; n += stride) {
    SCOPED_TRACE("operator new " + std::to_string(n) + " of " + std::to_string(needed));
    const uint64_t injected = KivThreadGlobalNewFailures();
    const TNewOutcome o = RunScriptFailingNew(script, n, false);
    ASSERT_EQ(KivThreadGlobalNewFailures(), injected + 1) << "the armed call never came";
    if (!o.failed) {
      // A failure inside an optional step may be absorbed: the script then
      // did all it should.
      EXPECT_EQ(CheckRows(script), script.rowsAfter.back());
    } else {
      ASSERT_TRUE(o.badAlloc || KivIsOutOfMemory(o.native, o.message))
          << o.native << " " << o.message << " in: " << script.statements[o.at];
      EXPECT_EQ(CheckRows(script), o.at == 0 ? script.rowsBefore : script.rowsAfter[o.at - 1])
          << "after a failure in: " << script.statements[o.at];
    }
    ASSERT_NO_THROW(DropAll()) << "the failed statement left its table held";
    ASSERT_EQ(memory.BytesInUse(), baseline) << "engine memory kept by the failed statement";
    ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
    DropAll();
  }
  for (uint64_t n : {uint64_t{1}, needed / 3, needed / 2}) {
    const TNewOutcome o = RunScriptFailingNew(script, n, true);
    EXPECT_TRUE(o.failed);
    EXPECT_TRUE(o.badAlloc || KivIsOutOfMemory(o.native, o.message)) << o.native << " " << o.message;
    DropAll();
    EXPECT_EQ(memory.BytesInUse(), baseline);
    ASSERT_EQ(RunScript(script, [] {}, message), 0) << message;
    DropAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, MemoryFault, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// --- temporary tables under pressure ------------------------------------------------

// TMPDIR names a fresh folder for one test; the folder goes with the test.
class TTempDir {
 public:
  TTempDir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::string pattern = (fs::temp_directory_path() / "kivfault_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~TTempDir() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  TStrings Files() const {
    TStrings names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    return names;
  }

  std::string path;
  bool mounted = false;

 private:
  std::optional<std::string> old_;
};

// A table whose sorted, de-duplicated result is a few hundred kilobytes, so
// that with a small memory limit it spills into the temporary folder.
void FillWide(int rows) {
  Sql("create table w (k integer, s varchar(200))");
  const std::string pad(180, 'x');
  for (int i = 0; i < rows; ++i)
    Sql("insert into w (k, s) values (" + std::to_string(i) + ", '" + pad + std::to_string(i) +
        "')");
}

const char* const kSpillQuery = "select distinct s, k from w order by k desc";
constexpr int kWideRows = 1500;
// Room above what the table takes: temporary tables keep a tenth of the
// available memory (here, the limit) in memory and spill the rest.
constexpr uint64_t kSpillRoom = 1024 * 1024;

// Runs the spilling query under a memory limit a little above what the
// table takes; answers the native number (0 when it ran) and checks the rows.
int32_t SpillingQuery(std::string& message) {
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  memory.SetLimit(memory.BytesInUse() + kSpillRoom);
  TStrings rows;
  const int32_t native = KivStatementErrorOf([&] { rows = Sql(kSpillQuery); }, message);
  memory.SetLimit(0);
  if (native == 0) {
    EXPECT_EQ(rows.size(), static_cast<size_t>(kWideRows));
    if (!rows.empty()) {
      EXPECT_EQ(rows.front().substr(180),
                std::to_string(kWideRows - 1) + "|" + std::to_string(kWideRows - 1));
    }
  }
  return native;
}

class TempPressure : public ::testing::Test {
 protected:
  void SetUp() override {
    DropAll();
    FillWide(kWideRows);
    baseline_ = TKivMemoryManager::Instance().BytesInUse();
  }
  void TearDown() override {
    TKivMemoryManager::Instance().SetLimit(0);
    DropAll();
  }
  // The database after a failure: no engine memory kept, the query runs
  // again with room, a statement changes the table.
  void ExpectUsable() {
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), baseline_);
    EXPECT_EQ(Sql("select k from w").size(), static_cast<size_t>(kWideRows));
    Sql("insert into w (k, s) values (-1, 'new')");
    EXPECT_EQ(Sql("select k from w where k < 0"), TStrings{"-1"});
    Sql("delete from w where k = -1");
    EXPECT_EQ(Sql("select k from w").size(), static_cast<size_t>(kWideRows));
  }
  uint64_t baseline_ = 0;
};

TEST_F(TempPressure, ASmallMemoryLimitSpillsAndLeavesNoFile) {
  TTempDir dir;
  std::string message;
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  memory.SetLimit(memory.BytesInUse() + kSpillRoom);
  bool spilled = false;
  {
    TKivQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetInMemory(true);
    q.SQL().SetText(kSpillQuery);
    q.Open();
    spilled = !dir.Files().empty();
    int n = 0;
    for (q.First(); !q.Eof(); q.Next()) ++n;
    EXPECT_EQ(n, kWideRows);
    q.Close();
  }
  memory.SetLimit(0);
  EXPECT_TRUE(spilled) << "the result stayed in memory";
  EXPECT_EQ(dir.Files(), TStrings{});
  EXPECT_EQ(memory.BytesInUse(), baseline_);
}

// The file-size limit makes the system refuse writes past it (with the
// signal it would raise ignored), as a full disk does.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(TempPressure, AFullTemporaryFolderFailsTheQueryAndLeavesNoFile) {
  TTempDir dir;
  std::string message;
  int32_t native;
  {
    TFileSizeLimit limit(8 * 1024);
    native = SpillingQuery(message);
  }
  EXPECT_NE(native, 0) << "the query ran although its file could not grow";
  EXPECT_NE(message.find("Native error: " + std::to_string(native)), std::string::npos) << message;
  EXPECT_EQ(dir.Files(), TStrings{});
  ExpectUsable();
  EXPECT_EQ(SpillingQuery(message), 0) << message;
}

// A real full file system where one can be mounted (root, or a container
// that allows it); elsewhere the file-size limit above stands for it.
TEST_F(TempPressure, AFullTmpfsFailsTheQueryAndLeavesNoFile) {
  TTempDir dir;
  if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  dir.mounted = true;
  std::string message;
  const int32_t native = SpillingQuery(message);
  EXPECT_NE(native, 0) << "the query ran although the folder is full";
  EXPECT_NE(message.find("Native error: " + std::to_string(native)), std::string::npos) << message;
  EXPECT_EQ(dir.Files(), TStrings{});
  ExpectUsable();
}

// Answers fn's text from a child process that runs as an unprivileged user,
// for whom folder permissions hold (root passes them).
std::string RunUnprivileged(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      result = "cannot drop root";
    else
      result = fn();
    const ssize_t n = ::write(fds[1], result.data(), result.size());
    ::_exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;)
    result.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

TEST_F(TempPressure, AnUnwritableTemporaryFolderIsNamedAndLeavesNoFile) {
  TTempDir dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  const std::string result = RunUnprivileged([] {
    std::string message;
    const int32_t native = SpillingQuery(message);
    // The child's own check that its database is still usable.
    std::string after;
    KivStatementErrorOf([&] { after = std::to_string(Sql("select k from w").size()); }, message);
    return std::to_string(native) + "|" + message + "|" + after;
  });
  EXPECT_EQ(result, "20101|Error inserting record: Cannot create temporary file '" + dir.path +
                        "/KivXXXXXX': Permission denied - Native error: 20101|" +
                        std::to_string(kWideRows));
  EXPECT_EQ(dir.Files(), TStrings{});
}

}  // namespace
