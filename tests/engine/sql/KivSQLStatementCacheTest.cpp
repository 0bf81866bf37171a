// The statement cache: a query that runs texts differing only in literals
// reuses its parsed commands, and every result, error and row must be what
// a fresh parse of each text gives. Each text runs twice: through one
// long-lived query on table A (its cache warm) and through a new query on
// table B (which parses every text); the outcomes and then both tables are
// compared.
#include "sql/KivSQLStatementCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"

using namespace kivsql;

namespace {

// What one statement gave: its rows (a select) or rows affected, or its
// failure.
struct TOutcome {
  TRows Rows;
  int32_t Affected = -1;
  TFailure Failure;
};

bool operator==(const TOutcome& a, const TOutcome& b) {
  return a.Rows.Header == b.Rows.Header && a.Rows.Rows == b.Rows.Rows &&
         a.Affected == b.Affected && a.Failure.Native == b.Failure.Native &&
         a.Failure.Message == b.Failure.Message;
}

std::string Describe(const TOutcome& o) {
  std::string text = "affected " + std::to_string(o.Affected) + ", failure " +
                     std::to_string(o.Failure.Native) + " '" + o.Failure.Message + "', rows:";
  for (const auto& row : o.Rows.Rows) {
    text += "\n ";
    for (const auto& field : row) text += " [" + field + "]";
  }
  return text;
}

// Every "@" of the template names the table.
std::string ForTable(std::string text, const std::string& table) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, table);
  return text;
}

TOutcome RunText(TKivQuery& query, const std::string& text) {
  TOutcome outcome;
  outcome.Failure = FailureOf([&] {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(text);
    const bool select = text.rfind("select", 0) == 0;
    if (select) {
      query.Open();
      outcome.Rows = ReadAll(query);
      query.Close();
    } else {
      query.ExecuteStatement();
      outcome.Affected = query.RowsAffected();
    }
  });
  return outcome;
}

class StatementCache : public ::testing::Test {
 protected:
  void SetUp() override {
    DeclareQuery(warm_);
    for (const char* table : {"CacheA", "CacheB"}) {
      Drop(table);
      Fresh(ForTable("create table @ (k integer, name varchar(12), h double, n bigint)", table));
    }
  }

  void TearDown() override {
    warm_.Close();
    for (const char* table : {"CacheA", "CacheB"}) Drop(table);
  }

  static void Drop(const std::string& table) {
    TKivQuery q;
    DeclareQuery(q);
    RunText(q, "drop table if exists " + table);
  }

  static TOutcome Fresh(const std::string& text) {
    TKivQuery q;
    DeclareQuery(q);
    return RunText(q, text);
  }

  // Runs the template on both tables and expects the same outcome.
  void Both(const std::string& text) {
    const TOutcome warm = RunText(warm_, ForTable(text, "CacheA"));
    const TOutcome fresh = Fresh(ForTable(text, "CacheB"));
    EXPECT_TRUE(warm == fresh) << text << "\nwarm: " << Describe(warm)
                               << "\nfresh: " << Describe(fresh);
  }

  void ExpectSameTables() {
    const TOutcome a = Fresh("select * from CacheA");
    const TOutcome b = Fresh("select * from CacheB");
    EXPECT_TRUE(a == b) << "A: " << Describe(a) << "\nB: " << Describe(b);
  }

  kivds::TSeparatorScope separator_{'.'};
  TKivQuery warm_;
};

TEST_F(StatementCache, TextsThatDifferInConstantsGiveWhatAFreshParseGives) {
  const std::vector<std::string> texts = {
      // Same shape, other values; then other types of constant in the same
      // places (integer, decimal, text, NULL), quoting, signs and empty text.
      "insert into @ (k, name, h, n) values (1, 'one', 1.5, 10)",
      "insert into @ (k, name, h, n) values (2, 'two', 2.25, 20)",
      "insert into @ (k, name, h, n) values (3, 'it''s', -3.5, -30)",
      "insert into @ (k, name, h, n) values (4, '', 4, null)",
      "insert into @ (k, name, h, n) values ('5', \"five\", '5.5', 50.0)",
      "insert into @ (k, name, h, n) values (-6, 'six', 6e1, $10)",
      "insert into @ (k, name, h, n) values (null, null, null, null)",
      "insert into @ (k, name, h, n) values (7, 'seven', 7.5, 70)",
      // Failures on a warm command: a value the column refuses, a literal
      // out of range (with its position), a text too long.
      "insert into @ (k, name, h, n) values ('x', 'bad', 1.0, 1)",
      "insert into @ (k, name, h, n) values (8, 'eight', 8.5, 99999999999999999999)",
      "insert into @ (k, name, h, n) values (9, 'a name far too long for it', 9.5, 90)",
      "insert into @ (k, name, h, n) values (10, 'ten', 10.5, 100)",
      // Selects of one shape with other constants, types and quoting.
      "select k, name from @ where k=1 and h=1.5",
      "select k, name from @ where k=2 and h=2.25",
      "select k, name from @ where k=-6 and h=60",
      "select k, name from @ where k='5' and h=5.5",
      "select k, name from @ where k=3 and name='it''s'",
      "select k, name from @ where k=7 and name=\"seven\"",
      "select k, name from @ where k=99999999999999999999 and h=1",
      "select k, name from @ where k=1 and h=1.5",
      "select * from @ where name='' or name is null",
      "select * from @ where name='one' or name is null",
      "select distinct n from @ where n>15 order by n",
      "select distinct n from @ where n>25 order by n",
      // Literals the parse reads as part of the statement's form, not as a
      // value: they must match for a reuse.
      "select top 2 k from @ where k>0",
      "select top 3 k from @ where k>0",
      "select k, 'x' as tag from @ where k=1",
      "select k, 'longer tag' as tag from @ where k=1",
      "select k from @ order by 1",
      // Deletes of one shape.
      "delete from @ where k=10",
      "delete from @ where k=-6",
      "delete from @ where name='two'",
  };
  for (const std::string& text : texts) Both(text);
  ExpectSameTables();
  // Without reuse the comparison above would prove nothing.
  EXPECT_GE(warm_.StatementCache().Hits(), 8);
}

// Pairs of one shape whose second text must not run the first's command as
// it stands: a literal of another kind reads another value (1.5 is no
// integer, '1' + '1' joins texts), and an error in a re-bound literal names
// the literal where it stands in its own text.
TEST_F(StatementCache, ALiteralsKindAndPlaceAreItsOwn) {
  Both("insert into @ (k, name, h) values (1, 'one', 1.5)");
  const std::vector<std::string> texts = {
      "select k from @ where k = 1",
      "select k from @ where k = 1.5",
      "select k from @ where h = 1.5",
      "select k from @ where h = 1",
      "select 1 + 1 as x from @",
      "select '1' + '1' as x from @",
      "select k from @ where name = 'one' and k = 1",
      "select k from @ where name = 'x' and k = 99999999999999999999",
      "select k from @ where name = 'one' and k = 1",
      "select k from @ where h = 1.5 and k = 1",
      "select k from @ where h = 10.5 and k = 99999999999999999999",
  };
  for (const std::string& text : texts) Both(text);
  EXPECT_GE(warm_.StatementCache().Hits(), 2);

  // What each text must give, worked out by hand: a warm command that
  // kept the first text's kind would fail on 1.5 or add the texts as
  // numbers; one that kept the old place would name column 44 (where k's
  // literal stood in the text before), not 45.
  auto expect = [&](const std::string& text, const std::vector<std::vector<std::string>>& rows,
                    int32_t native, const std::string& message) {
    const TOutcome warm = RunText(warm_, ForTable(text, "CacheA"));
    EXPECT_EQ(warm.Rows.Rows, rows) << text;
    EXPECT_EQ(warm.Failure.Native, native) << text << ": " << warm.Failure.Message;
    EXPECT_NE(warm.Failure.Message.find(message), std::string::npos)
        << text << ": " << warm.Failure.Message;
  };
  expect("select k from @ where k = 1", {{"1"}}, 0, "");
  expect("select k from @ where k = 1.5", {}, 0, "");
  expect("select 1 + 1 as x from @", {{"2"}}, 0, "");
  expect("select '1' + '1' as x from @", {{"11"}}, 0, "");
  expect("select k from @ where h = 1.5 and k = 1", {{"1"}}, 0, "");
  expect("select k from @ where h = 10.5 and k = 99999999999999999999", {}, 30925, "column 45");
}

TEST_F(StatementCache, ParameterMarkersKeepTheirOwnPreparedPath) {
  Both("insert into @ (k, name) values (1, 'one')");
  Both("insert into @ (k, name) values (2, 'two')");
  const int64_t hits = warm_.StatementCache().Hits();
  for (int k : {1, 2, 3}) {
    warm_.Close();
    warm_.SQL().Clear();
    warm_.SQL().Add("select name from CacheA where k=:k");
    warm_.Params().ParamByName("k").SetAsInteger(k);
    warm_.Open();
    const TRows rows = ReadAll(warm_);
    const TOutcome fresh = Fresh("select name from CacheB where k=" + std::to_string(k));
    EXPECT_EQ(rows.Rows, fresh.Rows.Rows) << k;
  }
  warm_.Close();
  EXPECT_EQ(warm_.StatementCache().Hits(), hits);
}

TEST_F(StatementCache, NoCommandIsReusedAcrossAChangeOfDefinitions) {
  Both("insert into @ (k, name) values (1, 'one')");
  Both("insert into @ values (2, 'two', 2.5, 20)");
  Both("select * from @ where k=1");
  Both("select * from @ where k=2");
  const int64_t hits = warm_.StatementCache().Hits();
  ASSERT_GT(hits, 0);

  // A new column and another order of columns: a command kept from before
  // would write by the old layout and show the old columns.
  for (const char* table : {"CacheA", "CacheB"}) {
    ASSERT_EQ(Fresh(ForTable("alter table @ add column extra varchar(5) default 'e'", table))
                  .Failure.Native,
              0);
  }
  Both("select * from @ where k=1");
  Both("insert into @ values (3, 'three', 3.5, 30, 'x')");
  EXPECT_EQ(warm_.StatementCache().Hits(), hits);

  for (const char* table : {"CacheA", "CacheB"}) {
    Drop(table);
    Fresh(ForTable("create table @ (name varchar(12), k integer, h double, n bigint)", table));
  }
  Both("insert into @ values ('four', 4, 4.5, 40)");
  Both("select * from @ where k=4");
  // An index is a definition too.
  for (const char* table : {"CacheA", "CacheB"})
    Fresh(ForTable("create index " + std::string(table) + "_k on @ (k)", table));
  Both("select * from @ where k=4");
  EXPECT_EQ(warm_.StatementCache().Hits(), hits);

  // Once definitions stay put, reuse resumes.
  Both("select * from @ where k=5");
  EXPECT_GT(warm_.StatementCache().Hits(), hits);
  ExpectSameTables();
}

}  // namespace
