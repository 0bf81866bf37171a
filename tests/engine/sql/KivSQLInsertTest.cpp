#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

class Insert : public TGcdTest {
 protected:
  TStrings Row(const std::string& where) {
    const TRows rows = Select("select * from gcd where " + where);
    EXPECT_EQ(rows.Rows.size(), 1u) << where;
    return rows.Rows.empty() ? TStrings{} : rows.Rows.front();
  }
};

TEST_F(Insert, TheToolsObservationStatement) {
  EXPECT_EQ(Exec("insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values "
                 "(\"A,B\",\"P1\",123.4567,null,1.5,null,-2,3)"),
            1);
  EXPECT_EQ(Exec("insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values "
                 "(\"7,P12,123.4556,89.5959,105.321,105.287,,,,,,,,-2,\",\"P12\",123.4556,89.5959,"
                 "105.321,105.287,-2,1)"),
            1);
  // ID, SOR, PSZ, HZ, ZI, TV, TF, KOD, AP, SORREND.
  EXPECT_EQ(Row("kod=3"), (TStrings{"1", "A,B", "P1", "123.4567", "", "", "1.5", "3", "-2", ""}));
  EXPECT_EQ(Row("kod=1"), (TStrings{"2", "7,P12,123.4556,89.5959,105.321,105.287,,,,,,,,-2,", "P12",
                                    "123.4556", "89.5959", "105.287", "105.321", "1", "-2", ""}));
}

TEST_F(Insert, TheToolsOrderStatementAndTheIdSequenceAfterDelete) {
  Exec("insert into gcd (sorrend,sor) values (4,\"x\")");
  Exec("insert into gcd (sorrend,sor) values (0,\"y\")");
  EXPECT_EQ(Exec("delete from GCD"), 2);
  Exec("insert into gcd (sorrend,sor) values (9,\"z\")");
  // The counter is not reset: the third ID follows the two deleted ones.
  EXPECT_EQ(Row("sor='z'"), (TStrings{"3", "z", "", "", "", "", "", "", "", "9"}));
}

TEST_F(Insert, ColumnListsAndValueCounts) {
  // Any case, any order.
  Exec("insert into gcd (Psz, SOR) values ('p', 's')");
  EXPECT_EQ(Row("sor='s'")[2], "p");
  // More or fewer values than names: the names are ignored and the values
  // fill the fields from the first one (ID) on.
  Exec("insert into gcd (sor) values (50, 'fifty', 'P')");
  EXPECT_EQ(Row("id=50"), (TStrings{"50", "fifty", "P", "", "", "", "", "", "", ""}));
  Exec("insert into gcd (sor, psz, kod) values (60, 'sixty')");
  EXPECT_EQ(Row("id=60")[1], "sixty");
  // Without a list, the same.
  Exec("insert into gcd values (70, 'seventy')");
  EXPECT_EQ(Row("id=70")[1], "seventy");
  // Text longer than its field is cut to the field's size.
  Exec("insert into gcd (sor, psz) values ('long', '" + std::string(30, 'n') + "')");
  EXPECT_EQ(Row("sor='long'")[2], std::string(20, 'n'));
}

TEST_F(Insert, ParseErrors) {
  struct TCase {
    const char* text;
    int32_t native;
    const char* message;
  } const cases[] = {
      {"insert into gcd (sorrend,sor) values (,\"x\")", 30357,
       "Error parsing parameter ',' at line 1, column 39 - Native error: 30357"},
      // The list goes on after 1 at the next token and finds no value at ')'.
      {"insert into gcd (sorrend,sor) values (1 2)", 30357,
       "Error parsing parameter ')' at line 1, column 42 - Native error: 30357"},
      {"insert gcd values (1)", 30206,
       "Token 'INTO' expected, but 'gcd' found at line 1, column 8 - Native error: 30206"},
      {"insert", 30205,
       "Unexpected end of SQL command found at line 1, column 1 - Native error: "
       "30205"},
      {"insert into", 30161, nullptr},
      {"insert into 5 values (1)", 30207,
       "Table name expected, but '5' found at line 1, column 13 - Native error: 30207"},
      {"insert into memory 5 values (1)", 30208, nullptr},
      {"insert into gcd", 30209, nullptr},
      {"insert into gcd password x values (1)", 30210, nullptr},
      {"insert into gcd password 'x'", 30211, nullptr},
      {"insert into gcd (1) values (1)", 2156,
       "Field name expected, but '1' found at line 1, column 18 - Native error:  2156"},
      {"insert into gcd (sor psz) values (1, 2)", 30212,
       "')' or ',' symbol expected, but 'psz' found at line 1, column 22 - Native error: 30212"},
      {"insert into gcd (sor)", 30213, nullptr},
      {"insert into gcd values 1", 30214,
       "'(' symbol expected, but '1' found at line 1, column 24 - Native error: 30214"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TFailure failure = FailureOf([&] { Exec(c.text); });
    EXPECT_EQ(failure.Native, c.native) << failure.Message;
    if (c.message != nullptr) {
      EXPECT_EQ(failure.Message, c.message);
    }
  }
  EXPECT_EQ(GcdCount(), 0);
}

TEST_F(Insert, AFailedInsertAddsNoRow) {
  Exec("insert into gcd (sor) values ('kept')");
  // A value that does not convert to its field, a field the table lacks.
  EXPECT_EQ(FailureOf([&] { Exec("insert into gcd (sor, kod) values ('x', 'abc')"); }).Native,
            30051);
  EXPECT_EQ(FailureOf([&] { Exec("insert into gcd (sor, nosuch) values ('x', 1)"); }).Message,
            "Field 'nosuch' not found");
  EXPECT_EQ(FailureOf([&] { Exec("insert into gcd values (1,2,3,4,5,6,7,8,9,10,11)"); }).Message,
            "Too many values for table 'gcd': 11 values, 10 fields");
  EXPECT_EQ(GcdCount(), 1);
  // The auto-increment value drawn for a cancelled row is not reused.
  Exec("insert into gcd (sor) values ('next')");
  EXPECT_EQ(Column(Select("select sor from gcd"), "sor"), (TStrings{"kept", "next"}));
}

// Tokens after the value list, or a misspelt VALUES, fail before any row is
// added (the misspelling once added an empty row).
TEST_F(Insert, TokensAfterTheLastClauseAddNoRow) {
  struct TCase {
    const char* text;
    const char* message;
  } const cases[] = {
      {"insert into gcd valuez (1,2)",
       "Unexpected token 'valuez' after the end of the statement at line 1, column 17 - Native "
       "error: 30980"},
      {"insert into gcd (sor) values ('a') ('b')", "'(' after the end"},
      {"insert into gcd (sor) values ('a') where kod = 1", "'where'"},
      {"insert into gcd (sor) select sor from gcd x y", "'y'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TFailure failure = FailureOf([&] { Exec(c.text); });
    EXPECT_EQ(failure.Native, 30980) << failure.Message;
    EXPECT_NE(failure.Message.find(c.message), std::string::npos) << failure.Message;
  }
  EXPECT_EQ(GcdCount(), 0);
}

// An integer that the receiving field cannot hold fails with the conversion
// error instead of being stored as its low-order bits; the bounds themselves
// are stored as written. KOD is a 32-bit integer field.
TEST_F(Insert, IntegersOutsideTheFieldsRangeFail) {
  for (const char* value : {"9999999999", "4294967295", "2147483648", "-2147483649",
                            "9223372036854775807", "-9223372036854775807-1"}) {
    SCOPED_TRACE(value);
    const TFailure failure =
        FailureOf([&] { Exec(std::string("insert into gcd (kod) values (") + value + ")"); });
    EXPECT_EQ(failure.Native, 30051) << failure.Message;
    EXPECT_EQ(failure.Message,
              "Cannot cast from 'SIGNEDINT64' to 'SIGNEDINT32' - Native error: 30051");
  }
  EXPECT_EQ(GcdCount(), 0);
  Exec("insert into gcd (sor, kod) values ('max', 2147483647)");
  Exec("insert into gcd (sor, kod) values ('min', -2147483648)");
  EXPECT_EQ(Row("sor='max'")[7], "2147483647");
  EXPECT_EQ(Row("sor='min'")[7], "-2147483648");
  // A parameter's value goes through the same check.
  q1.SQL().Clear();
  q1.SQL().Add("insert into gcd (sor, kod) values ('p', :k)");
  q1.Params().ParamByName("k").SetAsLargeInt(int64_t{1} << 32);
  EXPECT_EQ(FailureOf([&] { q1.ExecuteStatement(); }).Native, 30051);
  EXPECT_EQ(GcdCount(), 2);
}

TEST_F(Insert, ParametersAndTheUnboundParameter) {
  q1.SQL().Add("insert into gcd (sor, kod) values (:s, :k)");
  ASSERT_EQ(q1.Params().Count(), 2);
  q1.Params().ParamByName("s").SetAsString("with params");
  q1.Params().ParamByName("k").SetAsInteger(7);
  q1.ExecuteStatement();
  EXPECT_EQ(q1.RowsAffected(), 1);
  EXPECT_EQ(Row("kod=7")[1], "with params");

  // A parameter that was never given a value has no type: the value is
  // undefined, which names the column and the field's type.
  TKivQuery q;
  DeclareQuery(q);
  q.SQL().Add("insert into gcd (sor, kod) values ('x', :k)");
  const TFailure failure = FailureOf([&] { q.ExecuteStatement(); });
  EXPECT_EQ(failure.Native, 30356);
  EXPECT_EQ(failure.Message,
            "Parameter Value undefined (FieldName='kod', Type='Integer') - Native error: 30356");
  // A NULL given on purpose is stored.
  q.Params().ParamByName("k").Clear();
  q.ExecuteStatement();
  EXPECT_EQ(GcdCount(), 2);
}

TEST_F(Insert, FromSelect) {
  for (const char* row :
       {"insert into gcd (sor, kod) values ('a', 1)", "insert into gcd (sor, kod) values ('b', 2)",
        "insert into gcd (sor, kod) values ('c', 1)"})
    Exec(row);
  EXPECT_EQ(Exec("insert into gcd (sor, psz) select sor, 'copy' from gcd where kod = 1"), 2);
  EXPECT_EQ(Column(Select("select sor from gcd where psz = 'copy'"), "sor"), (TStrings{"a", "c"}));
  EXPECT_EQ(GcdCount(), 5);
}

}  // namespace
