// UPDATE beside other sessions: the statement chooses its rows in one pass
// and writes them in a second, and other sessions change the table in
// between. A row is written only if it is still the row chosen, with the
// bytes the new values were computed from. Bounded runs on two threads;
// ThreadSanitizer runs this program too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dataset/KivMain.h"
#include "dataset/KivSession.h"
#include "engine/dataset/KivDataSetTestSupport.h"
#include "engine/sql/KivSQLTestSupport.h"

namespace {

// A query on "MEMORY" in the named session (empty: the default one).
void Declare(TKivQuery& query, const std::string& session) {
  kivsql::DeclareQuery(query);
  if (!session.empty()) query.SetSessionName(session);
}

int32_t Exec(TKivQuery& query, const std::string& text) {
  query.SQL().Clear();
  query.SQL().Add(text);
  query.ExecuteStatement();
  return query.RowsAffected();
}

kivsql::TRows Select(TKivQuery& query, const std::string& text) {
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(text);
  query.Open();
  kivsql::TRows rows = kivsql::ReadAll(query);
  query.Close();
  return rows;
}

// Table `name` (k integer, v integer) holding k = 0 .. rows - 1, v = 0.
void CreateTable(const std::string& name, int32_t rows) {
  TKivQuery q;
  Declare(q, "");
  Exec(q, "create table " + name + " (k integer, v integer)");
  for (int32_t k = 0; k < rows; ++k)
    Exec(q, "insert into " + name + " values (" + std::to_string(k) + ", 0)");
}

void DropTable(const std::string& name) {
  TKivQuery q;
  Declare(q, "");
  Exec(q, "drop table " + name);
}

// A session of its own for one thread.
struct TThreadSession {
  explicit TThreadSession(const std::string& name) { session.SetSessionName(name); }
  TKivSession session;
};

}  // namespace

// The case: one session raises v of one row again and again while
// another deletes rows in front of it one by one. Rows chosen by their
// place in the table would move under the writer; the row written must be
// the row chosen, and no other row may change.
TEST(UpdateThreads, RowsDeletedBetweenThePassesNeverRedirectTheWrite) {
  const std::string table = kivds::UniqueTableName("UO");
  constexpr int32_t kRows = 600;
  constexpr int32_t kUpdates = 300;
  constexpr int32_t kDeleted = 400;
  CreateTable(table, kRows);
  std::atomic<int32_t> affected{0};
  std::atomic<int32_t> failures{0};
  std::thread updater([&] {
    TThreadSession own("UPD_U");
    TKivQuery q;
    Declare(q, "UPD_U");
    for (int32_t i = 0; i < kUpdates; ++i) {
      try {
        affected += Exec(q, "update " + table + " set v = v + 1 where k = 500");
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    }
  });
  std::thread deleter([&] {
    TThreadSession own("UPD_D");
    TKivQuery q;
    Declare(q, "UPD_D");
    for (int32_t k = 0; k < kDeleted; ++k) {
      try {
        Exec(q, "delete from " + table + " where k = " + std::to_string(k));
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    }
  });
  updater.join();
  deleter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(affected.load(), kUpdates);
  TKivQuery q;
  Declare(q, "");
  const kivsql::TRows rows = Select(q, "select k, v from " + table + " order by k");
  ASSERT_EQ(rows.Rows.size(), static_cast<size_t>(kRows - kDeleted));
  int32_t changed = 0;
  for (size_t i = 0; i < rows.Rows.size(); ++i) {
    const int32_t k = kDeleted + static_cast<int32_t>(i);
    ASSERT_EQ(rows.Rows[i][0], std::to_string(k));
    if (k == 500)
      EXPECT_EQ(rows.Rows[i][1], std::to_string(kUpdates));
    else if (rows.Rows[i][1] != "0")
      ++changed;
  }
  EXPECT_EQ(changed, 0) << "rows the condition rejects were written";
  DropTable(table);
}

// Two sessions raise the same row at once: a value computed from bytes
// another session has replaced since is never written over them. Each
// statement either adds its one or fails whole (31037), so the row ends at
// the number of statements that succeeded.
TEST(UpdateThreads, ConcurrentIncrementsOfOneRowAreNeverLost) {
  const std::string table = kivds::UniqueTableName("UI");
  CreateTable(table, 50);
  constexpr int32_t kUpdates = 200;
  std::atomic<int32_t> succeeded{0};
  std::atomic<int32_t> unexpected{0};
  auto body = [&](const std::string& name) {
    TThreadSession own(name);
    TKivQuery q;
    Declare(q, name);
    for (int32_t i = 0; i < kUpdates; ++i) {
      const kivsql::TFailure failure = kivsql::FailureOf([&] {
        if (Exec(q, "update " + table + " set v = v + 1 where k = 7") == 1) ++succeeded;
      });
      if (failure.Native == 0) continue;
      // The dataset layer reports the engine's failure as its plain error.
      if (failure.Native != 31037 && failure.Message.find("31037") == std::string::npos) {
        ++unexpected;
        ADD_FAILURE() << failure.Native << " " << failure.Message;
      }
    }
  };
  std::thread first(body, "UPD_A");
  std::thread second(body, "UPD_B");
  first.join();
  second.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(succeeded.load(), 0);
  TKivQuery q;
  Declare(q, "");
  const kivsql::TRows rows = Select(q, "select v from " + table + " where k = 7");
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Rows[0][0], std::to_string(succeeded.load()));
  DropTable(table);
}
