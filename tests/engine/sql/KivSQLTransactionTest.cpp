// A transaction's definitions change with its rows: ROLLBACK puts back every
// table's columns, indexes, name and rows as they were at START
// TRANSACTION, whatever DDL and DML ran in between and in whatever order;
// COMMIT keeps what the transaction saw. The state is compared whole:
// table names, field definitions, index definitions and the rows in their
// natural order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataset/KivMain.h"
#include "engine/sql/KivSQLTestSupport.h"
#include "platform/KivText.h"

namespace {

// The tables these tests make; every other table of "MEMORY" belongs to
// other tests and is left out of the comparison.
const std::vector<std::string> kTables = {"TXA", "TXA2", "TXB", "TXC", "TXD", "TXE"};

bool IsOurs(const std::string& name) {
  for (const std::string& ours : kTables)
    if (KivPlatform::AnsiSameText(ours, name)) return true;
  return false;
}

// Everything a rollback must put back, as one text (a difference shows as
// a readable diff in the failure).
std::string Snapshot() {
  TKivTable probe;
  probe.SetDatabaseName("MEMORY");
  probe.SetInMemory(true);
  std::vector<std::string> names;
  for (const std::string& name : probe.DatabaseTableNames())
    if (IsOurs(name)) names.push_back(KivPlatform::AnsiUpperCase(name));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    TKivTable table;
    table.SetDatabaseName("MEMORY");
    table.SetInMemory(true);
    table.SetTableName(name);
    table.Open();
    out += "table " + name + "\n";
    const TKivDataFieldDefs& fields = table.FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i)
      out += "  field " + fields[i].Name + " " + std::to_string(fields[i].DataType) + " " +
             std::to_string(fields[i].Size) + (fields[i].Required ? " required" : "") + "\n";
    TKivDataIndexDefs& indexes = table.IndexDefs();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TKivDataIndexDef& index = indexes[i];
      out += "  index " + index.Name + " (" + index.Fields + ") desc(" + index.DescFields +
             ") case(" + index.CaseInsFields + ")" + (index.Primary ? " primary" : "") +
             (index.Unique ? " unique" : "") + (index.Descending ? " descending" : "") + "\n";
    }
    for (table.First(); !table.Eof(); table.Next()) {
      out += "  row";
      for (int32_t i = 0; i < table.FieldCount(); ++i) out += " " + table.Field(i).AsString();
      out += "\n";
    }
    table.Close();
  }
  return out;
}

class TransactionDefinitions : public ::testing::Test {
 protected:
  void SetUp() override {
    kivsql::DeclareQuery(q);
    DropOurs();
    for (const char* text : {
             "create table txa (k integer not null, v integer, s varchar(10))",
             "create unique index txa_k on txa (k)",
             "create index txa_s on txa (s desc)",
             "insert into txa values (1, 10, 'a')",
             "insert into txa values (2, 20, 'b')",
             "insert into txa values (3, 30, 'c')",
             "delete from txa where k = 2",
             "insert into txa values (4, 40, 'd')",
             "create table txb (x integer)",
             "insert into txb values (1)",
             "insert into txb values (2)",
             "create table txd (y integer)",
             "insert into txd values (9)",
         })
      Exec(text);
  }

  void TearDown() override {
    // A test that failed inside its transaction must not leave it open for
    // the tests after it.
    kivsql::FailureOf([&] { Exec("rollback"); });
    DropOurs();
  }

  void DropOurs() {
    for (const std::string& name : kTables) Exec("drop table if exists " + name);
  }

  int32_t Exec(const std::string& text) {
    q.SQL().Clear();
    q.SQL().Add(text);
    q.ExecuteStatement();
    return q.RowsAffected();
  }

  // Runs the statements inside a transaction and ends it; every statement
  // must succeed. Answers the state just before the end.
  std::string RunInTransaction(const std::vector<std::string>& statements, const char* end) {
    Exec("start transaction");
    for (const std::string& text : statements) {
      const kivsql::TFailure failure = kivsql::FailureOf([&] { Exec(text); });
      EXPECT_EQ(failure.Native, 0) << text << ": " << failure.Message;
    }
    const std::string inside = Snapshot();
    const kivsql::TFailure failure = kivsql::FailureOf([&] { Exec(end); });
    EXPECT_EQ(failure.Native, 0) << end << ": " << failure.Message;
    return inside;
  }

  // After a rollback the tables work as before: the unique index refuses a
  // duplicate, new rows go in, and the indexes deliver them in order.
  void ExpectBaseTablesWork() {
    // The dataset layer reports the engine's refusal as its plain error.
    const kivsql::TFailure duplicate =
        kivsql::FailureOf([&] { Exec("insert into txa values (1, 0, 'x')"); });
    EXPECT_NE(duplicate.Message.find("30320"), std::string::npos) << duplicate.Message;
    const kivsql::TFailure insert =
        kivsql::FailureOf([&] { Exec("insert into txa values (5, 50, 'e')"); });
    EXPECT_EQ(insert.Native, 0) << insert.Message;
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("select k from txa where s >= 'c' order by s desc");
    q.Open();
    EXPECT_EQ(kivsql::Column(kivsql::ReadAll(q), "k"), (std::vector<std::string>{"5", "4", "3"}));
    q.Close();
  }

  TKivQuery q;
};

struct TSequence {
  const char* Name;
  std::vector<std::string> Statements;
};

// Each sequence runs whole inside one transaction (every statement
// succeeds there).
const TSequence kSequences[] = {
    {"index on an added column",
     {"alter table txa add column w integer", "create index txa_w on txa (w)"}},
    {"index on an added column, then the table dropped",
     {"alter table txa add column w integer", "create index txa_w on txa (w)", "drop table txa"}},
    {"rows changed, then the table dropped",
     {"update txa set v = v + 1", "insert into txa values (7, 70, 'g')", "drop table txa"}},
    {"index dropped, then its column",
     {"drop index txa_s", "alter table txa drop column s", "insert into txa values (8, 80)"}},
    {"renamed away, a new table under the old name",
     {"rename table txb to txc", "create table txb (z integer)", "insert into txb values (5)",
      "insert into txc values (3)"}},
    {"dropped, created again other, renamed",
     {"drop table txb", "create table txb (x varchar(5))", "insert into txb values ('q')",
      "rename table txb to txe"}},
    {"column added and filled, unique index on it, a row deleted, a column dropped",
     {"alter table txa add column w integer", "update txa set w = k * 2",
      "create unique index txa_w on txa (w)", "delete from txa where k = 3",
      "alter table txa drop column v"}},
    {"renamed, changed under the new name, renamed back",
     {"rename table txa to txa2", "alter table txa2 add column w integer default 6",
      "create index txa2_w on txa2 (w)", "drop index txa_k", "rename table txa2 to txa"}},
    {"created with an index and rows, another table dropped",
     {"create table txc (q integer)", "create index txc_q on txc (q)", "insert into txc values (1)",
      "drop table txd"}},
    {"the unique index dropped, a duplicate stored, the table dropped and made anew",
     {"drop index txa_k", "insert into txa values (1, 11, 'z')", "drop table txa",
      "create table txa (k integer)", "insert into txa values (6)"}},
    {"changed, renamed, dropped under the new name, the name taken again",
     {"alter table txb add column w integer", "create index txb_w on txb (w)",
      "rename table txb to txc", "insert into txc values (3, 4)", "drop table txc",
      "create table txc (r integer)"}},
    {"columns added and dropped twice over",
     {"alter table txa add column w integer", "alter table txa drop column v",
      "alter table txa add column v varchar(3) default 'n'", "alter table txa drop column w",
      "create index txa_v on txa (v)"}},
};

TEST_F(TransactionDefinitions, RollbackPutsEverySequenceBackWhole) {
  const std::string before = Snapshot();
  for (const TSequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.Name);
    RunInTransaction(sequence.Statements, "rollback");
    EXPECT_EQ(Snapshot(), before);
  }
  ExpectBaseTablesWork();
}

TEST_F(TransactionDefinitions, CommitKeepsEverySequence) {
  for (const TSequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.Name);
    TearDown();
    SetUp();
    const std::string before = Snapshot();
    const std::string inside = RunInTransaction(sequence.Statements, "commit");
    EXPECT_NE(inside, before);
    EXPECT_EQ(Snapshot(), inside);
  }
}

// One statement of each kind, in every order of any three of them (every
// two kinds meet in both orders) and all of them forwards and backwards,
// with rows changed after each: some statements fail in some orders (the
// index on a column not yet added, a name still taken), and a failed
// statement leaves the transaction open with what ran before it.
TEST_F(TransactionDefinitions, RollbackUndoesDefinitionsInEveryOrder) {
  const std::vector<std::string> kinds = {
      "alter table txa add column w integer default 7",
      "alter table txa drop column v",
      "rename table txb to txc",
      "create index txa_w on txa (w)",
      "drop index txa_s",
      "create table txb (q integer)",
      "drop table txd",
  };
  std::vector<std::vector<std::string>> orders;
  for (const std::string& a : kinds)
    for (const std::string& b : kinds)
      for (const std::string& c : kinds)
        if (a != b && b != c && a != c) orders.push_back({a, b, c});
  orders.push_back(kinds);
  orders.emplace_back(kinds.rbegin(), kinds.rend());
  const std::string before = Snapshot();
  for (const std::vector<std::string>& order : orders) {
    std::string trace;
    for (const std::string& text : order) trace += text + "; ";
    SCOPED_TRACE(trace);
    Exec("start transaction");
    for (const std::string& text : order) {
      kivsql::FailureOf([&] { Exec(text); });
      kivsql::FailureOf([&] { Exec("update txa set k = k + 10"); });
    }
    const kivsql::TFailure failure = kivsql::FailureOf([&] { Exec("rollback"); });
    ASSERT_EQ(failure.Native, 0) << failure.Message;
    ASSERT_EQ(Snapshot(), before);
  }
  ExpectBaseTablesWork();
}

}  // namespace
