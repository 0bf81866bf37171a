/*
 * Tests the query dataset by what it does. Changing the SQL text rebuilds the parameter list, any
 * edit closes and unprepares, each misuse raises its own error, and master fields, RequestLive and
 * database events change how a run behaves. The cases derive from the TGcdTest fixture and use its
 * helpers (Exec, Select, Column, FailureOf, GcdCount) to run SQL against a gcd table and capture
 * failures.
 */
#include "dataset/KivQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"
#include "sql/KivSQLProcessor.h"

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

// Empty subclass, so every case shares the TGcdTest setup under the suite name Query.
class Query : public TGcdTest {};

// Collects parameter names in list order, so a comparison checks both which names the text
// produced and the order they appear in.
TStrings ParamNames(const TKivQuery& query) {
  TStrings names;
  for (int32_t i = 0; i < query.Params().Count(); ++i) names.push_back(query.Params()[i].Name);
  return names;
}

// A query built without the fixture starts with empty text and parameters, is not live, checks
// parameters, is unprepared and reports -1 rows, which differs from the 0 a run that touched
// nothing reports.
TEST_F(Query, NewQueryState) {
  TKivQuery q;
  EXPECT_TRUE(q.SQL().Empty());
  EXPECT_TRUE(q.Params().Empty());
  EXPECT_FALSE(q.RequestLive());
  EXPECT_TRUE(q.ParamCheck);
  EXPECT_EQ(q.RowsAffected(), -1);
  EXPECT_FALSE(q.Prepared());
}

TEST_F(Query, ChangesOfTheTextCollectParametersAndRewritePlaceholders) {
  // Only :kod and :AP become parameters. The name inside single quotes and the one after the --
  // marker do not, and each name keeps its original case.
  q1.SQL().Add("select sor from gcd where kod = :kod and ap = :AP and psz = ':no' -- :none");
  EXPECT_EQ(ParamNames(q1), (TStrings{"kod", "AP"}));
  // Lookup by name ignores case, so KOD finds the parameter declared as kod.
  q1.Params().ParamByName("KOD").SetAsInteger(3);

  // A new text keeps the values of names it still has.
  q1.SQL().Assign({"select sor from gcd", "where ap = :ap and kod = :kod"});
  // The order follows the new text, so kod moves from index 0 to 1, and its value 3 and Bound flag
  // follow it by name; ap was never given a value.
  EXPECT_EQ(ParamNames(q1), (TStrings{"ap", "kod"}));
  EXPECT_TRUE(q1.Params()[1].Bound);
  EXPECT_EQ(q1.Params()[1].Value, TKivPlatformVariant(int32_t{3}));
  EXPECT_FALSE(q1.Params()[0].Bound);

  // `?` placeholders become named parameters; inside quotes they stay.
  q1.SQL().Clear();
  // Each ? becomes a parameter named Kiv_MS_Param followed by its zero-based position.
  q1.SQL().Add("insert into gcd (sor, kod) values (?, ?)");
  EXPECT_EQ(ParamNames(q1), (TStrings{"Kiv_MS_Param0", "Kiv_MS_Param1"}));
  q1.Params()[0].SetAsString("from placeholders");
  q1.Params()[1].SetAsInteger(4);
  q1.ExecuteStatement();
  q1.SQL().Clear();
  q1.SQL().Add("insert into gcd (sor) values (\"what?\")");
  // The ? inside double quotes is left as written and yields no parameter, and Text() ends each
  // line with CR LF.
  EXPECT_EQ(q1.SQL().Text(), "insert into gcd (sor) values (\"what?\")\r\n");
  EXPECT_TRUE(q1.Params().Empty());
  q1.ExecuteStatement();
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), (TStrings{"from placeholders", "what?"}));

  // Without ParamCheck the parameters stay as they are.
  q1.ParamCheck = false;
  q1.SQL().Clear();
  // With ParamCheck off, new text no longer rebuilds the list, so :other adds nothing and the list
  // emptied by the previous text stays empty.
  q1.SQL().Add("select sor from gcd where kod = :other");
  EXPECT_TRUE(q1.Params().Empty());
}

TEST_F(Query, EveryChangeOfTheTextClosesAndUnprepares) {
  Exec("insert into gcd (sor) values ('a')");
  Select("select sor from gcd");
  EXPECT_TRUE(q2.Active());
  EXPECT_TRUE(q2.Prepared());
  // Appending a single line is enough to close the open result and drop the prepared statement.
  q2.SQL().Add("where sor = 'a'");
  EXPECT_FALSE(q2.Active());
  EXPECT_FALSE(q2.Prepared());

  // Assigning the same lines changes nothing.
  q2.Open();
  q2.SQL().Assign(q2.SQL().Lines());
  EXPECT_TRUE(q2.Active());
}

TEST_F(Query, StatementErrors) {
  TKivQuery q;
  DeclareQuery(q);
  TFailure failure = FailureOf([&] { q.ExecuteStatement(); });
  EXPECT_EQ(failure.Native, 20034);
  EXPECT_EQ(failure.Message, "No SQL statement available - Native error: 20034");
  // Preparing empty text reports a different native code from executing or opening, which share
  // 20034.
  EXPECT_EQ(FailureOf([&] { q.PrepareStatement(); }).Native, 30142);
  EXPECT_EQ(FailureOf([&] { q.Open(); }).Native, 20034);

  // One blank line reaches the processor as a bare line break and runs nothing.
  q.SQL().Add("");
  q.ExecuteStatement();
  // A run that touched nothing reports 0, not the initial -1.
  EXPECT_EQ(q.RowsAffected(), 0);

  // Preparing while a result is open; executing while open.
  Select("select sor from gcd");
  // With a result open, preparing puts the native code in its message, while executing reports the
  // bare message with no code appended.
  failure = FailureOf([&] { q2.PrepareStatement(); });
  EXPECT_EQ(failure.Native, 30141);
  EXPECT_EQ(failure.Message,
            "Cannot perform this operation on an open dataset - Native error: 30141");
  EXPECT_EQ(FailureOf([&] { q2.ExecuteStatement(); }).Message,
            "Cannot perform this operation on an open dataset");

  // A statement without result set cannot be opened.
  q.SQL().Clear();
  q.SQL().Add("insert into gcd (sor) values ('opened')");
  // An insert yields no result set, so Open fails when it creates the table handle, and the failed
  // attempt leaves the query unprepared.
  failure = FailureOf([&] { q.Open(); });
  EXPECT_EQ(failure.Native, 20001);
  EXPECT_EQ(failure.Message, "Error creating table handle - Native error: 20001");
  EXPECT_FALSE(q.Prepared());
}

TEST_F(Query, ExecuteStatementParsesAndRunsEveryTime) {
  q1.SQL().Add("insert into gcd (sor) values ('again')");
  // ExecuteStatement does not keep the statement prepared, so the second call parses the same text
  // again and inserts a second row.
  q1.ExecuteStatement();
  EXPECT_FALSE(q1.Prepared());
  EXPECT_EQ(q1.RowsAffected(), 1);
  q1.ExecuteStatement();
  EXPECT_EQ(GcdCount(), 2);

  // After a failure the query is unprepared and usable at once.
  q1.SQL().Clear();
  q1.SQL().Add("insert into gcd (nosuch) values (1)");
  // An unknown column is reported with native code -1. The delete removing 2 rows shows that the
  // failed insert added none.
  EXPECT_EQ(FailureOf([&] { q1.ExecuteStatement(); }).Native, -1);
  EXPECT_FALSE(q1.Prepared());
  EXPECT_EQ(Exec("delete from gcd"), 2);
}

TEST_F(Query, ClosingAndOpeningAgainRunsTheStatementAnew) {
  Exec("insert into gcd (sor) values ('a')");
  Select("select sor from gcd");
  EXPECT_EQ(q2.RecordCount(), 1);
  q2.Close();
  // Without parameters, Close also releases the statement, so Open parses and runs again and sees
  // the row inserted in between.
  EXPECT_FALSE(q2.Prepared());  // no parameters: released with the result
  Exec("insert into gcd (sor) values ('b')");
  q2.Open();
  EXPECT_EQ(q2.RecordCount(), 2);
  EXPECT_EQ(q2.FieldByName("SOR").AsString(), "a");  // stands on the first row
}

TEST_F(Query, ParametersKeepTheStatementPreparedBetweenRuns) {
  for (const char* row :
       {"insert into gcd (sor, kod) values ('a', 1)", "insert into gcd (sor, kod) values ('b', 2)",
        "insert into gcd (sor, kod) values ('c', 1)"})
    Exec(row);
  q2.SQL().Add("select sor from gcd where kod = :k");
  q2.Params().ParamByName("k").SetAsInteger(1);
  q2.Open();
  // The processor pointer is kept to show that Open after Close reuses the same prepared
  // processor.
  const TKivLocalSQLProcessor* processor = q2.Processor();
  EXPECT_EQ(Column(ReadAll(q2), "sor"), (TStrings{"a", "c"}));
  q2.Close();
  // With parameters the statement survives Close, so only the new value has to be bound before the
  // next Open.
  EXPECT_TRUE(q2.Prepared());
  q2.Params().ParamByName("k").SetAsInteger(2);
  q2.Open();
  EXPECT_EQ(q2.Processor(), processor);
  EXPECT_EQ(Column(ReadAll(q2), "sor"), TStrings{"b"});
  // A value of another type is taken as well.
  q2.Close();
  // A float 1.0 compared with the integer column still matches kod 1, giving rows a and c.
  q2.Params().ParamByName("k").SetAsFloat(1.0);
  q2.Open();
  EXPECT_EQ(q2.RecordCount(), 2);
}

TEST_F(Query, MasterFieldsGiveUnboundParametersTheirValues) {
  Exec("insert into gcd (sor, kod) values ('a', 1)");
  Exec("insert into gcd (sor, kod) values ('b', 2)");
  TKivQuery master;
  DeclareQuery(master);
  master.SQL().Add("select kod from gcd where sor = 'b'");
  master.Open();
  q2.SQL().Add("select sor from gcd where kod = :KOD");
  // With the master as data source, the unbound :KOD takes the master's current KOD field (2, from
  // row b), matched regardless of case.
  q2.SetDataSource(&master);
  q2.Open();
  EXPECT_EQ(Column(ReadAll(q2), "sor"), TStrings{"b"});
  // A value the application gives wins.
  q2.Close();
  // Once the application binds it, the parameter keeps 1 instead of the master's 2.
  q2.Params().ParamByName("kod").SetAsInteger(1);
  q2.Open();
  EXPECT_EQ(Column(ReadAll(q2), "sor"), TStrings{"a"});
}

TEST_F(Query, RequestLiveDecidesWhetherTheResultIsReadOnly) {
  Exec("insert into gcd (sor, kod) values ('a', 1)");
  // A plain select opens read-only unless RequestLive was set before opening.
  Select("select sor from gcd where kod = 1");
  EXPECT_TRUE(q2.ReadOnly());
  q2.Close();
  q2.SetRequestLive(true);
  q2.Open();
  EXPECT_FALSE(q2.ReadOnly());
  EXPECT_EQ(q2.RecordCount(), 1);
}

TEST_F(Query, TheDatabaseMayBlockARun) {
  TKivDatabase database;
  database.SetDatabaseName("MEMORY");
  int before = 0;
  int after = 0;
  bool allow = false;
  // BeforeExecuteSQL decides whether the run may go ahead by its return value, and it receives the
  // dataset about to run.
  database.BeforeExecuteSQL = [&](TKivDataSet& query) {
    EXPECT_EQ(&query, &q1);
    ++before;
    return allow;
  };
  // AfterExecuteSQL is counted only for runs that went ahead.
  database.AfterExecuteSQL = [&](TKivDataSet&) { ++after; };
  EXPECT_EQ(FailureOf([&] { Exec("insert into gcd (sor) values ('a')"); }).Message,
            "Execute SQL script is blocked by database event");
  EXPECT_EQ(GcdCount(), 0);
  allow = true;
  Exec("insert into gcd (sor) values ('a')");
  EXPECT_EQ(GcdCount(), 1);
  // before counts both attempts and after counts only the allowed one, so a refused run skips
  // AfterExecuteSQL.
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
}

}  // namespace
