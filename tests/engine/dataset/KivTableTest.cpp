/*
 * Tests the table dataset over in-memory storage. Opening creates a missing table from its field
 * definitions, Exists and InitFieldDefs hold a database only for the question, and index
 * definitions set the order in which an open table is scanned. Whole-table operations are checked
 * together with the codes and messages each misuse raises: creating from definitions with unique
 * and primary indexes, emptying, dropping, and temporary tables in the TEMP database. Each test
 * gets a scratch table from TScratchGcd, whose Declare sets a component up for it.
 */
#include "dataset/KivTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/KivDataSetTestSupport.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"

using namespace kivds;

namespace {

// Reads SOR from every record, first to last in the current index order, leaving the cursor at
// Eof.
std::vector<std::string> ScanSor(TKivDataSet& ds) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) {
    out.push_back(ds.FieldByName("SOR").AsString());
    ds.Next();
  }
  return out;
}

TEST(Table, OpeningCreatesTheTableFromFieldDefs) {
  TScratchGcd table("CREATE");
  TKivTable gcd;
  table.Declare(gcd);
  // An allocation step set before opening reaches the storage's table data, as the check for 250
  // below shows.
  gcd.SetMemoryTableAllocBy(250);
  EXPECT_FALSE(gcd.Exists());
  gcd.Open();
  EXPECT_TRUE(gcd.Exists());

  // These are the storage's own definitions, compared below with the component's FieldDefs.
  const TKivFieldDefs& engine = gcd.Cursor()->TableFieldDefs();
  struct TExpect {
    const char* name;
    uint8_t fieldType;
    int32_t size;
    TKivPlatformFieldType platform;
  };
  // Each row pairs a storage type with a platform type. Varchar sizes 255 and 20 come through as
  // string sizes, and fixed-size types report size 0.
  const TExpect expect[] = {
      {"ID", aftAutoInc, 0, ftAutoInc},  {"SOR", aftVarchar, 255, ftString},
      {"PSZ", aftVarchar, 20, ftString}, {"HZ", aftDouble, 0, ftFloat},
      {"ZI", aftDouble, 0, ftFloat},     {"TV", aftDouble, 0, ftFloat},
      {"TF", aftDouble, 0, ftFloat},     {"KOD", aftInteger, 0, ftInteger},
      {"AP", aftInteger, 0, ftInteger},  {"SORREND", aftInteger, 0, ftInteger},
  };
  ASSERT_EQ(engine.Count(), 10);
  ASSERT_EQ(gcd.FieldDefs().Count(), 10);
  for (int32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(engine.GetFieldDef(i)->Name, expect[i].name);
    EXPECT_EQ(engine.GetFieldDef(i)->FieldType(), expect[i].fieldType);
    EXPECT_EQ(engine.GetFieldDef(i)->Size(), expect[i].size);
    EXPECT_EQ(gcd.FieldDefs()[i].DataType, expect[i].platform);
    EXPECT_EQ(gcd.FieldDefs()[i].Size, expect[i].size);
  }
  // The auto-increment ID is stored as a signed 32-bit integer.
  EXPECT_EQ(engine.GetFieldDef(0)->DataType(), bftSignedInt32);
  EXPECT_EQ(static_cast<TKivMemoryTableData*>(gcd.Cursor()->TableData())->AllocBy(), 250);
  InsertRow(gcd, 1, "first");

  // A second component spelling the name in lower case: the same table.
  TKivTable second;
  second.SetDatabaseName("MEMORY");
  second.SetTableName(KivPlatform::AnsiLowerCase(table.name));
  second.Open();
  // Table names match regardless of case, so the second component opens the same table data and
  // sees the row inserted through gcd.
  EXPECT_EQ(second.Cursor()->TableData(), gcd.Cursor()->TableData());
  EXPECT_EQ(second.FieldCount(), 10);
  EXPECT_EQ(ScanSor(second), (std::vector<std::string>{"first"}));
}

TEST(Table, OpeningErrors) {
  TKivTable noName;
  noName.SetDatabaseName("MEMORY");
  // A missing table name fails before any database is acquired.
  EXPECT_EQ(PlainErrorOf([&] { noName.Open(); }), "Missing TableName property");
  EXPECT_FALSE(noName.Active());
  EXPECT_EQ(noName.Database(), nullptr);

  TScratchGcd table("BADTYPE");
  TKivTable badType;
  table.Declare(badType);
  // Opening with a BCD field fails with 30289, and no table is left behind.
  badType.FieldDefs().Add("AMOUNT", ftBCD);
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { badType.Open(); }, &message), 30289);
  EXPECT_NE(message.find("Unknown DataType"), std::string::npos) << message;
  EXPECT_FALSE(badType.Exists());

  TKivTable active;
  table.Declare(active);
  active.Open();
  // The table name cannot change while the table is open.
  EXPECT_EQ(PlainErrorOf([&] { active.SetTableName("OTHER"); }),
            "Cannot perform this operation on an open dataset");
}

TEST(Table, ExistsHoldsTheDatabaseOnlyForTheQuestion) {
  TScratchGcd table("EXISTS");
  TKivTable probe;
  table.Declare(probe);
  // Exists on a closed table asks and lets go: probe keeps no database and the shared MEMORY
  // database is left with no references.
  EXPECT_FALSE(probe.Exists());
  {
    TKivTable creator;
    table.Declare(creator);
    creator.Open();
  }
  EXPECT_TRUE(probe.Exists());
  EXPECT_EQ(probe.Database(), nullptr);
  TKivDatabase* memory =
      TKivSessionList::Instance().DefaultSession().LookupDatabase("MEMORY", nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->RefCount(), 0);

  TKivTable unnamed;
  unnamed.SetDatabaseName("MEMORY");
  // Exists gives false instead of raising for a missing table name, an unknown database or an
  // unknown session.
  EXPECT_FALSE(unnamed.Exists());
  TKivTable nowhere;
  nowhere.SetDatabaseName("NoSuchDatabase");
  nowhere.SetTableName(table.name);
  EXPECT_FALSE(nowhere.Exists());
  TKivTable noSession;
  table.Declare(noSession);
  noSession.SetSessionName("NoSuchSession");
  EXPECT_FALSE(noSession.Exists());
}

TEST(Table, InitFieldDefsWhileClosedCreatesAndDescribesTheTable) {
  TScratchGcd table("INITDEFS");
  TKivTable declared;
  declared.SetDatabaseName("MEMORY");
  declared.SetTableName(table.name);
  declared.FieldDefs().Add("NAME", ftString, 30);
  declared.FieldDefs().Add("N", ftSmallint);
  declared.FieldDefs().Add("\xC1LL\xC1S", ftInteger);  // "ÁLLÁS" in Windows-1250
  // On a closed component with definitions, InitFieldDefs creates the table without opening or
  // connecting the component.
  declared.InitFieldDefs();
  EXPECT_FALSE(declared.Active());
  EXPECT_TRUE(declared.Exists());
  EXPECT_EQ(declared.ConnectionFlags(), 0);

  // Another component learns the definitions from the table.
  TKivTable learner;
  learner.SetDatabaseName("MEMORY");
  learner.SetTableName(table.name);
  // With no definitions of its own, InitFieldDefs reads them from the existing table, including
  // name, type and size.
  learner.InitFieldDefs();
  ASSERT_EQ(learner.FieldDefs().Count(), 3);
  EXPECT_EQ(learner.FieldDefs()[0].Name, "NAME");
  EXPECT_EQ(learner.FieldDefs()[0].DataType, ftString);
  EXPECT_EQ(learner.FieldDefs()[0].Size, 30);
  EXPECT_EQ(learner.FieldDefs()[1].DataType, ftSmallint);

  // Field names match by the code page's case pairs ("állás").
  learner.Open();
  EXPECT_EQ(learner.FindField("\xE1ll\xE1s"), &learner.Field(2));
  // The unaccented spelling does not match.
  EXPECT_EQ(learner.FindField("ALLAS"), nullptr);
}

// --- indexes ----------------------------------------------------------------------------------

class IndexedTable : public ::testing::Test {
 protected:
  // Adds BY_KOD ascending on KOD and BY_SOR_DESC descending on SOR. The rows go in as (3,b),
  // (1,c), (2,a), so natural order differs from both indexes.
  void SetUp() override {
    table_.Declare(ds);
    ds.IndexDefs().Add("BY_KOD", "KOD");
    TKivDataIndexDef& bySor = ds.IndexDefs().Add("BY_SOR_DESC", "SOR");
    bySor.DescFields = "SOR";
    ds.Open();
    const std::pair<int, const char*> rows[] = {{3, "b"}, {1, "c"}, {2, "a"}};
    for (const auto& [kod, sor] : rows) InsertRow(ds, kod, sor);
  }

  TScratchGcd table_{"INDEXED"};
  TKivTable ds;  // destroyed before the table is dropped
};

TEST_F(IndexedTable, OpenedTableDescribesItsIndexes) {
  ASSERT_EQ(ds.IndexDefs().Count(), 2);
  EXPECT_EQ(ds.IndexDefs()[0].Name, "BY_KOD");
  EXPECT_EQ(ds.IndexDefs()[0].Fields, "KOD");
  EXPECT_EQ(ds.IndexDefs()[1].Fields, "SOR");
  EXPECT_EQ(ds.IndexDefs()[1].DescFields, "SOR");
  // FindForFields trims spaces and ignores case.
  EXPECT_EQ(ds.IndexDefs().FindForFields(" kod "), &ds.IndexDefs()[0]);
}

TEST_F(IndexedTable, SwitchingTheIndexOfAnOpenTable) {
  // Without an index, rows come in insertion order.
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{3, 1, 2}));
  ASSERT_TRUE(SeekKod(ds, 1));

  // The index name matches regardless of case. Switching keeps the current record, so Next moves
  // from kod 1 to its key-order neighbour 2.
  ds.SetIndexName("by_kod");
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 1);  // still the current record
  EXPECT_EQ(ds.IndexKeyFields(), (std::vector<std::string>{"KOD"}));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 2);  // its neighbour in key order
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{1, 2, 3}));

  // Setting IndexFieldNames clears IndexName, and the descending c, b, a order comes from the
  // existing descending SOR index.
  ds.SetIndexFieldNames("Sor");
  EXPECT_EQ(ds.IndexName(), "");
  EXPECT_EQ(ds.IndexFieldNames(), "Sor");
  EXPECT_EQ(ScanSor(ds), (std::vector<std::string>{"c", "b", "a"}));

  std::string message;
  // An unknown index name raises 10325 and keeps the previous order.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.SetIndexName("NO_SUCH_INDEX"); }, &message), 10325);
  EXPECT_EQ(ScanSor(ds), (std::vector<std::string>{"c", "b", "a"}));

  // Empty field names bring back natural order.
  ds.SetIndexFieldNames("");
  EXPECT_TRUE(ds.IndexKeyFields().empty());
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{3, 1, 2}));  // natural order again

  // Set while closed, taken when opening.
  ds.Close();
  ds.SetIndexFieldNames("KOD");
  ds.Open();
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{1, 2, 3}));
}

TEST_F(IndexedTable, FindIndexForOrder) {
  // The fields, direction and case option must all fit an index. Otherwise the result is empty, as
  // for SOR ascending or PSZ, which no index covers.
  EXPECT_EQ(ds.FindIndexForOrder({"kod"}, {"ASC"}, {"CASE"}), "BY_KOD");
  EXPECT_EQ(ds.FindIndexForOrder({"SOR"}, {"DESC"}, {"CASE"}), "BY_SOR_DESC");
  EXPECT_EQ(ds.FindIndexForOrder({"SOR"}, {"ASC"}, {"CASE"}), "");
  EXPECT_EQ(ds.FindIndexForOrder({"PSZ"}, {"ASC"}, {"CASE"}), "");
}

// --- whole-table operations -------------------------------------------------------------------

TEST(Table, CreateFromDefinitionsReplacesTheTableWithItsConstraints) {
  TScratchGcd table("CREATEDEF");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  InsertRow(ds, 1);
  // CreateFromDefinitions is refused while the dataset is open.
  EXPECT_EQ(PlainErrorOf([&] { ds.CreateFromDefinitions(); }),
            "Cannot perform this operation on an open dataset");
  ds.Close();

  TKivDataIndexDef& unique = ds.IndexDefs().Add("U_KOD", "KOD");
  unique.Unique = true;
  TKivDataIndexDef& primary = ds.IndexDefs().Add("PK_ID", "ID");
  primary.Primary = true;
  // The table is created anew, so the earlier row is gone and the unique index now acts as a
  // constraint.
  ds.CreateFromDefinitions();
  EXPECT_EQ(ds.ConnectionFlags(), 0);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 0);  // created anew
  InsertRow(ds, 1);
  ds.Insert();
  ds.FieldByName("KOD").SetAsInteger(1);
  // A second KOD of 1 violates U_KOD, and after Cancel the count stays at 1.
  const std::string message = PlainErrorOf([&] { ds.Post(); });
  EXPECT_NE(message.find("Constraint unique 'U_KOD' violated"), std::string::npos) << message;
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 1);

  TKivTable noName;
  noName.SetDatabaseName("MEMORY");
  EXPECT_EQ(PlainErrorOf([&] { noName.CreateFromDefinitions(); }), "Missing TableName property");
}

TEST(Table, CreateFromDefinitionsRefusesAReadOnlyDatabase) {
  TScratchGcd table("READONLYDB");
  TKivSession session;
  session.SetSessionName("CsakOlvas");
  TKivDatabase database(&session);
  database.SetDatabaseName("MEMORY");
  // A read-only MEMORY component makes CreateFromDefinitions fail without connecting or
  // referencing it, and no table is created.
  database.ReadOnly = true;
  TKivTable ds;
  table.Declare(ds);
  ds.SetSessionName("CsakOlvas");
  EXPECT_EQ(PlainErrorOf([&] { ds.CreateFromDefinitions(); }),
            "Error - database is in read only mode");
  EXPECT_EQ(ds.ConnectionFlags(), 0);
  EXPECT_EQ(database.RefCount(), 0);
  EXPECT_FALSE(ds.Exists());
  // Opening makes the dataset read-only too.
  ds.Open();
  EXPECT_TRUE(ds.ReadOnly());
}

TEST(Table, EmptyAndDropTheTable) {
  TScratchGcd table("EMPTYDROP");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  for (int kod = 1; kod <= 3; ++kod) InsertRow(ds, kod);
  ds.EmptyTable();  // open: every record the cursor shows
  EXPECT_TRUE(ds.IsEmpty());
  InsertRow(ds, 4);

  TKivTable closed;
  table.Declare(closed);
  EXPECT_EQ(KivNativeErrorOf([&] { closed.EmptyTable(); }), 10072);  // ds has it open
  EXPECT_EQ(KivNativeErrorOf([&] { closed.DeleteTable(); }), 20017);
  // Once ds is closed, the other component can empty the table, and the reopened ds sees zero
  // rows.
  ds.Close();
  closed.EmptyTable();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 0);
  // Dropping through the open component itself is refused with a plain message.
  EXPECT_EQ(PlainErrorOf([&] { ds.DeleteTable(); }),
            "Cannot perform this operation on an open dataset");
  ds.Close();
  closed.DeleteTable();
  EXPECT_FALSE(closed.Exists());
  // Dropping a table that no longer exists raises 10027.
  EXPECT_EQ(KivNativeErrorOf([&] { closed.DeleteTable(); }), 10027);
}

TEST(Table, TemporaryTablesLiveInTheTemporaryDatabase) {
  TKivTable result;
  result.SetDatabaseName("MEMORY");
  // SetTemporary moves the component to the TEMP database, so it no longer counts as in memory.
  result.SetTemporary(true);
  EXPECT_TRUE(result.Temporary());
  EXPECT_EQ(result.DatabaseName(), "TEMP");
  EXPECT_FALSE(result.InMemory());
  result.FieldDefs().Add("PSZ", ftString, 20);
  // No TableName needed: the temporary database names the table it creates.
  result.CreateFromDefinitions();
  const std::string name = result.TableName();
  // The generated table name starts with TEMPORARY_TABLE_.
  EXPECT_EQ(name.rfind("TEMPORARY_TABLE_", 0), 0u) << name;
  EXPECT_TRUE(result.Exists());
  result.Open();
  EXPECT_TRUE(result.Cursor()->IsTemporaryTable());
  EXPECT_TRUE(result.IsEmpty());
  // Appends keep duplicates and their order of arrival.
  for (const char* psz : {"P1", "P2", "P1"}) {
    result.Append();
    result.FieldByName("PSZ").SetAsString(psz);
    result.Post();
  }
  std::vector<std::string> seen;
  for (result.First(); !result.Eof(); result.Next())
    seen.push_back(result.FieldByName("PSZ").AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"P1", "P2", "P1"}));
  EXPECT_EQ(result.RecordCount(), 3);
  // Its rows are only appended and read.
  EXPECT_EQ(PlainErrorOf([&] { result.Edit(); }), "Cannot update record in temporary mode");
  result.Close();
  // The table went with its last cursor; it cannot be opened again.
  EXPECT_FALSE(result.Exists());
  // Opening the vanished temporary table raises 10028 and leaves the component closed.
  EXPECT_EQ(KivNativeErrorOf([&] { result.Open(); }), 10028);
  EXPECT_FALSE(result.Active());
}

}  // namespace
