#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

class Delete : public TGcdTest {
 protected:
  void SetUp() override {
    TGcdTest::SetUp();
    for (const char* row : {"insert into gcd (sor, kod) values ('a', 1)",
                            "insert into gcd (sor, kod) values ('b', 2)",
                            "insert into gcd (sor, kod) values ('c', 1)",
                            "insert into gcd (sor, kod) values ('d', 2)",
                            "insert into gcd (sor, kod) values ('e', 3)"})
      ASSERT_EQ(Exec(row), 1);
  }
};

TEST_F(Delete, EveryRowAndTheNumberOfRows) {
  EXPECT_EQ(Exec("delete from gcd"), 5);
  EXPECT_EQ(GcdCount(), 0);
  EXPECT_EQ(Exec("delete from GCD"), 0);  // an empty table
  // The table stays and its ID counter goes on.
  Exec("insert into gcd (sor) values ('f')");
  EXPECT_EQ(Select("select id, sor from gcd").Rows, (std::vector<TStrings>{{"6", "f"}}));
}

TEST_F(Delete, OnlyTheRowsOfTheCondition) {
  EXPECT_EQ(Exec("delete from gcd where kod=2"), 2);
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), (TStrings{"a", "c", "e"}));
  EXPECT_EQ(Exec("delete from gcd where kod=9"), 0);
  EXPECT_EQ(Exec("delete from gcd where kod=1 or sor='e'"), 3);
  EXPECT_EQ(GcdCount(), 0);
}

TEST_F(Delete, ErrorsOfTheRewrittenSelect) {
  // FROM is missing in ‘select * gcd’.
  const TFailure noFrom = FailureOf([&] { Exec("delete gcd"); });
  EXPECT_EQ(noFrom.Native, 30184);
  EXPECT_EQ(noFrom.Message,
            "Token 'FROM' expected, but 'gcd' found at line 1, column 8 - Native error: 30184");
  EXPECT_EQ(FailureOf([&] { Exec("delete from gcd where nosuch=1"); }).Native, 30144);
  EXPECT_EQ(FailureOf([&] { Exec("delete from nosuch"); }).Native, 11505);
  EXPECT_EQ(GcdCount(), 5);
}

// Tokens after the last clause were once ignored, so a misspelt WHERE or a
// clause the engine lacks deleted every row. Now the statement fails before
// it runs, naming the first such token.
TEST_F(Delete, TokensAfterTheLastClauseDeleteNothing) {
  struct TCase {
    const char* text;
    const char* message;
  } const cases[] = {
      // `wher` is a legal alias of gcd; `kod` is the first token left over.
      {"delete from gcd wher kod = 3",
       "Unexpected token 'kod' after the end of the statement at line 1, column 22 - Native "
       "error: 30980"},
      {"delete from gcd limit 1",
       "Unexpected token '1' after the end of the statement at line 1, column 23 - Native "
       "error: 30980"},
      {"delete from gcd where kod = 3 x", "'x'"},
      {"delete from gcd where kod = 3 order by sor extra", "'extra'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TFailure failure = FailureOf([&] { Exec(c.text); });
    EXPECT_EQ(failure.Native, 30980) << failure.Message;
    EXPECT_NE(failure.Message.find(c.message), std::string::npos) << failure.Message;
  }
  EXPECT_EQ(GcdCount(), 5);
  // The same with nothing left over deletes, the alias included.
  EXPECT_EQ(Exec("delete from gcd wher where kod = 3"), 1);
}

TEST_F(Delete, ARowsOwnParameterRunsAgainWithEachValue) {
  q1.SQL().Clear();
  q1.SQL().Add("delete from gcd where kod = :k");
  q1.Params().ParamByName("k").SetAsInteger(1);
  q1.ExecuteStatement();
  EXPECT_EQ(q1.RowsAffected(), 2);
  q1.Params().ParamByName("k").SetAsInteger(2);
  q1.ExecuteStatement();
  EXPECT_EQ(q1.RowsAffected(), 2);
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), TStrings{"e"});
}

// A database component on "MEMORY" whose delete events are assigned: the
// rows go one by one, each reported with the query as sender.
class DeleteWithEvents : public Delete {
 protected:
  void SetUp() override {
    Delete::SetUp();
    database.SetDatabaseName("MEMORY");
  }
  TKivDatabase database;
};

TEST_F(DeleteWithEvents, RowByRowReportsEachRow) {
  TStrings before;
  int after = 0;
  database.BeforeDeleteRecord = [&](TKivDataSet& sender) {
    EXPECT_EQ(&sender, &q1);
    before.push_back(sender.Name());
  };
  database.AfterDeleteRecord = [&](TKivDataSet&) { ++after; };
  q1.SetName("Q1");
  EXPECT_EQ(Exec("delete from gcd where kod=1"), 2);
  EXPECT_EQ(before, (TStrings{"Q1", "Q1"}));
  EXPECT_EQ(after, 2);
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), (TStrings{"b", "d", "e"}));
}

TEST_F(DeleteWithEvents, AFailedRowKeepsThoseDeletedBeforeIt) {
  int calls = 0;
  database.BeforeDeleteRecord = [&](TKivDataSet&) {
    if (++calls == 3) throw std::runtime_error("refused");
  };
  EXPECT_THROW(Exec("delete from gcd"), std::runtime_error);
  EXPECT_EQ(calls, 3);
  // Two deletions were reported before the failure: they stand, even though
  // a statement that deletes without events is undone whole.
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), (TStrings{"c", "d", "e"}));
  // The table lock was let go: the next statement runs.
  database.BeforeDeleteRecord = nullptr;
  EXPECT_EQ(Exec("delete from gcd"), 3);
}

TEST_F(DeleteWithEvents, AllAtOnceRefusesAReadOnlyResult) {
  database.ReadOnly = true;
  const TFailure failure = FailureOf([&] { Exec("delete from gcd"); });
  EXPECT_EQ(failure.Native, 11305);
  EXPECT_EQ(failure.Message, "Dataset is in read only mode - Native error: 11305");
  database.ReadOnly = false;
  EXPECT_EQ(GcdCount(), 5);
}

}  // namespace
