// Transactions of the in-memory database at the storage level: what a
// rollback puts back, what a commit keeps, and how other sessions are kept
// out while one holds a transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/KivStorageTestSupport.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"

using namespace kivtest;

namespace {

using TKods = std::vector<int32_t>;

std::unique_ptr<TKivIndexDefs> KodIndex() {
  auto indexes = std::make_unique<TKivIndexDefs>();
  AddIndexDef(*indexes, "BY_KOD", "KOD", /*descending=*/true);
  return indexes;
}

TKods ScanByIndex(TTestCursor& c, const std::string& index) {
  c.cursor.SetIndexName(index);
  TKods kods = c.ScanKod();
  c.cursor.SetIndexName("");
  return kods;
}

void SetKod(TTestCursor& c, int32_t from, int32_t to) {
  ASSERT_TRUE(c.SeekKod(from));
  c.StampCurrent();
  std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
  c.cursor.OldBuffer = old.data();
  c.cursor.SetFieldData(kKOD, &to, c.buffer);
  c.cursor.PostRecord(false);
  c.cursor.OldBuffer = nullptr;
  ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
}

bool Listed(TKivLocalSession& session, const std::string& name) {
  return session.TableExists(name);
}

TEST(MemoryTransaction, RollbackPutsBackRowsIndexesAndSequences) {
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  std::unique_ptr<TKivIndexDefs> indexes = KodIndex();
  TTestTable t("TXROWS", 2, fields.get(), indexes.get());
  TTestCursor& c = *t.main;
  for (int32_t kod : {1, 2, 3, 4}) c.InsertGcd(kod);
  c.DeleteKod(2);  // a hole below the highest slot
  c.DeleteKod(4);  // and the highest slot free for reuse

  t.session.StartTransaction();
  EXPECT_TRUE(t.session.InTransaction());
  c.InsertGcd(5);  // takes the freed highest slot
  for (int32_t kod = 6; kod < 40; ++kod) c.InsertGcd(kod);  // grows the table
  SetKod(c, 3, 33);
  c.DeleteKod(1);
  TKivIndexDef extra;
  extra.Name = "BY_SOR";
  extra.SetColumnCount(1);
  extra.Column(0).FieldName = "SOR";
  c.cursor.AddIndex(extra);
  c.cursor.DropIndex("BY_KOD");
  t.session.Rollback();
  EXPECT_FALSE(t.session.InTransaction());

  c.cursor.RefreshMetadata();
  EXPECT_EQ(c.ScanKod(), (TKods{1, 3}));
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{3, 1}));
  EXPECT_EQ(c.cursor.IndexDefs().Count(), 1);
  EXPECT_EQ(c.cursor.GetRecordCount(), 2);
  // The auto-increment value continues from before the transaction (1 to 4
  // were issued then), and the key of the new row goes into the index.
  c.InsertGcd(7);
  EXPECT_EQ(c.Int(kID), 5);
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{7, 3, 1}));
}

TEST(MemoryTransaction, CommitKeepsAndEndsTheTransaction) {
  TTestTable t("TXCOMMIT");
  TTestCursor& c = *t.main;
  c.InsertGcd(1);
  t.session.StartTransaction();
  EXPECT_EQ(KivNativeErrorOf([&] { t.session.StartTransaction(); }), 10814);
  c.InsertGcd(2);
  c.DeleteKod(1);
  t.session.Commit(false);
  EXPECT_EQ(c.ScanKod(), (TKods{2}));
  EXPECT_EQ(KivNativeErrorOf([&] { t.session.Commit(false); }), 10816);
  EXPECT_EQ(KivNativeErrorOf([&] { t.session.Rollback(); }), 10818);
  // A later transaction images the table as the commit left it.
  t.session.StartTransaction();
  c.InsertGcd(3);
  t.session.Rollback();
  EXPECT_EQ(c.ScanKod(), (TKods{2}));
}

TEST(MemoryTransaction, TablesCreatedDroppedAndRenamedInsideComeBackAsTheyWere) {
  TKivLocalSession session;
  Connect(session);
  const std::string kept = UniqueTableName("TXKEPT");
  const std::string renamed = UniqueTableName("TXRENAMED");
  const std::string created = UniqueTableName("TXNEW");
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  {
    TTestCursor c(session, kept);
    c.Open(*fields);
    c.InsertGcd(10);
    c.InsertGcd(11);
  }
  {
    TTestCursor c(session, renamed);
    c.Open(*fields);
    c.InsertGcd(20);
  }

  session.StartTransaction();
  TKivLocalCursor ddl;
  ddl.Session = &session;
  ddl.InMemory = true;
  ddl.TableName = kept;
  ddl.DropTable(false);
  ddl.TableName = renamed;
  ddl.RenameTable(kept);  // the dropped table's name, taken over
  {
    TTestCursor c(session, created);
    c.Open(*fields);
    c.InsertGcd(30);
  }
  EXPECT_FALSE(Listed(session, renamed));
  session.Rollback();

  EXPECT_FALSE(Listed(session, created));
  EXPECT_TRUE(Listed(session, renamed));
  {
    TTestCursor c(session, kept);
    c.Open(*fields);
    EXPECT_EQ(c.ScanKod(), (TKods{10, 11}));
  }
  {
    TTestCursor c(session, renamed);
    c.Open(*fields);
    EXPECT_EQ(c.ScanKod(), (TKods{20}));
  }
  for (const std::string& name : {kept, renamed}) {
    ddl.TableName = name;
    ddl.DropTable(false);
  }
}

TEST(MemoryTransaction, OtherSessionsAreKeptOutAndADisconnectRollsBack) {
  TTestTable t("TXOTHER");
  t.main->InsertGcd(1);
  TKivLocalSession other;
  Connect(other);
  TTestCursor o(other, t.name);
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  o.Open(*fields);

  t.session.StartTransaction();
  t.main->InsertGcd(2);
  EXPECT_EQ(KivNativeErrorOf([&] { o.InsertGcd(3); }), 31200);
  EXPECT_EQ(KivNativeErrorOf([&] { other.StartTransaction(); }), 31201);
  EXPECT_FALSE(other.InTransaction());
  // Reads are not kept out; they see the rows of the open transaction.
  EXPECT_EQ(o.ScanKod(), (TKods{1, 2}));

  t.session.SetConnected(false);
  EXPECT_EQ(o.ScanKod(), (TKods{1}));
  o.InsertGcd(4);
  EXPECT_EQ(o.ScanKod(), (TKods{1, 4}));
  Connect(t.session);  // the fixture drops its table through this session
}

}  // namespace

// --- one statement's undo notes (TKivStatementUndo) ---------------------------------------

namespace {

// Record ID of every row, by KOD, in slot order.
std::vector<std::pair<int32_t, TKivRecordID>> RowIDs(TTestCursor& c) {
  std::vector<std::pair<int32_t, TKivRecordID>> out;
  c.cursor.SetToBeginning();
  while (c.cursor.GetRecord(nmNext) == nrFound) out.emplace_back(c.Int(kKOD), c.cursor.RecordID());
  return out;
}

bool SameRows(const std::vector<std::pair<int32_t, TKivRecordID>>& a,
              const std::vector<std::pair<int32_t, TKivRecordID>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || a[i].second.PageNo != b[i].second.PageNo ||
        a[i].second.ItemNo != b[i].second.ItemNo)
      return false;
  return true;
}

}  // namespace

TEST(MemoryStatementUndo, PutsBackEveryRowWithItsSlotIDAndKeys) {
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  std::unique_ptr<TKivIndexDefs> indexes = KodIndex();
  TTestTable t("UNDOROWS", 2, fields.get(), indexes.get());
  TTestCursor& c = *t.main;
  for (int32_t kod : {1, 2, 3, 4, 5}) c.InsertGcd(kod);
  c.DeleteKod(2);  // a hole below the highest slot
  const auto before = RowIDs(c);

  TKivStatementUndo undo;
  c.cursor.StatementUndo = &undo;
  SetKod(c, 3, 33);
  c.DeleteKod(5);                                        // the highest slot ...
  c.InsertGcd(6);                                        // ... taken again
  for (int32_t kod = 7; kod < 12; ++kod) c.InsertGcd(kod);  // the table grows
  c.DeleteKod(1);
  SetKod(c, 33, 34);  // a row changed twice
  c.cursor.StatementUndo = nullptr;
  EXPECT_EQ(undo.Entries.size(), 10u);

  c.cursor.TableData()->UndoStatement(c.cursor, undo);
  EXPECT_TRUE(undo.Empty());
  EXPECT_TRUE(SameRows(RowIDs(c), before));
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{5, 4, 3, 1}));
  EXPECT_EQ(c.cursor.GetRecordCount(), 4);
  // The table goes on from there: a new row after the highest slot, its key
  // in the index; the old IDs still reach their rows.
  c.InsertGcd(8);
  EXPECT_EQ(c.ScanKod(), (TKods{1, 3, 4, 5, 8}));
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{8, 5, 4, 3, 1}));
  c.DeleteKod(3);
  EXPECT_EQ(c.ScanKod(), (TKods{1, 4, 5, 8}));
}

TEST(MemoryStatementUndo, RowsComeBackIntoATableThatLostThemAll) {
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  std::unique_ptr<TKivIndexDefs> indexes = KodIndex();
  TTestTable t("UNDOEMPTY", 2, fields.get(), indexes.get());
  TTestCursor& c = *t.main;
  for (int32_t kod : {1, 2, 3}) c.InsertGcd(kod);
  const auto before = RowIDs(c);

  TKivStatementUndo undo;
  c.cursor.StatementUndo = &undo;
  // Record by record: the last delete releases the table's storage.
  for (int32_t kod : {2, 1, 3}) c.DeleteKod(kod);
  EXPECT_EQ(c.cursor.GetRecordCount(), 0);
  c.cursor.StatementUndo = nullptr;

  c.cursor.TableData()->UndoStatement(c.cursor, undo);
  EXPECT_TRUE(SameRows(RowIDs(c), before));
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{3, 2, 1}));

  // Deleting every row at once with nothing noted before keeps no notes
  // (one change, whole or not at all); with notes before, it goes record
  // by record and comes back too.
  c.cursor.StatementUndo = &undo;
  c.cursor.DeleteAllRecords();
  EXPECT_TRUE(undo.Empty());
  for (int32_t kod : {1, 2}) c.InsertGcd(kod);
  c.cursor.StatementUndo = nullptr;
  const auto refilled = RowIDs(c);
  c.cursor.StatementUndo = &undo;
  undo.Clear();
  c.InsertGcd(9);
  c.cursor.DeleteAllRecords();
  c.cursor.StatementUndo = nullptr;
  EXPECT_EQ(undo.Entries.size(), 4u);
  c.cursor.TableData()->UndoStatement(c.cursor, undo);
  EXPECT_TRUE(SameRows(RowIDs(c), refilled));
  EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{2, 1}));
}

// The last row a statement deletes releases the table's storage, and the
// undo puts that row back first: its slot need not be the highest, and the
// slots above it, new and never used, must still take their rows back.
TEST(MemoryStatementUndo, RowsDeletedInAnyOrderComeBackIntoTheEmptiedTable) {
  std::unique_ptr<TKivFieldDefs> fields = GcdFieldDefs();
  std::unique_ptr<TKivIndexDefs> indexes = KodIndex();
  for (int32_t allocBy : {2, 1000}) {
    TKods order = {1, 2, 3, 4};
    do {
      SCOPED_TRACE(::testing::Message() << "allocBy " << allocBy << ", deleted " << order[0]
                                        << order[1] << order[2] << order[3]);
      TTestTable t("UNDOORDER", allocBy, fields.get(), indexes.get());
      TTestCursor& c = *t.main;
      for (int32_t kod : {1, 2, 3, 4}) c.InsertGcd(kod);
      const auto before = RowIDs(c);
      TKivStatementUndo undo;
      c.cursor.StatementUndo = &undo;
      for (int32_t kod : order) c.DeleteKod(kod);
      c.cursor.StatementUndo = nullptr;
      ASSERT_EQ(t.Records().Capacity(), 0);
      c.cursor.TableData()->UndoStatement(c.cursor, undo);
      EXPECT_TRUE(SameRows(RowIDs(c), before));
      EXPECT_EQ(ScanByIndex(c, "BY_KOD"), (TKods{4, 3, 2, 1}));
      EXPECT_EQ(c.cursor.GetRecordCount(), 4);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}
