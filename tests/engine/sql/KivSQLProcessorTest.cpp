/*
 * Tests for the SQL processor, run through the GCD fixture's queries and one directly built
 * TKivLocalSQLProcessor. A text is dispatched by its first token, and each refusal is pinned to
 * its native number and exact message. Multi-statement texts run in order: rows affected add up,
 * only the last statement's result set stays open, and a failing statement keeps the effects of
 * those before it. Parameterised texts are parsed once and rerun with new values, while texts
 * without parameters are parsed again on every run.
 */
#include "sql/KivSQLProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"
#include "storage/KivLocalEngine.h"

using namespace kivsql;

namespace {

// Adds nothing to TGcdTest. The checks of GcdCount against 0 rely on each test starting with an
// empty GCD table.
class Processor : public TGcdTest {};

// Dispatch by the first token: what each text raises (native number and the
// exact message). Nothing here reaches a table.
TEST_F(Processor, DispatchRefusesWhatItCannotRun) {
  // A null message skips the text comparison, so only the native number is checked.
  struct TCase {
    const char* text;
    int32_t native;
    const char* message;
  } const cases[] = {
      {"update2 gcd", 30154,
       "SQL token expected, but 'update2' found at line 1, column 1 - Native error: 30154"},
      {"  'x' from gcd", 30154,
       "SQL token expected, but 'x' found at line 1, column 3 - Native error: 30154"},
      {"grant all on gcd", 30153,
       "SQL token expected, but 'grant' found at line 1, column 1 - Native error: 30153"},
      {"create", 30148,
       "Unexpected end of SQL command found at line 1, column 1 - Native error: 30148"},
      {"create view v", 30147,
       "Object type keyword expected, but 'view' found at line 1, column 8 - Native error: 30147"},
      {"drop", 30150,
       "Unexpected end of SQL command found at line 1, column 1 - Native error: 30150"},
      {"drop gcd", 30149,
       "Object type keyword expected, but 'gcd' found at line 1, column 6 - Native error: 30149"},
      {"alter", 30152,
       "Unexpected end of SQL command found at line 1, column 1 - Native error: 30152"},
      {"alter index i", 30151,
       "Object type keyword expected, but 'index' found at line 1, column 7 - Native error: 30151"},
      {"rename", 30353,
       "Unexpected end of SQL command found at line 1, column 1 - Native error: 30353"},
      // The commands of ALTER, RENAME, START, COMMIT and ROLLBACK are reached
      // (their own refusals).
      {"Alter table gcd", 30161,
       "Unexpected end of SQL command found at line 1, column 13 - Native error: 30161"},
      {"rename table gcd from x", 31223,
       "Token 'TO' expected, but 'from' found at line 1, column 18 - Native error: 31223"},
      {"start work", 31210,
       "Token 'TRANSACTION' expected, but 'work' found at line 1, column 7 - Native error: 31210"},
      {"commit", 10816, "Transaction is not started in database 'MEMORY' - Native error: 10816"},
      {"rollback work", 10818,
       "Transaction is not started in database 'MEMORY' - Native error: 10818"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // FailureOf runs the lambda and gives back the native number and message of the failure it
    // raised.
    const TFailure failure = FailureOf([&] { Exec(c.text); });
    EXPECT_EQ(failure.Native, c.native);
    if (c.message != nullptr) {
      EXPECT_EQ(failure.Message, c.message);
    }
    // A refused text must also leave q1 unprepared, so the next text starts clean.
    EXPECT_FALSE(q1.Prepared());
  }
  // The table was never touched.
  EXPECT_EQ(GcdCount(), 0);
}

TEST_F(Processor, ReservedWordsDispatchInAnyCase) {
  Exec("insert into gcd (sor) values ('a')");
  Exec("INSERT INTO GCD (SOR) VALUES ('b')");
  Exec("Insert Into Gcd (Sor) Values ('c')");
  EXPECT_EQ(Exec("delete from gcd where sor = 'a'"), 1);
  EXPECT_EQ(Exec("DELETE FROM GCD WHERE SOR = 'b'"), 1);
  // Only 'c' is left after the two filtered deletes, so the unfiltered delete counts 1.
  EXPECT_EQ(Exec("Delete From Gcd"), 1);
  EXPECT_EQ(GcdCount(), 0);
}

TEST_F(Processor, RowsAffectedAddsUpAndAResultSetCountsNothing) {
  // Three single-row inserts give 1 + 1 + 1 = 3.
  EXPECT_EQ(Exec("insert into gcd (sor) values ('a'); insert into gcd (sor) values ('b');"
                 "insert into gcd (sor) values ('c')"),
            3);
  // The last statement delivers the result; the select adds 0 rows.
  q2.SQL().Add("insert into gcd (sor) values ('d'); select sor from gcd");
  q2.Open();
  // The insert adds 1 and the select adds 0.
  EXPECT_EQ(q2.RowsAffected(), 1);
  EXPECT_EQ(Column(ReadAll(q2), "sor"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Processor, OnlyTheLastStatementsResultSurvives) {
  Exec("insert into gcd (sor) values ('a')");
  // The select's result is freed when the insert begins: no cursor to show.
  q2.SQL().Add("select sor from gcd; insert into gcd (sor) values ('b')");
  // Native 20001 means Open found no cursor, because the insert was the last statement.
  const TFailure failure = FailureOf([&] { q2.Open(); });
  EXPECT_EQ(failure.Native, 20001);
  EXPECT_FALSE(q2.Active());
  EXPECT_FALSE(q2.Prepared());
  // 'a' from before plus 'b' from the failed Open.
  EXPECT_EQ(GcdCount(), 2);  // the insert ran all the same
}

TEST_F(Processor, BlankTextsRunNothing) {
  for (const char* text : {"   ", "-- only a comment", "/* block */  ", ";", "\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Exec(text), 0);
    // Closing and clearing first keeps each loop's text from being appended to the previous one.
    q2.Close();
    q2.SQL().Clear();
    q2.SQL().Add(text);
    // A blank text yields no statement, so Open has no result set to show.
    EXPECT_EQ(FailureOf([&] { q2.Open(); }).Native, 20001);  // no cursor
  }
  EXPECT_EQ(GcdCount(), 0);
}

TEST_F(Processor, AFailingStatementKeepsTheEffectsOfThoseBeforeIt) {
  const TFailure failure = FailureOf([&] {
    Exec(
        "insert into gcd (sor) values ('a');\ninsert into gcd values (,'b');"
        "insert into gcd (sor) values ('c')");
  });
  // The stray comma in the second statement's values list raises 30357.
  EXPECT_EQ(failure.Native, 30357);
  // Positions count per statement: the second begins on line 2.
  EXPECT_EQ(failure.Message,
            "Error parsing parameter ',' at line 2, column 25 - Native error: 30357");
  // 'a' from the first statement stays, and 'c' never ran because execution stops at the failure.
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), std::vector<std::string>{"a"});
  // The query is usable again at once.
  EXPECT_EQ(Exec("insert into gcd (sor) values ('c')"), 1);
  // 'a' plus the new 'c'.
  EXPECT_EQ(GcdCount(), 2);
}

TEST_F(Processor, RunningOutOfTokensPointsAtTheLastOne) {
  const TFailure failure = FailureOf([&] { Select("select sor from"); });
  // In "select sor from", the last token 'from' begins at column 12: 7 characters of "select " and
  // 4 of "sor " come before it.
  EXPECT_EQ(failure.Native, 30161);
  EXPECT_EQ(failure.Message,
            "Unexpected end of SQL command found at line 1, column 12 - Native error: 30161");
}

// A text with parameters parses once; the processor keeps its commands and
// runs them again with the values of each run.
TEST_F(Processor, PreparedCommandsRunAgainWithNewValues) {
  TKivQuery owner;
  DeclareQuery(owner);
  // Built on the owner's SQL owner, so it runs apart from the fixture's q1 and q2.
  TKivLocalSQLProcessor processor(owner.SqlOwner());
  processor.SetSQL(
      "insert into gcd (sor, kod) values (:s, :k); select sor from gcd where kod = :k");
  // Rebuilds both parameters on every call. k is given the signed 32-bit type before its value is
  // set.
  auto bind = [&](const char* s, int32_t k) {
    processor.Params().Clear();
    TKivSQLParam& ps = processor.Params().Add();
    ps.SetName("s");
    ps.SetAsString(s);
    TKivSQLParam& pk = processor.Params().Add();
    pk.SetName("k");
    pk.Clear(bftSignedInt32);
    pk.SetAsInteger(k);
  };
  // Reads through a private record buffer and restores the cursor's own buffer before freeing it,
  // so the cursor is never left pointing at freed memory.
  auto read = [](TKivLocalCursor* cursor) {
    EXPECT_NE(cursor, nullptr);
    std::vector<std::string> out;
    // After the failed expectation is recorded, a null cursor gives an empty list instead of
    // crashing.
    if (cursor == nullptr) return out;
    TKivVariant value;
    cursor->SetToBeginning();
    uint8_t* buffer = cursor->AllocRecordBuffer();
    uint8_t* const saved = cursor->CurrentBuffer;  // the result component's
    cursor->CurrentBuffer = buffer;
    while (cursor->GetRecord(nmNext) == nrFound) {
      // Field 0 is sor, the only selected column.
      cursor->GetFieldValue(value, 0, true);
      out.push_back(value.AsString());
    }
    cursor->CurrentBuffer = saved;
    cursor->FreeRecordBuffer(buffer);
    return out;
  };

  bind("a", 1);
  EXPECT_EQ(read(processor.Execute()), std::vector<std::string>{"a"});
  // The text was parsed once, and both commands are kept for the next run.
  EXPECT_FALSE(processor.MustParse());
  EXPECT_EQ(processor.PreparedCommandCount(), 2);
  // 1 from the insert; the select adds nothing.
  EXPECT_EQ(processor.RowsAffected(), 1);

  bind("b", 2);
  EXPECT_EQ(read(processor.Execute()), std::vector<std::string>{"b"});
  EXPECT_EQ(processor.PreparedCommandCount(), 2);
  EXPECT_TRUE(processor.ParamsChanged());

  bind("c", 1);
  // kod 1 now matches 'a' and the newly inserted 'c', listed in insertion order.
  EXPECT_EQ(read(processor.Execute()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(GcdCount(), 3);

  // A failed run drops the prepared commands and parses the next run anew
  // (here the lexer finds no value for :k).
  processor.Params().Clear();
  processor.Params().Add().SetName("s");
  EXPECT_EQ(FailureOf([&] { processor.Execute(); }).Native, 30356);  // :s undefined
  EXPECT_TRUE(processor.MustParse());
  EXPECT_EQ(processor.PreparedCommandCount(), 0);
  // s now has a value but k is still absent, and the native number becomes 30358.
  processor.Params().Items(0).SetAsString("never");
  EXPECT_EQ(FailureOf([&] { processor.Execute(); }).Native, 30358);
  bind("d", 4);
  // After the failures, a full bind parses and runs again. Only 'd' has kod 4.
  EXPECT_EQ(read(processor.Execute()), std::vector<std::string>{"d"});
}

TEST_F(Processor, WithoutParametersEveryRunParsesAfresh) {
  TKivQuery owner;
  DeclareQuery(owner);
  TKivLocalSQLProcessor processor(owner.SqlOwner());
  processor.SetSQL("insert into gcd (sor) values ('a')");
  processor.Execute();
  // With no parameters, no commands are kept for reuse.
  EXPECT_EQ(processor.PreparedCommandCount(), 0);
  EXPECT_NE(processor.CurrentCommand(), nullptr);  // kept with its result until the end
  processor.Execute();
  // The second Execute parses again and inserts a second row.
  EXPECT_EQ(GcdCount(), 2);
}

}  // namespace
