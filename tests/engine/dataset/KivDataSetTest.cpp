/*
 * Tests the dataset layer over in-memory tables: opening and closing, navigation, refresh against
 * changes made through another cursor, edit states, error numbers and texts, and the operations
 * the engine's own commands use. Most tests name a scratch table with TScratchGcd, set up a
 * TKivTable on it with Declare, add rows with InsertRow and read KOD back with ScanKod or SeekKod.
 * Two datasets declared on one table share its rows, so a change through one shows in the other
 * after Refresh or a move. Errors are checked by native number through KivNativeErrorOf or by text
 * through PlainErrorOf.
 */
#include "dataset/KivDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/KivTable.h"
#include "engine/dataset/KivDataSetTestSupport.h"
#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"
#include "value/KivVariant.h"

using namespace kivds;

namespace {

// --- the tool's table -------------------------------------------------------------------------

// GCD declared as the window declares it: opened (creating the table),
// filled through insert/set/post, closed and reopened (rows kept, ID
// continuing), read back by field name in any case, floats in the user's
// notation.
TEST(GcdTable, DeclaredAsTheWindowDoesKeepsRowsAcrossReopen) {
  // Sets comma as the decimal separator for this scope. The float readback below, such as
  // "105,304", depends on it.
  TSeparatorScope comma(',');
  {
    // A GCD table may already exist in the process, so it is deleted here and the Exists checks
    // below start from false.
    TKivTable leftover;
    DeclareGcd(leftover);
    if (leftover.Exists()) leftover.DeleteTable();
  }
  TKivTable gcd;
  DeclareGcd(gcd);
  EXPECT_FALSE(gcd.Active());
  EXPECT_FALSE(gcd.Exists());

  gcd.Close();  // closing a closed dataset does nothing
  // Open creates the table, since Exists was false, and leaves an empty dataset at Eof.
  gcd.Open();
  EXPECT_TRUE(gcd.Exists());
  EXPECT_TRUE(gcd.Eof());
  EXPECT_TRUE(gcd.IsEmpty());
  EXPECT_EQ(gcd.RecordCount(), 0);
  // The declaration gives ten fields. ID is filled by the table's counter, while TV and SORREND
  // are never set and read back null.
  ASSERT_EQ(gcd.FieldCount(), 10);
  EXPECT_EQ(gcd.FieldByName("sor").AsString(), "");  // no current record

  struct TRow {
    const char* sor;
    const char* psz;
    double hz;
    double zi;
    int kod;
    int ap;
  };
  const TRow rows[] = {
      {"1,ALL,0,0,,,,,,,,,,-1", "ALL", 0.0, 90.0, 1, -1},
      {"2,P1,90,105.304,12.5,,,,,,,,,-2", "P1", 90.0, 105.304, 1, -2},
      {"3,P1,270.0002,254.3,12.51,,,,,,,,,-2", "P1", 270.0002, 254.3, 1, -2},
  };
  // Field names match in any case: SOR, psz and Hz all resolve. Each Post takes the dataset from
  // dsInsert back to dsBrowse.
  for (const TRow& row : rows) {
    gcd.Insert();
    EXPECT_EQ(gcd.State(), dsInsert);
    gcd.FieldByName("SOR").SetAsString(row.sor);
    gcd.FieldByName("psz").SetAsString(row.psz);
    gcd.FieldByName("Hz").SetAsFloat(row.hz);
    gcd.FieldByName("ZI").SetAsFloat(row.zi);
    gcd.FieldByName("KOD").SetAsInteger(row.kod);
    gcd.FieldByName("AP").SetAsInteger(row.ap);
    gcd.Post();
    EXPECT_EQ(gcd.State(), dsBrowse);
  }
  EXPECT_EQ(gcd.RecordCount(), 3);
  gcd.Close();
  EXPECT_FALSE(gcd.Active());
  // Closing drops the field objects, so FieldCount reads 0 until the next Open.
  EXPECT_EQ(gcd.FieldCount(), 0);

  gcd.Open();
  // The three posted rows are still in the table after the reopen.
  EXPECT_EQ(gcd.RecordCount(), 3);
  InsertRow(gcd, 2, "4,ALL2,,,,,,,,,,,,-1", 0, -1);
  EXPECT_EQ(gcd.FieldByName("id").AsInteger(), 4);  // the counter goes on

  std::vector<std::string> seen;
  gcd.First();
  EXPECT_TRUE(gcd.Bof());
  int index = 0;
  while (!gcd.Eof()) {
    // Rows come back in insertion order with IDs 1 to 4. Only the first three are compared with
    // rows; the fourth is the one InsertRow added.
    EXPECT_EQ(gcd.FieldByName("iD").AsInteger(), index + 1);
    if (index < 3) {
      EXPECT_EQ(gcd.FieldByName("sOr").AsString(), rows[index].sor);
      EXPECT_EQ(gcd.FieldByName("PSZ").AsString(), rows[index].psz);
      EXPECT_EQ(gcd.FieldByName("kod").AsInteger(), rows[index].kod);
      EXPECT_EQ(gcd.FieldByName("Ap").AsInteger(), rows[index].ap);
    }
    EXPECT_TRUE(gcd.FieldByName("TV").IsNull());
    // A null field reads as empty text.
    EXPECT_EQ(gcd.FieldByName("tv").AsString(), "");
    EXPECT_EQ(gcd.FieldByName("SORREND").AsString(), "");
    seen.push_back(gcd.FieldByName("hz").AsString() + "|" + gcd.FieldByName("zi").AsString());
    gcd.Next();
    ++index;
  }
  // Floats print with the comma separator and without trailing zeros: 0.0 prints as 0, and
  // 270.0002 keeps its digits. The fourth row's ZI is null and prints empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"0|90", "90|105,304", "270,0002|254,3", "0|"}));
  EXPECT_EQ(gcd.FieldByName("ZI").AsFloat(), 0.0);  // last row: NULL reads as 0

  // FieldByName raises on an unknown name, while FindField answers null for the same lookup.
  const std::string missing = PlainErrorOf([&] { gcd.FieldByName("NINCS"); });
  EXPECT_EQ(missing, "Field 'NINCS' not found");
  EXPECT_EQ(gcd.FindField("nincs"), nullptr);
  gcd.Close();
  // DeleteTable needs the dataset closed; it removes the table made by the first Open.
  gcd.DeleteTable();
}

// --- navigation -------------------------------------------------------------------------------

TEST(DataSet, NavigationAndPositions) {
  TScratchGcd table("NAV");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  for (int kod = 1; kod <= 4; ++kod) InsertRow(ds, kod);

  // First sets Bof but not Eof, and RecNo counts from 1.
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 1);
  ds.Prior();  // at the beginning: stays, BOF
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 1);
  ds.Next();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 3);
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Last();
  // Last sets Eof while the last record stays current, so Eof here is a flag on a real record, not
  // a position past the data.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 4);
  ds.Next();  // past the end: the last record stays current
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 4);
  ds.Prior();
  // Prior from the last record clears Eof.
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 3);
  // SetRecNo is 1-based, so 2 lands on KOD 2, and Next goes on from there.
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 2);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 3);
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{1, 2, 3, 4}));

  ds.Close();
  EXPECT_EQ(ds.RecordCount(), 0);
  // Once the dataset is closed, RecordCount reads 0, RecNo reads -1 and a move raises.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_EQ(PlainErrorOf([&] { ds.Next(); }), "Cannot perform this operation on a closed dataset");
}

// Another cursor removes the record this dataset stands on (and maybe
// more); refresh lands on the next record, else the prior one, else the
// first, else reports an empty dataset.
TEST(DataSet, RefreshAfterAnotherCursorDeletedTheCurrentRecord) {
  struct TCase {
    const char* name;
    int standOn;
    std::vector<int> deleted;
    int expectKod;  // 0: empty
  };
  // Each case fills five rows with KOD 1 to 5, stands the viewer on standOn, deletes through
  // other, then refreshes. In priorAcrossAGap the viewer stands on 3 and rows 2 to 5 go: with no
  // next record left, the refresh lands on the prior survivor, KOD 1.
  const TCase cases[] = {
      {"next", 3, {3}, 4},
      {"nextAfterTwo", 2, {2, 3}, 4},
      {"priorWhenLast", 5, {5}, 4},
      {"priorAcrossAGap", 3, {2, 3, 4, 5}, 1},
      {"emptyWhenAllGone", 2, {1, 2, 3, 4, 5}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchGcd table("REFRESH");
    TKivTable viewer;
    TKivTable other;
    table.Declare(viewer);
    table.Declare(other);
    viewer.Open();
    for (int kod = 1; kod <= 5; ++kod) InsertRow(viewer, kod);
    other.Open();
    ASSERT_TRUE(SeekKod(viewer, c.standOn));
    for (int kod : c.deleted) {
      ASSERT_TRUE(SeekKod(other, kod));
      other.Delete();
    }
    viewer.Refresh();
    if (c.expectKod == 0) {
      EXPECT_TRUE(viewer.IsEmpty());
      EXPECT_TRUE(viewer.Eof());
      // On an empty dataset a field reads as empty text instead of raising.
      EXPECT_EQ(viewer.FieldByName("KOD").AsString(), "");
    } else {
      EXPECT_EQ(viewer.FieldByName("KOD").AsInteger(), c.expectKod);
    }
    // After the refresh, the viewer's RecordCount reflects the other cursor's deletions.
    EXPECT_EQ(viewer.RecordCount(), 5 - static_cast<int>(c.deleted.size()));
  }
}

TEST(DataSet, RefreshShowsRowsAddedElsewhere) {
  TScratchGcd table("ADDED");
  TKivTable viewer;
  TKivTable writer;
  table.Declare(viewer);
  table.Declare(writer);
  viewer.Open();
  writer.Open();
  EXPECT_TRUE(viewer.IsEmpty());
  InsertRow(writer, 7);
  // After Refresh the viewer holds the writer's row and stands on it.
  viewer.Refresh();
  ASSERT_FALSE(viewer.IsEmpty());
  EXPECT_EQ(viewer.FieldByName("KOD").AsInteger(), 7);
  viewer.Close();
  viewer.Refresh();  // closed: nothing
  EXPECT_FALSE(viewer.Active());
}

// In index order a cursor steps on from a record another cursor deleted,
// from that record's key, as it does in physical order; a refresh then
// moves to the next record, or else the prior one.
TEST(DataSet, NextFromARecordDeletedElsewhereGoesOnInIndexOrder) {
  TScratchGcd table("GONEIDX");
  TKivTable viewer;
  table.Declare(viewer);
  // The index is defined before Open and selected only after the rows are in. The scan then runs
  // in KOD order 1, 2, 3, although the rows were inserted as 3, 1, 2.
  viewer.IndexDefs().Add("BY_KOD", "KOD");
  viewer.Open();
  for (int kod : {3, 1, 2}) InsertRow(viewer, kod);
  viewer.SetIndexName("BY_KOD");
  EXPECT_EQ(ScanKod(viewer), (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(SeekKod(viewer, 2));

  TKivTable other;
  table.Declare(other);
  other.Open();
  ASSERT_TRUE(SeekKod(other, 2));
  other.Delete();

  // The viewer still stands on the deleted KOD 2. Next goes on from that key and finds 3.
  viewer.Next();
  EXPECT_FALSE(viewer.Eof());
  EXPECT_EQ(viewer.FieldByName("KOD").AsInteger(), 3);

  ASSERT_TRUE(SeekKod(other, 3));
  other.Delete();
  viewer.Refresh();  // nothing after 3: the prior record
  EXPECT_EQ(viewer.FieldByName("KOD").AsInteger(), 1);
}

// --- editing ----------------------------------------------------------------------------------

TEST(DataSet, EditCancelAndDelete) {
  TScratchGcd table("EDIT");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  for (int kod = 1; kod <= 3; ++kod) InsertRow(ds, kod, "row" + std::to_string(kod));

  ASSERT_TRUE(SeekKod(ds, 2));
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("SOR").SetAsString("changed");
  // Modified turns true once a field is set in edit state.
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.FieldByName("SOR").AsString(), "changed");

  ds.Edit();
  ds.FieldByName("SOR").SetAsString("discarded");
  // Cancel restores the posted value, not the one set after Edit.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("SOR").AsString(), "changed");

  ds.Insert();
  ds.FieldByName("KOD").SetAsInteger(99);
  ds.Cancel();  // back on the record that was current
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 2);
  EXPECT_EQ(ds.RecordCount(), 3);

  // Navigating posts a modified edit.
  ds.Edit();
  ds.FieldByName("KOD").SetAsInteger(20);
  ds.Next();
  EXPECT_EQ(ds.State(), dsBrowse);
  // The edited record keeps its place: with no index the scan follows insertion order, so KOD 20
  // sits between 1 and 3.
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{1, 20, 3}));

  ASSERT_TRUE(SeekKod(ds, 20));
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 3);  // the next record
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 1);  // the last went: the prior one
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  // With no records left, Delete raises a plain error rather than doing nothing.
  EXPECT_EQ(PlainErrorOf([&] { ds.Delete(); }),
            "Cannot perform this operation on an empty dataset");
  ds.Edit();  // on an empty dataset: inserts
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSet, EditingErrors) {
  TScratchGcd table("EDITERR");
  TKivTable ds;
  table.Declare(ds);

  // Post before Open raises 10029, a different number from Post in browse state below.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.Post(); }), 10029);
  ds.Open();
  InsertRow(ds, 1);
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { ds.Post(); }, &message), 10030);
  EXPECT_NE(message.find("Dataset is not in insert or edit mode"), std::string::npos);
  // Setting a field outside edit or insert raises 10007, with a text different from Post's.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.FieldByName("KOD").SetAsInteger(5); }, &message), 10007);
  EXPECT_NE(message.find("Dataset not in edit or insert mode"), std::string::npos);

  ds.Insert();
  ds.SetReadOnly(true);
  // Read-only can be switched on while an insert is pending. Post then fails with 10032, and
  // Cancel ends the insert.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.Post(); }, &message), 10032);
  EXPECT_NE(message.find("Dataset is in read only mode"), std::string::npos);
  ds.Cancel();
  // With read-only on, each modifying call is refused with one plain text, and RecordCount shows
  // that nothing was added.
  EXPECT_EQ(PlainErrorOf([&] { ds.Insert(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(PlainErrorOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(PlainErrorOf([&] { ds.Delete(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ds.RecordCount(), 1);

  // The database name cannot change while the dataset is open.
  EXPECT_EQ(PlainErrorOf([&] { ds.SetDatabaseName("MEMORY"); }),
            "Cannot perform this operation on an open dataset");
}

// A table whose storage fails inserts and updates by raising, as a storage
// out of memory for its indexes would.
class TRefusingTableData : public TKivMemoryTableData {
 public:
  using TKivMemoryTableData::TKivMemoryTableData;
  bool InsertRecord(TKivCursor& cursor) override {
    // The check comes before the base class is called, so a refused post reaches no storage.
    if (refuse) KivRaise(99901, "storage refused the insert");
    return TKivMemoryTableData::InsertRecord(cursor);
  }
  bool UpdateRecord(TKivCursor& cursor) override {
    if (refuse) KivRaise(99902, "storage refused the update");
    return TKivMemoryTableData::UpdateRecord(cursor);
  }
  // Off while the table is created and its first row inserted; the test turns it on only around
  // the failing posts.
  bool refuse = false;
};

TEST(DataSet, PostFailuresBecomePlainErrors) {
  TScratchGcd table("REFUSE");
  TKivLocalSession session;
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  TKivDatabaseData& database = *session.Database();
  auto owned = std::make_unique<TRefusingTableData>(&database, 1000);
  owned->SetTableName(table.name);
  // AddTableData takes the owning pointer and answers the stored table, which is cast back so the
  // test can reach refuse.
  auto* data = static_cast<TRefusingTableData*>(database.AddTableData(std::move(owned)));
  {
    TKivLocalCursor creator;
    creator.Session = &session;
    creator.TableName = table.name;
    creator.InMemory = true;
    TKivTable declared;
    table.Declare(declared);
    TKivFieldDefs fields;
    // The field list is copied from a dataset declared on the same table, so the refusing table
    // gets the columns the dataset expects.
    for (int32_t i = 0; i < declared.FieldDefs().Count(); ++i)
      fields.AddDatasetField(declared.FieldDefs()[i].Name, declared.FieldDefs()[i].DataType,
                             declared.FieldDefs()[i].Size);
    TKivIndexDefs indexes;
    TKivConstraintDefs constraints;
    data->CreateTable(creator, fields, constraints, indexes);
  }

  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  InsertRow(ds, 1);
  data->refuse = true;

  ds.Insert();
  ds.FieldByName("KOD").SetAsInteger(2);
  // The storage error comes back wrapped: "Error inserting record: " in front, with KivRaise's
  // native number kept.
  EXPECT_EQ(PlainErrorOf([&] { ds.Post(); }),
            "Error inserting record: storage refused the insert - Native error: 99901");
  EXPECT_EQ(ds.State(), dsInsert);  // the edit stays for the caller to mend
  ds.Cancel();

  ds.Edit();
  ds.FieldByName("KOD").SetAsInteger(3);
  EXPECT_EQ(PlainErrorOf([&] { ds.Post(); }),
            "Error updating record: storage refused the update - Native error: 99902");
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  data->refuse = false;
  // Neither refused post reached storage, so only KOD 1 remains.
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{1}));
}

// A constraint of the table: the cursor reports it with its own text.
TEST(DataSet, ConstraintViolationIsRaisedWithTheCursorsText) {
  TScratchGcd table("NOTNULL");
  TKivTable ds;
  table.Declare(ds);
  ds.FieldDefs()[7].Required = true;  // KOD
  // Creates the table from the changed definitions, so KOD is Required once the dataset opens.
  ds.CreateFromDefinitions();
  ds.Open();
  EXPECT_TRUE(ds.FieldByName("KOD").Required());
  ds.Insert();
  ds.FieldByName("SOR").SetAsString("no station");
  const std::string message = PlainErrorOf([&] { ds.Post(); });
  // The null check happens at Post. Once KOD is set, the same pending insert posts.
  EXPECT_NE(message.find("Value in field 'KOD' cannot be null"), std::string::npos) << message;
  ds.FieldByName("KOD").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

// --- opening ----------------------------------------------------------------------------------

TEST(DataSet, OpeningErrors) {
  // The base dataset makes no cursor.
  TKivDataSet bare;
  bare.SetDatabaseName("MEMORY");
  std::string message;
  // Open fails with 20001 and leaves the dataset inactive, with no database and no connection
  // flags.
  EXPECT_EQ(KivNativeErrorOf([&] { bare.Open(); }, &message), 20001);
  EXPECT_NE(message.find("Error creating table handle"), std::string::npos);
  EXPECT_FALSE(bare.Active());
  EXPECT_EQ(bare.Database(), nullptr);
  EXPECT_EQ(bare.ConnectionFlags(), 0);

  TScratchGcd table("OPENERR");
  TKivTable badIndex;
  table.Declare(badIndex);
  badIndex.SetIndexName("NO_SUCH_INDEX");
  // An unknown index name makes Open fail with 10325 and leaves both Cursor and Database null.
  EXPECT_EQ(KivNativeErrorOf([&] { badIndex.Open(); }, &message), 10325);
  EXPECT_NE(message.find("Cannot find index NO_SUCH_INDEX"), std::string::npos);
  EXPECT_FALSE(badIndex.Active());
  EXPECT_EQ(badIndex.Cursor(), nullptr);
  EXPECT_EQ(badIndex.Database(), nullptr);
}

TEST(DataSet, DatabaseNameAndInMemoryAreCoupled) {
  // The name "MEMORY" in any case makes InMemory true. SetInMemory(true) sets that name, but
  // SetInMemory(false) leaves the name as it was.
  TKivDataSet ds;
  EXPECT_FALSE(ds.InMemory());
  ds.SetInMemory(true);
  EXPECT_EQ(ds.DatabaseName(), "MEMORY");
  ds.SetDatabaseName("Other");
  EXPECT_FALSE(ds.InMemory());
  ds.SetDatabaseName("memory");
  EXPECT_TRUE(ds.InMemory());
  ds.SetInMemory(false);
  EXPECT_FALSE(ds.InMemory());
  EXPECT_EQ(ds.DatabaseName(), "memory");
}

// --- operations of the engine's commands ------------------------------------------------------

TEST(DataSet, EngineOperationsNeedACursor) {
  TKivTable closed;
  TKivVariant value;
  const struct {
    const char* name;
    std::function<void()> op;
    int32_t native;
  } cases[] = {
      {"ReadFieldValue", [&] { closed.ReadFieldValue(value, 0); }, 10315},
      {"WriteFieldValue", [&] { closed.WriteFieldValue(value, 0); }, 10316},
      {"SetScanExpression", [&] { closed.SetScanExpression(nullptr); }, 10300},
      {"CurrentRecordId", [&] { closed.CurrentRecordId(); }, 11352},
      {"ProjectFields", [&] { closed.ProjectFields({"A"}, {""}); }, 10320},
      {"DeleteAllRecordsClosed", [&] { closed.DeleteAllRecords(); }, 11304},
      {"FindIndexForOrder", [&] { closed.FindIndexForOrder({}, {}, {}); }, 11382},
  };
  // On a closed dataset each command operation in the table raises its own native number.
  // LockForReading raises the plain closed-dataset text instead.
  for (const auto& c : cases) EXPECT_EQ(KivNativeErrorOf(c.op), c.native) << c.name;
  EXPECT_EQ(PlainErrorOf([&] { closed.LockForReading(); }),
            "Cannot perform this operation on a closed dataset");
}

TEST(DataSet, FieldValuesByNumber) {
  TScratchGcd table("VALUES");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  TKivVariant value;
  ds.ReadFieldValue(value, 7);  // no current record: a NULL of the field's type
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(value.DataType(), bftSignedInt32);

  ds.Append();
  TKivVariant kod(bftSignedInt32);
  kod.SetAsInteger(42);
  // Fields are addressed by position: in this declaration 7 is KOD and 3 is HZ, as the reads by
  // name after Post show.
  ds.WriteFieldValue(kod, 7);
  TKivVariant text(bftString);
  text.SetAsString("3.5");  // converted to the field's type by the cursor
  ds.WriteFieldValue(text, 3);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("KOD").AsInteger(), 42);
  EXPECT_EQ(ds.FieldByName("HZ").AsFloat(), 3.5);
  ds.ReadFieldValue(value, 7);
  EXPECT_EQ(value.AsInteger(), 42);
  // Slot 0; the item number tells this record from later ones in the slot.
  EXPECT_EQ(ds.CurrentRecordId(), (TKivRecordID{0, 1}));
  // After Post the dataset is in browse state, so writing raises 10007. Position 10 is past the
  // ten fields and raises 10737.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.WriteFieldValue(kod, 7); }), 10007);
  EXPECT_EQ(KivNativeErrorOf([&] { ds.ReadFieldValue(value, 10); }), 10737);
}

TEST(DataSet, DeleteAllRecordsDeletesWhatTheCursorShows) {
  TScratchGcd table("DELALL");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  for (int kod = 1; kod <= 5; ++kod) InsertRow(ds, kod);
  // Deletes all five rows and leaves the dataset open and empty.
  ds.DeleteAllRecords();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
  InsertRow(ds, 6);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 6);  // the counter is the table's
  ds.SetReadOnly(true);
  // Read-only refuses the call with 11305, a different number from the closed-dataset 11304, and
  // the one row stays.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.DeleteAllRecords(); }), 11305);
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(DataSet, ProjectFieldsRestrictsAndRenamesOnTheSameCursor) {
  TScratchGcd table("PROJECT");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  InsertRow(ds, 5, "line");
  TKivLocalCursor* cursor = ds.Cursor();
  // The reference count is read before projecting, so the check below shows that projecting took
  // no extra reference.
  const int32_t holders = ds.Database()->RefCount();

  // An empty new name keeps the source name: SOR stays SOR, while KOD becomes STATION and keeps
  // its integer type.
  ds.ProjectFields({"KOD", "SOR"}, {"STATION", ""});
  EXPECT_EQ(ds.Cursor(), cursor);
  EXPECT_TRUE(ds.DefinitionsReady());
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.Field(0).FieldName(), "STATION");
  EXPECT_EQ(ds.Field(1).FieldName(), "SOR");
  EXPECT_EQ(ds.FieldDefs()[0].Name, "STATION");
  EXPECT_EQ(ds.FieldDefs()[0].DataType, ftInteger);
  EXPECT_EQ(ds.FieldByName("station").AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName("sor").AsString(), "line");
  EXPECT_EQ(ds.Database()->RefCount(), holders);

  // Already so: nothing happens (not even a reopen).
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.ProjectFields({"KOD", "SOR"}, {"STATION", ""});
  EXPECT_TRUE(ds.Eof());

  // A name that is not in the table raises 10323.
  EXPECT_EQ(KivNativeErrorOf([&] { ds.ProjectFields({"NOPE"}, {""}); }), 10323);
}

TEST(DataSet, ReadLockIsTheTables) {
  TScratchGcd table("LOCK");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  TKivTableData& data = *ds.Cursor()->TableData();
  // Counts are taken relative to what this thread already holds, so the check does not depend on
  // locks taken during Open.
  const int32_t before = data.TableLock().CurrentThreadHoldCount();
  ds.LockForReading();
  EXPECT_EQ(data.TableLock().CurrentThreadHoldCount(), before + 1);
  ds.UnlockReading();
  EXPECT_EQ(data.TableLock().CurrentThreadHoldCount(), before);
}

}  // namespace

namespace {

// The filter text is handed to the cursor on open and again on refresh.
TEST(DataSet, FilterShowsOnlyMatchingRecords) {
  TScratchGcd table("FILTER");
  TKivTable writer;
  table.Declare(writer);
  writer.Open();
  for (int kod = 1; kod <= 5; ++kod) InsertRow(writer, kod);

  TKivTable filtered;
  table.Declare(filtered);
  filtered.Filter = "kod > 2";
  filtered.Filtered = true;
  filtered.Open();
  EXPECT_EQ(filtered.RecordCount(), 3);
  EXPECT_EQ(ScanKod(filtered), (std::vector<int>{3, 4, 5}));
  InsertRow(writer, 9);
  InsertRow(writer, 0);
  filtered.Refresh();
  // Refresh applies the filter again to the rows added since: 9 joins the view and 0 does not.
  EXPECT_EQ(ScanKod(filtered), (std::vector<int>{3, 4, 5, 9}));
  filtered.Filtered = false;
  filtered.Refresh();
  // With Filtered off, a refresh shows all seven rows, although Filter still holds its text.
  EXPECT_EQ(filtered.RecordCount(), 7);
}

}  // namespace

namespace {

// A scan condition from the engine's own commands: the cursor shows only the
// records it holds for; refresh lists the records added since.
TEST(DataSet, ScanExpressionRestrictsTheCursor) {
  TScratchGcd table("SCAN");
  TKivTable ds;
  table.Declare(ds);
  ds.Open();
  for (int kod : {1, 2, 3, 2}) InsertRow(ds, kod);
  // KivParseFilter builds the condition against this cursor's fields. After it is set, the dataset
  // shows two of its four rows.
  ds.SetScanExpression(KivParseFilter(*ds.Cursor(), "KOD = 2", false, false));
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{2, 2}));

  TKivTable writer;
  table.Declare(writer);
  writer.Open();
  InsertRow(writer, 2);
  InsertRow(writer, 5);
  ds.Refresh();
  EXPECT_EQ(ScanKod(ds), (std::vector<int>{2, 2, 2}));
  ds.DeleteAllRecords();  // what the cursor shows, not the table
  // Only the three KOD 2 rows of the six went; the writer sees the other three.
  EXPECT_EQ(writer.RecordCount(), 3);
  EXPECT_EQ(ScanKod(writer), (std::vector<int>{1, 3, 5}));
}

}  // namespace
