// Sessions on several threads: each test forces one interleaving (barriers,
// or waiting until another thread is seen holding a lock) that used to free
// a table under an open cursor, deadlock, store a duplicate key, let a stale
// record ID overwrite a new row or read outside the slot array. A stress
// test then mixes every operation on shared tables for a bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/KivMemoryManager.h"
#include "base/KivSmallObjects.h"
#include "engine/storage/KivStorageTestSupport.h"
#include "storage/KivBTree.h"

using namespace kivtest;
using namespace std::chrono_literals;
using TLock = TKivReadWriteThreadSyncByCriticalSections;

namespace {

// Runs the bodies on threads of their own and waits at most `limit` for
// all of them. A deadlocked thread can be neither joined nor cancelled, so
// a run past the limit ends the test program with a failure at once
// instead of hanging until CTest's timeout.
void RunBounded(const char* what, std::chrono::milliseconds limit,
                const std::vector<std::function<void()>>& bodies) {
  std::mutex mutex;
  std::condition_variable done;
  size_t finished = 0;
  std::vector<std::thread> threads;
  for (const auto& body : bodies) {
    threads.emplace_back([&, body] {
      body();
      std::lock_guard<std::mutex> guard(mutex);
      ++finished;
      done.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mutex);
  if (!done.wait_for(lock, limit, [&] { return finished == bodies.size(); })) {
    std::fprintf(stderr, "FAILED: %s did not finish within %lld ms (deadlock)\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

// Waits until pred holds or the limit passes; returns pred's last value.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A GCD-shaped in-memory table with a unique index on KOD (constraint
// U_KOD), created and left without cursors.
void CreateKodTable(TKivLocalSession& session, const std::string& name) {
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "KODX", "KOD").Unique = true;
  TKivConstraintDefs constraints;
  auto unique = std::make_unique<TKivConstraintDefUnique>();
  unique->Name = "U_KOD";
  unique->IndexName = "KODX";
  unique->Columns = {"KOD"};
  constraints.Add(std::move(unique));
  TTestCursor creator(session, name);
  creator.Open(*gcd, &indexes, &constraints);
  creator.cursor.Close();
}

// Fills the cursor's buffer with a new row KOD = kod, AP = ap.
void PrepareInsert(TTestCursor& c, int32_t kod, int32_t ap = 0) {
  c.cursor.CurrentBuffer = c.buffer;
  c.cursor.InitRecord(c.buffer, true);
  c.cursor.SetFieldData(kKOD, &kod, c.buffer);
  c.cursor.SetFieldData(kAP, &ap, c.buffer);
}

// Inserts KOD = kod, AP = ap; returns the cursor's result code.
int32_t TryInsert(TTestCursor& c, int32_t kod, int32_t ap = 0) {
  PrepareInsert(c, kod, ap);
  c.cursor.PostRecord(true);
  return c.cursor.LastResultCode;
}

// Every index of the table passes the B-tree's integrity check.
void CheckIndexes(TKivTableData& data) {
  TKivWriteLockGuard guard(data.TableLock());
  const TKivIndexDefs& defs = data.IndexManager()->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    auto* tree =
        dynamic_cast<TKivBTreeIndex*>(data.IndexManager()->GetIndex(defs.Get(i)->ObjectID));
    ASSERT_NE(tree, nullptr);
    tree->CheckIntegrity(0);
  }
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// --- the lock -----------------------------------------------------------------------

// A reader that arrives while a writer waits queues behind the writer, so a
// steady stream of readers cannot starve it.
TEST(ReadWriteLockThreads, WaitingWriterGoesBeforeNewReaders) {
  TLock lock;
  lock.BeginRead();
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0};
  std::atomic<int> readerAt{0};
  std::thread writer([&] {
    TKivWriteLockGuard guard(lock);
    writerAt = ++order;
  });
  // The writer is queued once it cannot get in; give it time to queue.
  std::this_thread::sleep_for(50ms);
  std::thread reader([&] {
    TKivReadLockGuard guard(lock);
    readerAt = ++order;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readerAt.load(), 0) << "a new reader passed a waiting writer";
  lock.Release();
  writer.join();
  reader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(readerAt.load(), 2);
  EXPECT_EQ(lock.HolderThreadCount(), 0);
}

// Two readers that both ask to write would wait for each other forever; the
// second is refused with a clear error, and once it lets go the first one
// gets the write.
TEST(ReadWriteLockThreads, TwoReadersUpgradingDoNotDeadlock) {
  TLock lock;
  std::barrier bothRead(2);
  std::atomic<int> wrote{0};
  std::atomic<int> refused{0};
  std::string message;
  std::mutex messageMutex;
  auto body = [&] {
    lock.BeginRead();
    bothRead.arrive_and_wait();
    std::string text;
    const int32_t native = KivNativeErrorOf([&] { lock.BeginWrite(); }, &text);
    if (native == 0) {
      ++wrote;
      lock.Release();
    } else if (native == 11644) {
      ++refused;
      std::lock_guard<std::mutex> guard(messageMutex);
      message = text;
    }
    lock.Release();  // the read (also after an unexpected error)
  };
  RunBounded("two upgrading readers", 5000ms, {body, body});
  EXPECT_EQ(wrote.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(Contains(message, "upgrade")) << message;
  EXPECT_EQ(lock.HolderThreadCount(), 0);
}

// --- tables between sessions -------------------------------------------------------------

// One thread drops a table while another opens it. Either the open wins (the
// drop is refused with 20017, the cursor works on a listed table) or the drop
// wins (the open fails with 10028); a cursor on a freed table is the fault.
TEST(TableThreads, DropAndOpenNeverLeaveACursorOnAFreedTable) {
  TKivLocalSession setup;
  Connect(setup);
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  int opens = 0;
  int drops = 0;
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    const std::string name = UniqueTableName("DROPRACE");
    CreateKodTable(setup, name);  // the index lengthens the drop
    std::barrier start(2);
    std::barrier finished(2);
    int32_t dropNative = -1;
    int32_t openNative = -1;
    bool listed = false;
    int64_t count = -1;
    std::thread dropper([&] {
      TKivLocalSession session;
      Connect(session);
      TTestCursor c(session, name);
      start.arrive_and_wait();
      dropNative = KivNativeErrorOf([&] { c.cursor.DropTable(false); });
      finished.arrive_and_wait();
    });
    std::thread opener([&] {
      TKivLocalSession session;
      Connect(session);
      TTestCursor c(session, name);
      c.cursor.InMemory = false;  // open only; never create
      std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
      start.arrive_and_wait();
      openNative = KivNativeErrorOf([&] { c.Open(*gcd); });
      finished.arrive_and_wait();
      if (openNative == 0) {
        listed = session.TableExists(name);
        count = c.cursor.GetRecordCount();
      }
    });
    dropper.join();
    opener.join();
    if (openNative == 0) {
      ++opens;
      EXPECT_EQ(dropNative, 20017) << "round " << round << ": dropped under an open cursor";
      EXPECT_TRUE(listed) << "round " << round;
      EXPECT_EQ(count, 0);
      TTestCursor cleanup(setup, name);
      cleanup.cursor.DropTable(false);
    } else {
      ++drops;
      EXPECT_EQ(openNative, 10028) << "round " << round;
      EXPECT_EQ(dropNative, 0) << "round " << round;
    }
    EXPECT_FALSE(setup.TableExists(name));
    if (HasFailure()) break;
  }
  EXPECT_GT(opens + drops, 0);
}

// A statement keeps its source table read-locked and opens further cursors in
// the same database, while another session opens the source table. Opening
// must not hold the database lock while it waits for a table lock.
TEST(TableThreads, OpeningWhileAStatementReadsItsSourceDoesNotDeadlock) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string source = UniqueTableName("SOURCE");
  const std::string other = UniqueTableName("OTHER");
  CreateKodTable(setup, source);
  CreateKodTable(setup, other);
  TKivDatabaseData& database = *setup.Database();
  std::atomic<bool> sourceReadLocked{false};
  std::atomic<bool> secondOpened{false};
  int32_t statementNative = -1;
  int32_t secondNative = -1;
  auto statement = [&] {
    TKivLocalSession session;
    Connect(session);
    TTestCursor from(session, source);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    from.Open(*gcd);
    from.cursor.BeginTableRead();
    sourceReadLocked = true;
    // Let the other session get as far as it can: either it is done, or it
    // holds the database lock while waiting for this table.
    WaitFor(
        [&] { return secondOpened.load() || database.DatabaseLock().IsWriteHeldByOtherThread(); },
        1000ms);
    TTestCursor next(session, other);
    statementNative = KivNativeErrorOf([&] { next.Open(*gcd); });
    from.cursor.EndTableRead();
  };
  auto opener = [&] {
    TKivLocalSession session;
    Connect(session);
    TTestCursor c(session, source);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    WaitFor([&] { return sourceReadLocked.load(); }, 2000ms);
    secondNative = KivNativeErrorOf([&] { c.Open(*gcd); });
    secondOpened = true;
  };
  RunBounded("open beside a read-locked source table", 5000ms, {statement, opener});
  EXPECT_EQ(statementNative, 0);
  EXPECT_EQ(secondNative, 0);
}

// A statement materialised its source and closed the source cursor, but
// holds the table for reading until it ends, and opens another table; a
// second session drops the source meanwhile. The drop must not hold the
// database lock while it waits for the statement's read: the statement
// opens its next table, ends, and the table goes.
TEST(TableThreads, DropBesideAStatementStillReadingItsClosedSourceDoesNotDeadlock) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string source = UniqueTableName("DROPSOURCE");
  const std::string other = UniqueTableName("DROPOTHER");
  CreateKodTable(setup, source);
  CreateKodTable(setup, other);
  TKivDatabaseData& database = *setup.Database();
  std::atomic<bool> sourceClosed{false};
  std::atomic<bool> dropDone{false};
  int32_t statementNative = -1;
  int32_t dropNative = -1;
  bool sourceListedAfterOpen = false;
  auto statement = [&] {
    TKivLocalSession session;
    Connect(session);
    TTestCursor from(session, source);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    from.Open(*gcd);
    from.cursor.BeginTableRead();
    TKivTableData* held = from.cursor.TableData();
    const TKivSessionID id = from.cursor.SessionID();
    from.cursor.Close();
    sourceClosed = true;
    // Let the drop get as far as it can: done, or holding the database
    // lock while it waits for this thread's read.
    WaitFor([&] { return dropDone.load() || database.DatabaseLock().IsWriteHeldByOtherThread(); },
            1000ms);
    std::this_thread::sleep_for(20ms);
    TTestCursor next(session, other);
    statementNative = KivNativeErrorOf([&] { next.Open(*gcd); });
    sourceListedAfterOpen = session.TableExists(source);
    held->EndTableRead(id);
  };
  auto dropper = [&] {
    TKivLocalSession session;
    Connect(session);
    TTestCursor c(session, source);
    WaitFor([&] { return sourceClosed.load(); }, 2000ms);
    dropNative = KivNativeErrorOf([&] { c.cursor.DropTable(false); });
    dropDone = true;
  };
  RunBounded("drop beside a statement reading its closed source", 5000ms, {statement, dropper});
  EXPECT_EQ(statementNative, 0);
  EXPECT_EQ(dropNative, 0);
  EXPECT_FALSE(sourceListedAfterOpen);
  EXPECT_FALSE(setup.TableExists(source));
  EXPECT_TRUE(setup.TableExists(other));
  TTestCursor cleanup(setup, other);
  cleanup.cursor.DropTable(false);
}

// The same beside a commit: a table dropped inside a transaction is freed
// when the transaction commits, and the commit holds the database lock; the
// statement still reading the table's closed cursor then opens another
// table. The commit must free the table only after letting go of that lock.
TEST(TableThreads, CommitOfADropBesideAStatementStillReadingItsClosedSourceDoesNotDeadlock) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string source = UniqueTableName("TXDROPSOURCE");
  const std::string other = UniqueTableName("TXDROPOTHER");
  CreateKodTable(setup, source);
  CreateKodTable(setup, other);
  TKivDatabaseData& database = *setup.Database();
  std::atomic<bool> sourceClosed{false};
  std::atomic<bool> dropped{false};
  std::atomic<bool> committed{false};
  int32_t statementNative = -1;
  int32_t dropNative = -1;
  int32_t commitNative = -1;
  auto statement = [&] {
    TKivLocalSession session;
    Connect(session);
    TTestCursor from(session, source);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    from.Open(*gcd);
    from.cursor.BeginTableRead();
    TKivTableData* held = from.cursor.TableData();
    const TKivSessionID id = from.cursor.SessionID();
    from.cursor.Close();
    sourceClosed = true;
    WaitFor([&] { return dropped.load(); }, 2000ms);
    // Let the commit get as far as it can: done, or holding the database
    // lock while it waits for this thread's read.
    WaitFor([&] { return committed.load() || database.DatabaseLock().IsWriteHeldByOtherThread(); },
            1000ms);
    std::this_thread::sleep_for(20ms);
    TTestCursor next(session, other);
    statementNative = KivNativeErrorOf([&] { next.Open(*gcd); });
    held->EndTableRead(id);
  };
  auto dropper = [&] {
    TKivLocalSession session;
    Connect(session);
    WaitFor([&] { return sourceClosed.load(); }, 2000ms);
    session.StartTransaction();
    {
      TTestCursor c(session, source);
      dropNative = KivNativeErrorOf([&] { c.cursor.DropTable(false); });
    }
    dropped = true;
    commitNative = KivNativeErrorOf([&] { session.Commit(false); });
    committed = true;
  };
  RunBounded("commit of a drop beside a statement reading its closed source", 5000ms,
             {statement, dropper});
  EXPECT_EQ(statementNative, 0);
  EXPECT_EQ(dropNative, 0);
  EXPECT_EQ(commitNative, 0);
  EXPECT_FALSE(setup.TableExists(source));
  TTestCursor cleanup(setup, other);
  cleanup.cursor.DropTable(false);
}

// --- schema changes and transaction ends beside a statement's held source -------------

namespace {

// What one case of the test below works on. The operating session's thread
// fills it before the statement starts and changes it only while the
// statement waits.
struct TBesideStatement {
  std::string table;                  // KOD table with KOD 1, 2, 3 (unique index KODX)
  std::string other;                  // the table the statement opens next
  std::string source;                 // the table the statement reads: `table` unless a case says
  std::string renamed;                // a new name the case gave `table`, if any
  TKivFieldDefs fields;               // the field list an ALTER case planned from
  std::unique_ptr<TTestCursor> kept;  // a cursor the operating session keeps open
};

// One operation of another session on a table that a statement holds for
// reading through its closed source cursor. Any step may be empty except
// the operation and the check.
struct TBesideStatementCase {
  const char* id;  // the test's name
  const char* what;
  // Before the statement opens its source.
  void (*before)(TKivLocalSession& session, TBesideStatement& on);
  // While the statement's source cursor is open and the table read-held.
  void (*whileOpen)(TKivLocalSession& session, TBesideStatement& on);
  // Once the cursor is closed; may have to wait for the statement's read.
  void (*operation)(TKivLocalSession& session, TBesideStatement& on);
  // Afterwards, on the test's thread.
  void (*check)(TKivLocalSession& setup, TBesideStatement& on);
};

void DropIfListed(TKivLocalSession& session, const std::string& name) {
  if (name.empty() || !session.TableExists(name)) return;
  TTestCursor dropper(session, name);
  dropper.cursor.DropTable(false);
}

std::vector<int32_t> KodsOf(TKivLocalSession& session, const std::string& name,
                            const std::string& index = "") {
  TTestCursor c(session, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  if (!index.empty()) c.cursor.SetIndexName(index);
  std::vector<int32_t> kods = c.ScanKod();
  CheckIndexes(*c.cursor.TableData());
  c.cursor.Close();
  return kods;
}

void InsertInTransaction(TKivLocalSession& session, TBesideStatement& on) {
  session.StartTransaction();
  TTestCursor c(session, on.table);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  c.InsertGcd(99);
  c.cursor.Close();
}

void ExpectRowsAsCommitted(TKivLocalSession& setup, TBesideStatement& on) {
  EXPECT_EQ(KodsOf(setup, on.table, "KODX"), (std::vector<int32_t>{1, 2, 3}));
}

void AddApIndex(TKivLocalSession& session, const std::string& table) {
  TTestCursor c(session, table);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  TKivIndexDefs defs;
  c.cursor.AddIndex(AddIndexDef(defs, "APX", "AP"));
  c.cursor.Close();
}

bool HasIndexNamed(TKivLocalSession& session, const std::string& table, const std::string& name) {
  TTestCursor c(session, table);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  const bool has = c.cursor.GetIndexDefs().FindByName(name) != nullptr;
  c.cursor.Close();
  return has;
}

const TBesideStatementCase kBesideStatementCases[] = {
    {"Empty", "EMPTY TABLE", nullptr, nullptr,
     [](TKivLocalSession& s, TBesideStatement& on) {
       TTestCursor c(s, on.table);
       c.cursor.EmptyTable();
     },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       EXPECT_EQ(KodsOf(setup, on.table), std::vector<int32_t>{});
     }},
    {"AlterAddColumn", "ALTER TABLE ADD COLUMN",
     [](TKivLocalSession& s, TBesideStatement& on) {
       TTestCursor c(s, on.table);
       std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
       c.Open(*gcd);
       on.fields.Assign(c.cursor.TableFieldDefs());
       c.cursor.Close();
     },
     nullptr,
     [](TKivLocalSession& s, TBesideStatement& on) {
       std::vector<int32_t> sources;
       for (int32_t i = 0; i < on.fields.Count(); ++i) sources.push_back(i);
       sources.push_back(-1);
       on.fields.AddDatasetField("EXTRA", ftInteger, 0);
       TTestCursor c(s, on.table);
       c.cursor.AlterFields(on.fields, sources, {});
     },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       TTestCursor c(setup, on.table);
       std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
       c.Open(*gcd);
       EXPECT_EQ(c.cursor.TableFieldDefs().Count(), kSORREND + 2);
       EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{1, 2, 3}));
       c.cursor.Close();
     }},
    {"RenameInTransaction", "RENAME inside a transaction", nullptr, nullptr,
     [](TKivLocalSession& s, TBesideStatement& on) {
       on.renamed = UniqueTableName("BESIDERENAMED");
       s.StartTransaction();
       TTestCursor c(s, on.table);
       c.cursor.RenameTable(on.renamed);
       s.Commit(false);
     },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       EXPECT_FALSE(setup.TableExists(on.table));
       EXPECT_EQ(KodsOf(setup, on.renamed, "KODX"), (std::vector<int32_t>{1, 2, 3}));
     }},
    {"Rollback", "ROLLBACK of an insert", InsertInTransaction, nullptr,
     [](TKivLocalSession& s, TBesideStatement&) { s.Rollback(); }, ExpectRowsAsCommitted},
    {"DisconnectInTransaction", "disconnect with a transaction open", InsertInTransaction, nullptr,
     [](TKivLocalSession& s, TBesideStatement&) { s.SetConnected(false); }, ExpectRowsAsCommitted},
    // A table created inside a rolled-back transaction while cursors had it
    // open stays with the database until they are gone; a later
    // transaction's end frees it.
    {"CommitFreeingARolledBackTable", "commit freeing a table a rollback left to open cursors",
     [](TKivLocalSession& s, TBesideStatement& on) {
       s.StartTransaction();
       on.source = UniqueTableName("BESIDECREATED");
       CreateKodTable(s, on.source);
       on.kept = std::make_unique<TTestCursor>(s, on.source);
       std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
       on.kept->Open(*gcd);
     },
     [](TKivLocalSession& s, TBesideStatement& on) {
       s.Rollback();
       on.kept.reset();
     },
     [](TKivLocalSession& s, TBesideStatement&) {
       s.StartTransaction();
       s.Commit(false);
     },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       EXPECT_FALSE(setup.TableExists(on.source));
     }},
    {"CreateIndex", "CREATE INDEX", nullptr, nullptr,
     [](TKivLocalSession& s, TBesideStatement& on) { AddApIndex(s, on.table); },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       EXPECT_TRUE(HasIndexNamed(setup, on.table, "APX"));
       EXPECT_EQ(KodsOf(setup, on.table, "APX").size(), 3u);
     }},
    {"DropIndex", "DROP INDEX",
     [](TKivLocalSession& s, TBesideStatement& on) { AddApIndex(s, on.table); }, nullptr,
     [](TKivLocalSession& s, TBesideStatement& on) {
       TTestCursor c(s, on.table);
       std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
       c.Open(*gcd);
       c.cursor.DropIndex("APX");
       c.cursor.Close();
     },
     [](TKivLocalSession& setup, TBesideStatement& on) {
       EXPECT_FALSE(HasIndexNamed(setup, on.table, "APX"));
     }},
};

class BesideAStatementStillReadingItsClosedSource
    : public ::testing::TestWithParam<TBesideStatementCase> {};

}  // namespace

// The interleaving of the drop test above for every other operation that
// needs a table's write lock: a statement holds its source for reading
// after closing the source cursor, and then opens another table and looks
// it up by name, while another session changes the source (or ends a
// transaction that changed it). Whatever the operation waits for, it must
// not hold the database lock or the database list's lock meanwhile: the
// statement gets to its next table, ends, and the operation completes.
TEST_P(BesideAStatementStillReadingItsClosedSource, OperationDoesNotDeadlock) {
  const TBesideStatementCase& test = GetParam();
  TKivLocalSession setup;
  Connect(setup);
  TBesideStatement on;
  on.table = UniqueTableName("BESIDE");
  on.other = UniqueTableName("BESIDEOTHER");
  on.source = on.table;
  CreateKodTable(setup, on.table);
  CreateKodTable(setup, on.other);
  {
    TTestCursor filler(setup, on.table);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    filler.Open(*gcd);
    for (int32_t kod = 1; kod <= 3; ++kod) filler.InsertGcd(kod);
    filler.cursor.Close();
  }
  // 1 prepared, 2 source open and read-held, 3 ready to close it,
  // 4 closed, 5 operation done.
  std::atomic<int> stage{0};
  auto reached = [&](int at) { return WaitFor([&] { return stage.load() >= at; }, 2000ms); };
  int32_t stepsNative = -1;
  int32_t operationNative = -1;
  int32_t statementNative = -1;
  bool otherListed = false;
  auto statement = [&] {
    TKivLocalSession session;
    Connect(session);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    reached(1);
    TTestCursor from(session, on.source);
    from.Open(*gcd);
    from.cursor.BeginTableRead();
    TKivTableData* held = from.cursor.TableData();
    const TKivSessionID id = from.cursor.SessionID();
    stage = 2;
    reached(3);
    from.cursor.Close();
    stage = 4;
    // Let the operation get as far as it can: done, or waiting for this
    // thread's read (holding whatever it took before).
    WaitFor([&] { return stage.load() >= 5 || held->TableLock().WaitingWriterCount() > 0; },
            2000ms);
    TTestCursor next(session, on.other);
    statementNative = KivNativeErrorOf([&] {
      next.Open(*gcd);
      next.cursor.Close();
    });
    otherListed = session.TableExists(on.other);
    held->EndTableRead(id);
  };
  auto operating = [&] {
    TKivLocalSession session;
    Connect(session);
    stepsNative = KivNativeErrorOf([&] {
      if (test.before != nullptr) test.before(session, on);
    });
    stage = 1;
    reached(2);
    const int32_t whileOpenNative = KivNativeErrorOf([&] {
      if (test.whileOpen != nullptr) test.whileOpen(session, on);
    });
    if (stepsNative == 0) stepsNative = whileOpenNative;
    stage = 3;
    reached(4);
    operationNative = KivNativeErrorOf([&] { test.operation(session, on); });
    stage = 5;
    on.kept.reset();
  };
  RunBounded(test.what, 5000ms, {statement, operating});
  EXPECT_EQ(stepsNative, 0);
  EXPECT_EQ(operationNative, 0);
  EXPECT_EQ(statementNative, 0);
  EXPECT_TRUE(otherListed);
  test.check(setup, on);
  for (const std::string* name : {&on.table, &on.other, &on.source, &on.renamed})
    DropIfListed(setup, *name);
}

INSTANTIATE_TEST_SUITE_P(TableThreads, BesideAStatementStillReadingItsClosedSource,
                         ::testing::ValuesIn(kBesideStatementCases),
                         [](const ::testing::TestParamInfo<TBesideStatementCase>& info) {
                           return std::string(info.param.id);
                         });

// A session may not empty a table while another session's transaction is
// open; the refusal leaves the table whole, its index included.
TEST(TransactionThreads, EmptyRefusedBesideAnotherSessionsTransactionKeepsTheIndexes) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("EMPTYREFUSED");
  CreateKodTable(setup, name);
  {
    TTestCursor filler(setup, name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    filler.Open(*gcd);
    for (int32_t kod = 1; kod <= 3; ++kod) filler.InsertGcd(kod);
    filler.cursor.Close();
  }
  TKivLocalSession owner;
  Connect(owner);
  owner.StartTransaction();
  TTestCursor emptier(setup, name);
  EXPECT_EQ(KivNativeErrorOf([&] { emptier.cursor.EmptyTable(); }), 31200);
  owner.Rollback();
  EXPECT_EQ(KodsOf(setup, name, "KODX"), (std::vector<int32_t>{1, 2, 3}));
  DropIfListed(setup, name);
}

// A rollback that puts back the fields of a table ALTER changed waits for a
// statement's read of it with no database lock held, so others may open
// tables meanwhile; but a cursor opened on that table then would hold
// buffers of the layout that is going. Such an open is refused until the
// fields are back, and opens with them after.
TEST(TransactionThreads, OpeningATableWhileARollbackPutsBackItsFieldsIsRefused) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("RELAID");
  CreateKodTable(setup, name);
  {
    TTestCursor filler(setup, name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    filler.Open(*gcd);
    filler.InsertGcd(1);
    filler.cursor.Close();
  }
  std::atomic<int> stage{0};  // 1 altered, 2 source read-held and closed, 3 rolled back
  auto reached = [&](int at) { return WaitFor([&] { return stage.load() >= at; }, 2000ms); };
  int32_t alterNative = -1;
  int32_t rollbackNative = -1;
  int32_t openNative = -1;
  auto statement = [&] {
    TKivLocalSession session;
    Connect(session);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    reached(1);
    TTestCursor from(session, name);
    from.Open(*gcd);
    from.cursor.BeginTableRead();
    TKivTableData* held = from.cursor.TableData();
    const TKivSessionID id = from.cursor.SessionID();
    from.cursor.Close();
    stage = 2;
    WaitFor([&] { return stage.load() >= 3 || held->TableLock().WaitingWriterCount() > 0; },
            2000ms);
    TKivLocalSession third;
    Connect(third);
    TTestCursor opener(third, name);
    openNative = KivNativeErrorOf([&] { opener.Open(*gcd); });
    held->EndTableRead(id);
  };
  auto owner = [&] {
    TKivLocalSession session;
    Connect(session);
    session.StartTransaction();
    alterNative = KivNativeErrorOf([&] {
      TKivFieldDefs fields;
      std::vector<int32_t> sources;
      {
        TTestCursor c(session, name);
        std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
        c.Open(*gcd);
        fields.Assign(c.cursor.TableFieldDefs());
        c.cursor.Close();
      }
      for (int32_t i = 0; i < fields.Count(); ++i) sources.push_back(i);
      sources.push_back(-1);
      fields.AddDatasetField("EXTRA", ftInteger, 0);
      TTestCursor c(session, name);
      c.cursor.AlterFields(fields, sources, {});
    });
    stage = 1;
    reached(2);
    rollbackNative = KivNativeErrorOf([&] { session.Rollback(); });
    stage = 3;
  };
  RunBounded("open beside a rollback putting fields back", 5000ms, {statement, owner});
  EXPECT_EQ(alterNative, 0);
  EXPECT_EQ(rollbackNative, 0);
  EXPECT_EQ(openNative, 31203);
  TTestCursor c(setup, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  EXPECT_EQ(c.cursor.TableFieldDefs().Count(), kSORREND + 1);
  EXPECT_EQ(c.ScanKod(), std::vector<int32_t>{1});
  c.cursor.Close();
  c.cursor.DropTable(false);
}

// Two sessions insert the same key at once into a table with a unique
// index, while a reader holds the table: both posts are under way before
// either can write. Every key is stored once; the other insert fails with
// 30320.
TEST(TableThreads, UniqueKeyInsertedByTwoSessionsAtOnceIsStoredOnce) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("UNIQUE");
  CreateKodTable(setup, name);
  TTestCursor reader(setup, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  reader.Open(*gcd);
  TLock& tableLock = reader.cursor.TableData()->TableLock();
  constexpr int32_t kKeys = 25;
  std::barrier step(3);
  std::atomic<int> posting{0};
  std::vector<int> stored(2 * kKeys, 0);
  std::atomic<int> wrongFailures{0};
  auto body = [&](int th) {
    TKivLocalSession session;
    Connect(session);
    TTestCursor c(session, name);
    std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
    c.Open(*fields);
    for (int32_t k = 0; k < kKeys; ++k) {
      PrepareInsert(c, k);
      step.arrive_and_wait();  // both rows prepared
      step.arrive_and_wait();  // the reader holds the table
      ++posting;
      c.cursor.PostRecord(true);
      const int32_t result = c.cursor.LastResultCode;
      if (result == crcSuccess)
        stored[static_cast<size_t>(th * kKeys + k)] = 1;
      else if (result != crcConstraintFailed || !Contains(c.cursor.LastErrorText, "30320"))
        ++wrongFailures;
      step.arrive_and_wait();
    }
  };
  auto holder = [&] {
    for (int32_t k = 0; k < kKeys; ++k) {
      step.arrive_and_wait();
      {
        TKivReadLockGuard hold(tableLock);
        step.arrive_and_wait();
        WaitFor([&] { return posting.load() == 2; }, 1000ms);
        // Both posts now run as far as they can without writing.
        std::this_thread::sleep_for(10ms);
      }
      step.arrive_and_wait();
      posting = 0;
    }
  };
  RunBounded("unique inserts", 20000ms, {[&] { body(0); }, [&] { body(1); }, holder});
  EXPECT_EQ(wrongFailures.load(), 0);
  int duplicates = 0;
  for (int32_t k = 0; k < kKeys; ++k)
    duplicates += stored[static_cast<size_t>(k)] + stored[static_cast<size_t>(kKeys + k)] != 1;
  EXPECT_EQ(duplicates, 0);
  std::vector<int32_t> kods = reader.ScanKod();
  std::sort(kods.begin(), kods.end());
  std::vector<int32_t> expected(kKeys);
  for (int32_t k = 0; k < kKeys; ++k) expected[static_cast<size_t>(k)] = k;
  EXPECT_EQ(kods, expected);
  CheckIndexes(*reader.cursor.TableData());
  reader.cursor.Close();
  reader.cursor.DropTable(false);
}

// The engine's memory limit holds for allocations made at the same moment.
// Definitions made on one thread and dropped on another: the block joins
// the dropping thread's free lists and serves that thread's next objects,
// whose contents must be their own (sizes from one list class and from
// neighbouring ones).
TEST(MemoryThreads, SmallObjectsFreedByAnotherThreadServeItsNextObjects) {
  constexpr int kCount = 2000;
  std::vector<std::unique_ptr<TKivFieldDef>> made;
  std::thread maker([&] {
    for (int i = 0; i < kCount; ++i) {
      auto def = std::make_unique<TKivFieldDef>();
      def->Name = "F" + std::to_string(i);
      def->SequenceID = i;
      made.push_back(std::move(def));
    }
  });
  maker.join();
  std::thread dropper([&] {
    made.clear();
    std::vector<std::unique_ptr<TKivFieldDef>> again;
    std::vector<std::unique_ptr<TKivIndexDef>> indexes;
    for (int i = 0; i < kCount; ++i) {
      again.push_back(std::make_unique<TKivFieldDef>());
      again.back()->SequenceID = -i;
      indexes.push_back(std::make_unique<TKivIndexDef>());
      indexes.back()->RootPage = i;
    }
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(again[static_cast<size_t>(i)]->SequenceID, -i);
      ASSERT_TRUE(again[static_cast<size_t>(i)]->Name.empty());
      ASSERT_EQ(indexes[static_cast<size_t>(i)]->RootPage, i);
    }
  });
  dropper.join();
  // Raw blocks of every size class up to the largest and beyond it.
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t size = 1; size <= 600; size += 7) {
    void* p = KivSmallObjects::Allocate(size);
    std::memset(p, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  for (const auto& [p, size] : blocks) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    ASSERT_EQ(bytes[0], size & 0xFF);
    ASSERT_EQ(bytes[size - 1], size & 0xFF);
    KivSmallObjects::Free(p, size);
  }
}

TEST(MemoryThreads, TheLimitHoldsForConcurrentAllocations) {
  TKivMemoryManager& manager = TKivMemoryManager::Instance();
  const uint64_t savedLimit = manager.Limit();
  constexpr int kThreads = 4;
  constexpr size_t kBlock = 4096;
  int overdrawn = 0;
  for (int round = 0; round < 200 && overdrawn == 0; ++round) {
    // Room for exactly one block per two threads.
    manager.SetLimit(manager.BytesInUse() + kBlock * kThreads / 2);
    std::barrier start(kThreads);
    std::barrier held(kThreads);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        uint8_t* block = nullptr;
        const int32_t native = KivNativeErrorOf([&] { block = manager.Allocate(kBlock); });
        if (native == 0) ++granted;
        held.arrive_and_wait();
        manager.Free(block);
      });
    }
    for (std::thread& t : threads) t.join();
    if (granted.load() > kThreads / 2) ++overdrawn;
  }
  manager.SetLimit(savedLimit);
  EXPECT_EQ(overdrawn, 0) << "more blocks were granted than the limit has room for";
}

// --- stale record IDs and match lists ---------------------------------------------------

// A cursor still holding the ID of a deleted last row must not overwrite or
// delete the new row that took its slot.
TEST(StaleRecordIDs, UpdateOrDeleteThroughAReusedSlotFailsAndKeepsTheNewRow) {
  for (const bool update : {true, false}) {
    SCOPED_TRACE(update ? "update" : "delete");
    TTestTable t("STALE");
    for (int32_t kod : {1, 2, 3}) t.main->InsertGcd(kod);
    TTestCursor stale(t.session, t.name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    stale.Open(*gcd);
    ASSERT_TRUE(stale.SeekKod(3));
    stale.StampCurrent();
    const int32_t oldSlot = LoadRecordID(stale.buffer + stale.cursor.BookmarkOffset()).PageNo;

    t.main->DeleteKod(3);
    EXPECT_EQ(t.main->InsertGcd(4), oldSlot);  // the slot is reused

    if (update) {
      const int32_t kod = 33;
      stale.cursor.SetFieldData(kKOD, &kod, stale.buffer);
      stale.cursor.PostRecord(false);
      EXPECT_EQ(stale.cursor.LastResultCode, crcUpdateFailed);
    } else {
      stale.cursor.DeleteRecord();
      EXPECT_EQ(stale.cursor.LastResultCode, crcDeleteFailed);
    }
    EXPECT_TRUE(Contains(stale.cursor.LastErrorText, "11645")) << stale.cursor.LastErrorText;
    EXPECT_EQ(t.main->ScanKod(), (std::vector<int32_t>{1, 2, 4}));
  }
}

// A filtered cursor built its match list; another cursor then changes a
// listed row so the filter rejects it, and replaces a deleted listed row by
// a new one in the same slot. Reading on through the list shows neither.
TEST(StaleRecordIDs, RowsReadThroughAMatchListPassTheFilterAgain) {
  TTestTable t("MATCHLIST");
  for (int32_t kod : {1, 2, 3, 4}) t.main->InsertGcd(kod);
  TTestCursor filtered(t.session, t.name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  filtered.Open(*gcd);
  const TKivFieldDefs& fields = filtered.cursor.TableFieldDefs();
  filtered.cursor.SetFilterCallback([&fields](const uint8_t* record) {
    int32_t kod = 0;
    return GetFieldData(kKOD, fields, &kod, record) && kod < 10;
  });
  filtered.cursor.CurrentBuffer = filtered.buffer;
  filtered.cursor.SetToBeginning();
  ASSERT_EQ(filtered.cursor.GetRecord(nmNext), nrFound);  // builds the list
  std::vector<int32_t> seen{filtered.Int(kKOD)};

  ASSERT_TRUE(t.main->SeekKod(2));
  t.main->StampCurrent();
  const int32_t rejected = 50;
  t.main->cursor.SetFieldData(kKOD, &rejected, t.main->buffer);
  t.main->cursor.PostRecord(false);
  ASSERT_EQ(t.main->cursor.LastResultCode, crcSuccess) << t.main->cursor.LastErrorText;
  t.main->DeleteKod(4);
  t.main->InsertGcd(70);

  while (filtered.cursor.GetRecord(nmNext) == nrFound) seen.push_back(filtered.Int(kKOD));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
}

// --- bounds that hold in every build -------------------------------------------------------

// A bookmark (or a corrupt record ID) naming a slot outside the array fails
// with a clear error instead of reading before the slots.
TEST(StorageBounds, PositionsOutsideTheSlotArrayFail) {
  TTestTable t("BOUNDS");
  for (int32_t kod : {1, 2, 3}) t.main->InsertGcd(kod);
  for (const int32_t slot : {-1, -5, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(slot);
    TKivCursorBookmark bookmark{};
    StoreRecordID(bookmark.data() + 2, TKivRecordID{slot, 0});
    t.main->cursor.GotoBookmark(bookmark);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { t.main->cursor.GetRecord(nmNext); }, &message), 11642);
    EXPECT_TRUE(Contains(message, std::to_string(slot))) << message;
  }
  // In range the cursor reads on as before.
  t.main->cursor.SetToBeginning();
  EXPECT_EQ(t.main->cursor.GetRecord(nmNext), nrFound);
}

// Every operation on a cursor that is not open fails with an error, in
// release builds too, instead of using a missing table.
TEST(StorageBounds, OperationsOnAClosedCursorFail) {
  TKivLocalSession session;
  Connect(session);
  TKivLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "NOT_OPEN";
  const std::vector<std::pair<const char*, std::function<void()>>> kOperations = {
      {"GetRecord", [&] { cursor.GetRecord(nmNext); }},
      {"GetRecordCount", [&] { cursor.GetRecordCount(); }},
      {"IsRecordValid", [&] { cursor.IsRecordValid(); }},
      {"SetRecNo", [&] { cursor.SetRecNo(1); }},
      {"GetRecNo", [&] { cursor.GetRecNo(); }},
      {"PostRecord", [&] { cursor.PostRecord(true); }},
      {"DeleteRecord", [&] { cursor.DeleteRecord(); }},
      {"DeleteAllRecords", [&] { cursor.DeleteAllRecords(); }},
      {"BeginTableRead", [&] { cursor.BeginTableRead(); }},
      {"FindKey", [&] { cursor.FindKey(sckEqual); }},
  };
  for (const auto& [name, operation] : kOperations) {
    std::string message;
    EXPECT_EQ(KivNativeErrorOf(operation, &message), 11643) << name;
    EXPECT_TRUE(Contains(message, "NOT_OPEN")) << name << ": " << message;
  }
}

// --- readers of one index ---------------------------------------------------------------------

// Readers of one table read its indexes side by side (no lock of the table
// data serialises them), so the key-path cache keeps each reading thread's
// position apart: sessions of the in-memory database share one session ID.
TEST(IndexReaders, EachThreadKeepsItsOwnKeyPath) {
  TKivKeyPathCache cache;
  TKivKeyPath a;
  a.AddLevel(7, 1, 3);
  TKivKeyPath b;
  b.AddLevel(9, 2, 4);
  b.AddLevel(11, 0, 5);
  std::barrier stored(2);
  auto reader = [&](TKivRecordID id, const TKivKeyPath& mine, bool& kept) {
    TKivKeyPath path;
    EXPECT_FALSE(cache.Lookup(0, id, true, path));  // first read: nothing cached
    cache.Store(0, id, mine);
    stored.arrive_and_wait();  // both threads stored under session 0
    kept = cache.Lookup(0, id, true, path) && path.LevelCount() == mine.LevelCount() &&
           path.Last().PageNo == mine.Last().PageNo;
  };
  bool keptA = false;
  bool keptB = false;
  RunBounded("two readers of one key-path cache", 10s,
             {[&] { reader(TKivRecordID{1, 1}, a, keptA); },
              [&] { reader(TKivRecordID{2, 1}, b, keptB); }});
  EXPECT_TRUE(keptA);
  EXPECT_TRUE(keptB);
  EXPECT_EQ(cache.Count(), 2);
  cache.Clear(0);  // a change of the index forgets every thread's path
  EXPECT_EQ(cache.Count(), 0);
}

// Another session deletes the row a reader in key order stands on; the
// reader's next step goes on from that row's key in both directions
// instead of ending the read (which hid every later row).
TEST(IndexReaders, AReaderWhoseRowWasDeletedGoesOnFromItsKey) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("IXGONE");
  CreateKodTable(setup, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestCursor writer(setup, name);
  writer.Open(*gcd);
  for (int32_t kod : {50, 10, 40, 20, 30}) ASSERT_EQ(TryInsert(writer, kod), crcSuccess);
  TKivLocalSession other;
  Connect(other);
  for (const TKivNavigationMode mode : {nmNext, nmPrior}) {
    TTestCursor reader(other, name);
    reader.Open(*gcd);
    reader.cursor.SetIndexName("KODX");
    reader.cursor.CurrentBuffer = reader.buffer;
    mode == nmNext ? reader.cursor.SetToBeginning() : reader.cursor.SetToEnd();
    for (int step = 0; step < 2; ++step) ASSERT_EQ(reader.cursor.GetRecord(mode), nrFound);
    const int32_t standing = reader.Int(kKOD);  // 20 forwards, 40 backwards
    writer.DeleteKod(standing);
    ASSERT_EQ(reader.cursor.GetRecord(mode), nrFound) << "after deleting " << standing;
    EXPECT_EQ(reader.Int(kKOD), 30);  // the neighbour of the deleted key either way
    ASSERT_EQ(TryInsert(writer, standing), crcSuccess);  // back for the other direction
  }
}

// Two sessions step through one indexed table in key order in lock-step, so
// each read of one runs while the other is between or inside its reads;
// both see every row once, in order (ThreadSanitizer checks the sharing).
TEST(IndexReaders, TwoSessionsReadOneIndexInLockStep) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("IXREAD");
  CreateKodTable(setup, name);
  constexpr int32_t kRows = 3000;  // several B-tree levels
  {
    TTestCursor w(setup, name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    w.Open(*gcd);
    // Inserted out of key order, so key order differs from slot order.
    for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(TryInsert(w, (i * 7919) % kRows), crcSuccess);
  }
  std::barrier step(2);
  std::vector<int32_t> seen[2];
  auto reader = [&](int who) {
    TKivLocalSession session;
    Connect(session);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    TTestCursor r(session, name);
    r.Open(*gcd);
    r.cursor.SetIndexName("KODX");
    r.cursor.CurrentBuffer = r.buffer;
    r.cursor.SetToBeginning();
    for (int32_t i = 0; i <= kRows; ++i) {
      step.arrive_and_wait();
      if (r.cursor.GetRecord(nmNext) == nrFound) seen[who].push_back(r.Int(kKOD));
    }
  };
  RunBounded("two index readers", 60s, {[&] { reader(0); }, [&] { reader(1); }});
  std::vector<int32_t> expected(kRows);
  for (int32_t i = 0; i < kRows; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(seen[0], expected);
  EXPECT_EQ(seen[1], expected);
}

// --- transactions beside readers -----------------------------------------------------------

// A rollback puts the table's image back, record storage included, while
// another session scans the table over and over. Every scan sees each
// committed row once, and nothing else but the one row of the transaction
// then open; no scan reads storage the rollback let go of.
TEST(TransactionThreads, ReaderBesideRollbacksSeesTheCommittedRowsOnly) {
  constexpr int32_t kRows = 200;
  constexpr int32_t kRounds = 150;
  constexpr int32_t kRolledBack = 1000000;
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("ROLLBACKREAD");
  {
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    TTestCursor filler(setup, name);
    filler.Open(*gcd);
    for (int32_t k = 0; k < kRows; ++k) filler.InsertGcd(k);
    filler.cursor.Close();
  }
  std::atomic<bool> done{false};
  std::atomic<int32_t> scans{0};
  std::atomic<int32_t> wrongScans{0};
  std::atomic<int32_t> wrongInserts{0};
  RunBounded("rollbacks beside a reader", 60s,
             {[&] {
                TKivLocalSession s;
                Connect(s);
                TTestCursor c(s, name);
                std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
                c.Open(*gcd);
                for (int32_t round = 0; round < kRounds; ++round) {
                  s.StartTransaction();
                  if (TryInsert(c, kRolledBack + round) != 0) ++wrongInserts;
                  s.Rollback();
                }
                done = true;
              },
              [&] {
                TKivLocalSession s;
                Connect(s);
                TTestCursor c(s, name);
                std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
                c.Open(*gcd);
                // At least one scan after the last rollback.
                for (bool last = false; !last;) {
                  last = done.load();
                  std::vector<int32_t> kods = c.ScanKod();
                  std::sort(kods.begin(), kods.end());
                  int32_t committed = 0;
                  while (committed < static_cast<int32_t>(kods.size()) &&
                         kods[static_cast<size_t>(committed)] == committed)
                    ++committed;
                  const size_t extra = kods.size() - static_cast<size_t>(committed);
                  if (committed != kRows || extra > 1 || (extra == 1 && kods.back() < kRolledBack))
                    ++wrongScans;
                  ++scans;
                }
              }});
  EXPECT_EQ(wrongInserts.load(), 0);
  EXPECT_EQ(wrongScans.load(), 0) << "of " << scans.load() << " scans";
  TTestCursor c(setup, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  std::vector<int32_t> expected(kRows);
  for (int32_t k = 0; k < kRows; ++k) expected[static_cast<size_t>(k)] = k;
  EXPECT_EQ(c.ScanKod(), expected);
  c.cursor.Close();
  c.cursor.DropTable(false);
}

// --- sessions and transactions against a model -----------------------------------------------

namespace {

// What every session sees of the database: the rows of each shared table
// (KOD -> AP) and which scratch tables exist. Writes go in place, so every
// session sees the open transaction's changes; other sessions' writes are
// refused while it is open, and its end either keeps them or puts back the
// state at its start.
struct TDbModel {
  std::vector<std::map<int32_t, int32_t>> rows;
  std::vector<bool> scratch;
  bool operator==(const TDbModel&) const = default;
};

// One seeded run: kSessions sessions, each with a cursor on every shared
// table, take random steps (insert, update, delete, start, commit,
// rollback, create or drop a scratch table) in a random order. After every
// step the engine must show the model's current state; the steps taken are
// kept so a failure names the shortest run that shows it.
class TSessionModelRun {
 public:
  static constexpr int kSessions = 3;
  static constexpr int kTables = 2;
  static constexpr int kScratch = 2;
  static constexpr int32_t kKeys = 40;

  explicit TSessionModelRun(uint32_t seed) : rng_(seed) {
    Connect(setup_);
    for (int t = 0; t < kTables; ++t) {
      tables_.push_back(UniqueTableName("MODEL"));
      CreateKodTable(setup_, tables_.back());
    }
    for (int t = 0; t < kScratch; ++t) scratchNames_.push_back(UniqueTableName("MODELSCRATCH"));
    current_.rows.resize(kTables);
    current_.scratch.assign(kScratch, false);
    committed_ = current_;
    for (int s = 0; s < kSessions; ++s) {
      sessions_.push_back(std::make_unique<TKivLocalSession>());
      Connect(*sessions_.back());
      std::vector<std::unique_ptr<TTestCursor>> cursors;
      for (const std::string& name : tables_) {
        cursors.push_back(std::make_unique<TTestCursor>(*sessions_.back(), name));
        cursors.back()->Open(*gcd_);
      }
      cursors_.push_back(std::move(cursors));
    }
  }

  ~TSessionModelRun() {
    if (owner_ >= 0) sessions_[static_cast<size_t>(owner_)]->Rollback();
    cursors_.clear();
    for (const std::string& name : tables_) DropIfThere(name);
    for (const std::string& name : scratchNames_) DropIfThere(name);
  }

  // One random step and the check after it; false (with Failure() set) on
  // the first difference.
  // forced: the session to step (the threaded run gives each its thread).
  bool Step(int forced = -1) {
    const int s = forced >= 0 ? forced : static_cast<int>(rng_() % kSessions);
    const int t = static_cast<int>(rng_() % kTables);
    const int op = static_cast<int>(rng_() % 100);
    const int32_t kod = static_cast<int32_t>(rng_() % kKeys);
    const auto ap = static_cast<int32_t>(rng_() % 1000);
    const bool refused = owner_ >= 0 && owner_ != s;  // another session's transaction
    TKivLocalSession& session = *sessions_[static_cast<size_t>(s)];
    TTestCursor& c = *cursors_[static_cast<size_t>(s)][static_cast<size_t>(t)];
    std::map<int32_t, int32_t>& rows = current_.rows[static_cast<size_t>(t)];
    std::string what = "s" + std::to_string(s) + " ";
    std::string outcome;
    if (op < 30) {
      what += "insert t" + std::to_string(t) + " kod " + std::to_string(kod);
      const int32_t native = KivNativeErrorOf([&] { TryInsert(c, kod, ap); });
      outcome = Outcome(c, native);
      const bool duplicate = rows.count(kod) > 0;
      Expect(refused ? "31200" : duplicate ? "30320" : "ok", outcome);
      if (!refused && !duplicate) rows[kod] = ap;
    } else if (op < 45) {
      what += "update t" + std::to_string(t) + " kod " + std::to_string(kod);
      if (c.SeekKod(kod)) {
        c.StampCurrent();
        std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
        c.cursor.OldBuffer = old.data();
        c.cursor.SetFieldData(kAP, &ap, c.buffer);
        const int32_t native = KivNativeErrorOf([&] { c.cursor.PostRecord(false); });
        c.cursor.OldBuffer = nullptr;
        outcome = Outcome(c, native);
        Expect(refused ? "31200" : "ok", outcome);
        if (!refused) rows[kod] = ap;
      } else {
        Expect(rows.count(kod) ? "found" : "missing", "missing");
      }
    } else if (op < 60) {
      what += "delete t" + std::to_string(t) + " kod " + std::to_string(kod);
      if (c.SeekKod(kod)) {
        c.StampCurrent();
        const int32_t native = KivNativeErrorOf([&] { c.cursor.DeleteRecord(); });
        outcome = Outcome(c, native);
        Expect(refused ? "31200" : "ok", outcome);
        if (!refused) rows.erase(kod);
      } else {
        Expect(rows.count(kod) ? "found" : "missing", "missing");
      }
    } else if (op < 72) {
      what += "start";
      outcome = Outcome(KivNativeErrorOf([&] { session.StartTransaction(); }));
      Expect(owner_ == s ? "10814" : owner_ >= 0 ? "31201" : "ok", outcome);
      if (owner_ < 0) {
        owner_ = s;
        committed_ = current_;
      }
    } else if (op < 80) {
      what += "commit";
      outcome = Outcome(KivNativeErrorOf([&] { session.Commit(false); }));
      Expect(owner_ == s ? "ok" : "10816", outcome);
      if (owner_ == s) {
        owner_ = -1;
        committed_ = current_;
      }
    } else if (op < 90) {
      what += "rollback";
      outcome = Outcome(KivNativeErrorOf([&] { session.Rollback(); }));
      Expect(owner_ == s ? "ok" : "10818", outcome);
      if (owner_ == s) {
        owner_ = -1;
        current_ = committed_;
      }
    } else {
      const int x = static_cast<int>(static_cast<uint32_t>(op) % kScratch);
      const std::string& name = scratchNames_[static_cast<size_t>(x)];
      TTestCursor scratch(session, name);
      if (!current_.scratch[static_cast<size_t>(x)]) {
        what += "create scratch " + std::to_string(x);
        outcome = Outcome(scratch, KivNativeErrorOf([&] {
                            scratch.Open(*gcd_);
                            scratch.InsertGcd(kod);
                            scratch.cursor.Close();
                          }));
        Expect(refused ? "31200" : "ok", outcome);
        if (!refused) current_.scratch[static_cast<size_t>(x)] = true;
      } else {
        what += "drop scratch " + std::to_string(x);
        outcome = Outcome(scratch, KivNativeErrorOf([&] { scratch.cursor.DropTable(false); }));
        Expect(refused ? "31200" : "ok", outcome);
        if (!refused) current_.scratch[static_cast<size_t>(x)] = false;
      }
    }
    steps_.push_back(what + " -> " + (outcome.empty() ? "-" : outcome));
    if (failure_.empty()) CheckState();
    return failure_.empty();
  }

  const std::string& Failure() const { return failure_; }
  const std::vector<std::string>& Tables() const { return tables_; }
  std::string Steps() const {
    std::string out;
    for (const std::string& step : steps_) out += "  " + step + "\n";
    return out;
  }

 private:
  // A session's own step reports failures by exception only.
  static std::string Outcome(int32_t native) { return native != 0 ? std::to_string(native) : "ok"; }
  static std::string Outcome(TTestCursor& c, int32_t native) {
    if (native != 0) return std::to_string(native);
    if (c.cursor.LastResultCode == crcSuccess) return "ok";
    for (const char* known : {"31200", "30320"})
      if (Contains(c.cursor.LastErrorText, known)) return known;
    return "result " + std::to_string(c.cursor.LastResultCode) + ": " + c.cursor.LastErrorText;
  }

  void Expect(const std::string& expected, const std::string& got) {
    if (failure_.empty() && expected != got) failure_ = "expected " + expected + ", got " + got;
  }

  // Every session reads every table as the model has it; the scratch
  // tables exist as the model says.
  void CheckState() {
    for (int s = 0; s < kSessions && failure_.empty(); ++s) {
      for (int t = 0; t < kTables; ++t) {
        TTestCursor& c = *cursors_[static_cast<size_t>(s)][static_cast<size_t>(t)];
        std::map<int32_t, int32_t> seen;
        c.cursor.CurrentBuffer = c.buffer;
        c.cursor.SetToBeginning();
        while (c.cursor.GetRecord(nmNext) == nrFound)
          if (!seen.emplace(c.Int(kKOD), c.Int(kAP)).second) seen[-1] = 0;  // seen twice
        if (seen != current_.rows[static_cast<size_t>(t)]) {
          failure_ = "session " + std::to_string(s) + " reads table " + std::to_string(t) + " as " +
                     Text(seen) + ", model " + Text(current_.rows[static_cast<size_t>(t)]);
          return;
        }
      }
    }
    for (int x = 0; x < kScratch && failure_.empty(); ++x)
      if (setup_.TableExists(scratchNames_[static_cast<size_t>(x)]) !=
          current_.scratch[static_cast<size_t>(x)])
        failure_ = "scratch table " + std::to_string(x) +
                   " exists: " + (current_.scratch[static_cast<size_t>(x)] ? "no" : "yes") +
                   ", model the other";
  }

  static std::string Text(const std::map<int32_t, int32_t>& rows) {
    std::string out = "{";
    for (const auto& [k, v] : rows) out += " " + std::to_string(k) + ":" + std::to_string(v);
    return out + " }";
  }

  void DropIfThere(const std::string& name) {
    if (!setup_.TableExists(name)) return;
    TKivLocalCursor dropper;
    dropper.Session = &setup_;
    dropper.TableName = name;
    dropper.InMemory = true;
    dropper.DropTable(false);
  }

  std::mt19937 rng_;
  TKivLocalSession setup_;
  std::unique_ptr<TKivFieldDefs> gcd_ = GcdFieldDefs();
  std::vector<std::string> tables_;
  std::vector<std::string> scratchNames_;
  std::vector<std::unique_ptr<TKivLocalSession>> sessions_;
  // Declared after the sessions: the cursors go first.
  std::vector<std::vector<std::unique_ptr<TTestCursor>>> cursors_;
  TDbModel current_;
  TDbModel committed_;  // the state the open transaction started from
  int owner_ = -1;      // session with the open transaction
  std::vector<std::string> steps_;
  std::string failure_;
};

// Seconds for the model runs: KIV_MODEL_SECONDS, else the short default.
double ModelSeconds(double fallback) {
  const char* text = std::getenv("KIV_MODEL_SECONDS");
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

}  // namespace

// Seeded runs of sessions and transactions, each step checked against the
// model; a failure prints the seed and the steps up to it.
TEST(SessionModel, RandomStepsOfSessionsAndTransactionsMatchTheModel) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(ModelSeconds(1.5));
  uint32_t seed = 1;
  if (const char* text = std::getenv("KIV_MODEL_SEED"))
    seed = static_cast<uint32_t>(std::atol(text));
  int runs = 0;
  int64_t steps = 0;
  do {
    TSessionModelRun run(seed);
    for (int i = 0; i < 300; ++i, ++steps) {
      if (!run.Step()) {
        ADD_FAILURE() << "seed " << seed << ": " << run.Failure() << "\nsteps:\n" << run.Steps();
        return;
      }
    }
    ++runs;
    ++seed;
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_GT(steps, 0);
  std::printf("session model: %d runs, %lld steps\n", runs, static_cast<long long>(steps));
}

// The model run with each session on a thread of its own, the steps taken
// in turn, while a reader of its own session scans the tables without
// waiting for the steps: the model still holds after every step, and the
// reader never meets a value no step wrote.
TEST(SessionModel, SessionsOnThreadsMatchTheModelBesideAFreeReader) {
  const double seconds = ModelSeconds(1.0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  TSessionModelRun run(7);
  std::mutex turn;
  std::atomic<bool> failed{false};
  std::atomic<int32_t> garbage{0};
  std::atomic<int64_t> steps{0};
  auto stepper = [&](int s) {
    while (!failed && std::chrono::steady_clock::now() < end) {
      std::lock_guard<std::mutex> guard(turn);
      if (!run.Step(s)) failed = true;
      ++steps;
    }
  };
  auto reader = [&] {
    TKivLocalSession session;
    Connect(session);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    std::vector<std::unique_ptr<TTestCursor>> cursors;
    for (const std::string& name : run.Tables()) {
      cursors.push_back(std::make_unique<TTestCursor>(session, name));
      cursors.back()->Open(*gcd);
    }
    while (!failed && std::chrono::steady_clock::now() < end) {
      for (auto& c : cursors) {
        c->cursor.CurrentBuffer = c->buffer;
        c->cursor.SetToBeginning();
        while (c->cursor.GetRecord(nmNext) == nrFound) {
          const int32_t kod = c->Int(kKOD);
          const int32_t ap = c->Int(kAP);
          if (kod < 0 || kod >= TSessionModelRun::kKeys || ap < 0 || ap >= 1000) ++garbage;
        }
      }
    }
  };
  // The threads stop stepping at `end`; a longer run by hand gets a longer
  // bound.
  RunBounded("sessions on threads beside a reader",
             std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)) + 60s,
             {[&] { stepper(0); }, [&] { stepper(1); }, [&] { stepper(2); }, reader});
  EXPECT_FALSE(failed.load()) << run.Failure() << "\nsteps:\n" << run.Steps();
  EXPECT_EQ(garbage.load(), 0);
  EXPECT_GT(steps.load(), 0);
}

// --- stress ----------------------------------------------------------------------------------

// Several sessions open, drop, create, insert, update, delete, read and read
// through a filter on shared tables for a bounded time. Afterwards every
// committed row is there exactly once with its last value, every index is
// intact, and no filtered read returned a row its filter rejects.
TEST(TableThreads, StressOfMixedOperationsKeepsEveryCommittedRow) {
  constexpr int kThreads = 4;
  constexpr int kTables = 2;
  constexpr auto kDuration = 2000ms;
  TKivLocalSession setup;
  Connect(setup);
  std::vector<std::string> shared;
  for (int i = 0; i < kTables; ++i) {
    shared.push_back(UniqueTableName("STRESS"));
    CreateKodTable(setup, shared.back());
  }
  const std::string volatileName = UniqueTableName("VOLATILE");
  std::atomic<int> filterViolations{0};
  std::atomic<int> unexpected{0};
  std::mutex reportMutex;
  std::string firstReport;
  auto report = [&](const std::string& what) {
    ++unexpected;
    std::lock_guard<std::mutex> guard(reportMutex);
    if (firstReport.empty()) firstReport = what;
  };
  // Per thread and table: KOD -> AP of the committed rows.
  std::vector<std::vector<std::map<int32_t, int32_t>>> models(
      kThreads, std::vector<std::map<int32_t, int32_t>>(kTables));
  const auto end = std::chrono::steady_clock::now() + kDuration;

  auto worker = [&](int th) {
    std::mt19937 rng(static_cast<uint32_t>(th) * 7919u + 1u);
    TKivLocalSession session;
    Connect(session);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    std::vector<std::unique_ptr<TTestCursor>> cursors;
    for (const std::string& name : shared) {
      cursors.push_back(std::make_unique<TTestCursor>(session, name));
      cursors.back()->Open(*gcd);
    }
    int32_t nextKod = th * 1000000;
    while (std::chrono::steady_clock::now() < end) {
      const int table = static_cast<int>(rng() % kTables);
      TTestCursor& c = *cursors[static_cast<size_t>(table)];
      std::map<int32_t, int32_t>& model =
          models[static_cast<size_t>(th)][static_cast<size_t>(table)];
      const int op = static_cast<int>(rng() % 100);
      if (op < 30 || model.empty()) {
        const int32_t kod = nextKod++;
        const auto ap = static_cast<int32_t>(rng() % 1000);
        if (TryInsert(c, kod, ap) != crcSuccess) report("insert: " + c.cursor.LastErrorText);
        model[kod] = ap;
      } else if (op < 45) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        if (!c.SeekKod(it->first)) {
          report("update: own row missing");
          continue;
        }
        c.StampCurrent();
        // The row before the edit, as the dataset layer hands it over.
        std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
        c.cursor.OldBuffer = old.data();
        const auto ap = static_cast<int32_t>(rng() % 1000);
        c.cursor.SetFieldData(kAP, &ap, c.buffer);
        c.cursor.PostRecord(false);
        c.cursor.OldBuffer = nullptr;
        if (c.cursor.LastResultCode != crcSuccess) report("update: " + c.cursor.LastErrorText);
        it->second = ap;
      } else if (op < 60) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        if (!c.SeekKod(it->first)) {
          report("delete: own row missing");
          continue;
        }
        c.StampCurrent();
        c.cursor.DeleteRecord();
        if (c.cursor.LastResultCode != crcSuccess) report("delete: " + c.cursor.LastErrorText);
        model.erase(it);
      } else if (op < 70) {
        // Every own row is seen exactly once, in physical order or (on a
        // cursor of its own, so readers of the index meet) in KOD order.
        const bool byIndex = op >= 65;
        std::vector<int32_t> kods;
        if (byIndex) {
          TTestCursor k(session, shared[static_cast<size_t>(table)]);
          k.Open(*gcd);
          k.cursor.SetIndexName("KODX");
          kods = k.ScanKod();
          if (!std::is_sorted(kods.begin(), kods.end())) report("index read: out of KOD order");
        } else {
          kods = c.ScanKod();
        }
        std::map<int32_t, int> counts;
        for (int32_t kod : kods)
          if (kod / 1000000 == th) ++counts[kod];
        for (const auto& [kod, ap] : model)
          if (counts[kod] != 1) report("read: own row seen " + std::to_string(counts[kod]) + "x");
      } else if (op < 80) {
        TTestCursor f(session, shared[static_cast<size_t>(table)]);
        f.Open(*gcd);
        const TKivFieldDefs& fields = f.cursor.TableFieldDefs();
        auto passes = [&fields](const uint8_t* record) {
          int32_t ap = 0;
          return GetFieldData(kAP, fields, &ap, record) && ap % 2 == 0;
        };
        f.cursor.SetFilterCallback(passes);
        f.cursor.CurrentBuffer = f.buffer;
        f.cursor.SetToBeginning();
        while (f.cursor.GetRecord(nmNext) == nrFound)
          if (!passes(f.buffer)) ++filterViolations;
      } else if (op < 85) {
        // A shared table cannot go while this session has it open.
        TTestCursor d(session, shared[static_cast<size_t>(table)]);
        const int32_t native = KivNativeErrorOf([&] { d.cursor.DropTable(false); });
        if (native != 20017) report("drop of an open table: " + std::to_string(native));
      } else {
        // The volatile table: created, filled, renamed back and forth and
        // dropped by whichever session gets there.
        TTestCursor v(session, volatileName);
        const int what = static_cast<int>(rng() % 4);
        int32_t native = 0;
        if (what == 0) {
          native = KivNativeErrorOf([&] {
            v.Open(*gcd);
            TryInsert(v, static_cast<int32_t>(rng() % 100));
            v.ScanKod();
          });
          if (native != 0 && native != 10028 && native != 10523 && native != 20017)
            report("volatile open: " + std::to_string(native));
        } else if (what == 1) {
          native = KivNativeErrorOf([&] { v.cursor.DropTable(false); });
          if (native != 0 && native != 10027 && native != 20017)
            report("volatile drop: " + std::to_string(native));
        } else if (what == 2) {
          v.cursor.InMemory = false;
          native = KivNativeErrorOf([&] {
            v.Open(*gcd);
            v.ScanKod();
          });
          if (native != 0 && native != 10028) report("volatile read: " + std::to_string(native));
        } else {
          native = KivNativeErrorOf([&] {
            v.cursor.RenameTable(volatileName + "_R");
            v.cursor.TableName = volatileName + "_R";
            v.cursor.RenameTable(volatileName);
          });
          if (native != 0 && native != 10151 && native != 10150 && native != 11491)
            report("volatile rename: " + std::to_string(native));
        }
      }
    }
  };
  std::vector<std::function<void()>> bodies;
  for (int th = 0; th < kThreads; ++th) bodies.emplace_back([&, th] { worker(th); });
  RunBounded("stress", kDuration + 20000ms, bodies);

  EXPECT_EQ(unexpected.load(), 0) << firstReport;
  EXPECT_EQ(filterViolations.load(), 0);
  for (int table = 0; table < kTables; ++table) {
    std::map<int32_t, int32_t> expected;
    for (int th = 0; th < kThreads; ++th)
      for (const auto& [kod, ap] : models[static_cast<size_t>(th)][static_cast<size_t>(table)])
        expected[kod] = ap;
    TTestCursor reader(setup, shared[static_cast<size_t>(table)]);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    reader.Open(*gcd);
    std::map<int32_t, int32_t> found;
    int duplicates = 0;
    reader.cursor.CurrentBuffer = reader.buffer;
    reader.cursor.SetToBeginning();
    while (reader.cursor.GetRecord(nmNext) == nrFound)
      if (!found.emplace(reader.Int(kKOD), reader.Int(kAP)).second) ++duplicates;
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(found, expected);
    CheckIndexes(*reader.cursor.TableData());
    reader.cursor.Close();
    reader.cursor.DropTable(false);
  }
  for (const std::string& name : {volatileName, volatileName + "_R"}) {
    if (!setup.TableExists(name)) continue;
    TTestCursor d(setup, name);
    d.cursor.DropTable(false);
  }
}

// --- transactions ---------------------------------------------------------------------

// One session inserts inside transactions that it rolls back, over and
// over, while another session keeps inserting: the other's inserts are
// refused while a transaction is open (31200) and stored otherwise, and in
// the end the table holds exactly the other's stored rows, its unique index
// whole.
TEST(TransactionThreads, OtherSessionsInsertOnlyBetweenTransactions) {
  TKivLocalSession setup;
  Connect(setup);
  const std::string name = UniqueTableName("TXTHREADS");
  CreateKodTable(setup, name);
  constexpr int32_t kRolledBack = 1000000;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> stored{0};
  std::atomic<int32_t> wrong{0};
  RunBounded("transactions beside inserts", 60s,
             {[&] {
                TKivLocalSession s;
                Connect(s);
                TTestCursor c(s, name);
                std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
                c.Open(*gcd);
                for (int32_t round = 0; round < 100; ++round) {
                  s.StartTransaction();
                  for (int32_t k = 0; k < 5; ++k)
                    if (TryInsert(c, kRolledBack + round * 10 + k) != 0) ++wrong;
                  s.Rollback();
                }
                stop = true;
              },
              [&] {
                TKivLocalSession s;
                Connect(s);
                TTestCursor c(s, name);
                std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
                c.Open(*gcd);
                int32_t kod = 0;
                while (!stop) {
                  int32_t result = -1;
                  const int32_t native = KivNativeErrorOf([&] { result = TryInsert(c, kod); });
                  if (native == 31200) {
                    // a transaction was open
                  } else if (native == 0 && result == 0) {
                    ++stored;
                    ++kod;
                  } else {
                    ++wrong;
                  }
                  std::this_thread::yield();
                }
              }});
  EXPECT_EQ(wrong.load(), 0);
  TTestCursor c(setup, name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  c.Open(*gcd);
  const std::vector<int32_t> kods = c.ScanKod();
  EXPECT_EQ(static_cast<int32_t>(kods.size()), stored.load());
  for (int32_t i = 0; i < static_cast<int32_t>(kods.size()); ++i) EXPECT_EQ(kods[i], i);
  CheckIndexes(*c.cursor.TableData());
  c.cursor.Close();
  TKivLocalCursor dropper;
  dropper.Session = &setup;
  dropper.TableName = name;
  dropper.InMemory = true;
  dropper.DropTable(false);
}
