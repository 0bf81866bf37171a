/*
 * Tests the local session and cursor layer over in-memory tables: connecting sessions, opening,
 * creating and dropping tables, field access by number or through a projection, bookmarks, table
 * locks, ranges, Locate and key searches. Most tests build a table through TTestTable and drive
 * its main cursor and buffer with helpers such as InsertGcd, SeekKod and ScanKod, then read
 * results back through the cursor. Refused calls are checked by the native error code that
 * KivNativeErrorOf reports for them. Several tests open a second cursor on the same session, so
 * each cursor must keep its own position while the other inserts or deletes.
 */
#include "storage/KivLocalEngine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/storage/KivStorageTestSupport.h"
#include "value/KivVariant.h"

using namespace kivtest;

namespace {

// --- databases and sessions -------------------------------------------------------------

TEST(LocalSession, ConnectsToMemoryWithSessionIdZero) {
  TKivLocalSession session;
  EXPECT_EQ(session.SessionID, -1);
  Connect(session);
  EXPECT_TRUE(session.IsConnected());
  EXPECT_EQ(session.SessionID, 0);
  EXPECT_EQ(session.Database(), TKivDatabaseList::Instance().MemoryDatabase());
  // This count includes the session just connected, so a second connect must leave it unchanged
  // and the disconnect must lower it by one.
  const int32_t sessions = session.Database()->SessionCount();
  session.SetConnected(true);  // already connected: nothing happens
  EXPECT_EQ(session.Database()->SessionCount(), sessions);
  session.SetConnected(false);
  EXPECT_FALSE(session.IsConnected());
  EXPECT_EQ(session.SessionID, -1);
  EXPECT_EQ(TKivDatabaseList::Instance().MemoryDatabase()->SessionCount(), sessions - 1);

  TKivLocalSession nowhere;
  nowhere.DatabaseName = "memory";  // not exactly "MEMORY": a disk database name
  nowhere.DatabaseFileName = "/no/such.kdb";
  // The connect is refused with the expected native error, and the session stays unconnected.
  EXPECT_EQ(KivNativeErrorOf([&] { nowhere.SetConnected(true); }), 11641);
  EXPECT_FALSE(nowhere.IsConnected());
}

TEST(LocalSession, TransactionMisuseAndDatabaseCreationAreRefused) {
  TKivLocalSession session;
  struct TCase {
    const char* name;
    bool connected;
    void (*op)(TKivLocalSession&);
    int32_t native;
  };
  const TCase cases[] = {
      {"StartUnconnected", false, [](TKivLocalSession& s) { s.StartTransaction(); }, 10813},
      {"CommitUnconnected", false, [](TKivLocalSession& s) { s.Commit(false); }, 10815},
      {"RollbackUnconnected", false, [](TKivLocalSession& s) { s.Rollback(); }, 10817},
      {"CommitWithout", true, [](TKivLocalSession& s) { s.Commit(false); }, 10816},
      {"RollbackWithout", true, [](TKivLocalSession& s) { s.Rollback(); }, 10818},
      {"CreateMemory", true, [](TKivLocalSession& s) { s.CreateDatabase(); }, 20092},
  };
  // The unconnected cases come first: the loop connects once, on the first case that needs a
  // connection, and the session stays connected for the rest, so reordering the cases would change
  // which errors are raised.
  for (const TCase& c : cases) {
    if (c.connected && !session.IsConnected()) Connect(session);
    EXPECT_EQ(KivNativeErrorOf([&] { c.op(session); }), c.native) << c.name;
    // No refused call may leave a transaction open.
    EXPECT_FALSE(session.InTransaction());
  }
}

TEST(LocalSession, TableNamesAndExistence) {
  TTestTable t("NAMESLIST");
  TKivLocalSession& s = t.session;
  std::vector<std::string> names;
  // The fixture's table must be among the names the session lists.
  s.GetTableNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), t.name), names.end());
  std::string lower = t.name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Lookup ignores case, so the lower-cased name still finds the table, while an empty name and an
  // unknown name find nothing.
  EXPECT_TRUE(s.TableExists(lower));
  EXPECT_FALSE(s.TableExists(""));
  EXPECT_FALSE(s.TableExists(t.name + "_MISSING"));
}

// --- opening ------------------------------------------------------------------------------

TEST(LocalCursor, GcdLayoutAndInsertStampsTheBuffer) {
  TTestTable t("GCD");
  TKivLocalCursor& c = t.main->cursor;
  // In the GCD layout, fields start at offset 2 and the bookmark at 327, and the buffer is 334
  // bytes long, leaving 7 bytes from the bookmark offset to the end.
  EXPECT_EQ(c.FirstFieldOffset(), 2);
  EXPECT_EQ(c.BookmarkOffset(), 327);
  EXPECT_EQ(c.RecordBufferSize(), 334);
  t.main->InsertGcd(1);
  t.main->InsertGcd(2);
  // Slots count from zero, so the third insert lands in slot 2, and the insert writes that slot as
  // a 4-byte value at the bookmark offset.
  EXPECT_EQ(t.main->InsertGcd(3), 2);
  int32_t slot;
  std::memcpy(&slot, t.main->buffer + 327, 4);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(t.main->buffer[333], 3);
  // A new record reads NULL everywhere but ID.
  c.InitRecord(t.main->buffer, true);
  for (int32_t f = 1; f < c.FieldDefs().Count(); ++f)
    EXPECT_FALSE(c.GetFieldData(f, nullptr, t.main->buffer)) << f;
  // After three inserts, InitRecord with true gives the new record ID 4.
  EXPECT_EQ(t.main->Int(kID), 4);
}

TEST(LocalCursor, SecondOpenSeesTheFirstTable) {
  TTestTable t("TWICE");
  t.main->InsertGcd(5);
  TKivFieldDefs other;
  other.AddDatasetField("X", ftInteger, 0);
  TTestCursor second(t.session, t.name);
  // The cursor passes a one-field definition, but the table already exists, so it takes the
  // table's 10 fields and sees the record the first cursor inserted.
  second.Open(other);
  EXPECT_EQ(second.cursor.FieldDefs().Count(), 10);
  EXPECT_EQ(second.ScanKod(), std::vector<int32_t>{5});
}

TEST(LocalCursor, MissingTableWithoutInMemoryFails) {
  TKivLocalSession session;
  Connect(session);
  TTestCursor cursor(session, UniqueTableName("MISSING"));
  // With InMemory off, opening a missing table does not create it: Open raises the not-found
  // error, whose message carries the table name.
  cursor.cursor.InMemory = false;
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  try {
    cursor.Open(*gcd);
    ADD_FAILURE() << "opened";
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 10028);
    EXPECT_NE(
        std::string(e.what()).find("Table not found, table name = " + cursor.cursor.TableName),
        std::string::npos);
  }
  // The failed open leaves no table behind.
  EXPECT_FALSE(session.TableExists(cursor.cursor.TableName));
  // Dropping, emptying and renaming a missing table name it too.
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.cursor.DropTable(false); }), 10027);
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.cursor.EmptyTable(); }), 10073);
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.cursor.RenameTable("Y"); }), 10151);
}

TEST(LocalCursor, CreateTableReplacesAnExistingInMemoryTable) {
  TKivLocalSession session;
  Connect(session);
  const std::string name = UniqueTableName("RECREATE");
  {
    TTestCursor first(session, name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    first.Open(*gcd);
    first.InsertGcd(1);
  }
  TTestCursor creator(session, name);
  TKivFieldDefs fields;
  fields.AddDatasetField("ONLY", ftInteger, 0);
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  // The table is replaced: it now has only the field ONLY and no rows.
  creator.cursor.CreateTable(fields, indexes, constraints);
  creator.Open(fields);
  EXPECT_EQ(creator.cursor.FieldDefs().Count(), 1);
  EXPECT_EQ(creator.cursor.GetRecordCount(), 0);
  // Closing the cursor first, then dropping, removes the name from the session.
  creator.cursor.Close();
  creator.cursor.DropTable(false);
  EXPECT_FALSE(session.TableExists(name));
}

// --- field access --------------------------------------------------------------------------

TEST(LocalCursor, FieldAccessErrors) {
  TTestTable t("FIELDERR");
  TKivLocalCursor& c = t.main->cursor;
  uint8_t* buf = t.main->buffer;
  TKivVariant v;
  c.CurrentBuffer = buf;
  c.InitRecord(buf, true);
  // The table has 10 fields, so field number 10 is one past the last, and -1 is below the first.
  // Each getter and setter, in table and in projected numbering, raises its own native error.
  struct TCase {
    const char* name;
    void (*op)(TKivLocalCursor&, uint8_t*, TKivVariant&);
    int32_t native;
  };
  const TCase cases[] = {
      {"GetData",
       [](TKivLocalCursor& k, uint8_t* b, TKivVariant&) { k.GetFieldData(10, nullptr, b); }, 10005},
      {"SetData",
       [](TKivLocalCursor& k, uint8_t* b, TKivVariant&) { k.SetFieldData(10, nullptr, b); }, 10006},
      {"GetValueTable",
       [](TKivLocalCursor& k, uint8_t*, TKivVariant& x) { k.GetFieldValue(x, 10, false); }, 10317},
      {"GetValueProjected",
       [](TKivLocalCursor& k, uint8_t*, TKivVariant& x) { k.GetFieldValue(x, -1, true); }, 10737},
      {"SetValueTable",
       [](TKivLocalCursor& k, uint8_t* b, TKivVariant& x) { k.SetFieldValue(x, 10, b, false); },
       10318},
      {"SetValueProjected",
       [](TKivLocalCursor& k, uint8_t* b, TKivVariant& x) { k.SetFieldValue(x, 10, b, true); },
       10738},
  };
  for (const TCase& tc : cases)
    EXPECT_EQ(KivNativeErrorOf([&] { tc.op(c, buf, v); }), tc.native) << tc.name;
}

TEST(LocalCursor, FieldValuesRoundTrip) {
  TTestTable t("VALUES");
  TKivLocalCursor& c = t.main->cursor;
  uint8_t* buf = t.main->buffer;
  c.InitRecord(buf, true);
  TKivVariant in;
  in.SetAsString("12.5");  // converted to the float field's type
  // The last argument true selects projected numbering and false the table's, as the error cases
  // above name them. Without a projection, both name the same field.
  c.SetFieldValue(in, kHZ, buf, true);
  in.SetAsString(std::string(300, 'x'));  // cut to the slot
  c.SetFieldValue(in, kSOR, buf, true);
  in.SetAsLargeInt(7);
  c.SetFieldValue(in, kKOD, buf, true);
  TKivVariant nothing;
  // An empty variant stores NULL in AP.
  c.SetFieldValue(nothing, kAP, buf, true);
  c.PostRecord(true);
  // A zero LastResultCode means the insert posted.
  ASSERT_EQ(c.LastResultCode, 0);

  c.SetToBeginning();
  ASSERT_EQ(c.GetRecord(nmNext), nrFound);
  TKivVariant out;
  c.GetFieldValue(out, kHZ, true);
  EXPECT_EQ(out.DataType(), bftFloat);
  EXPECT_DOUBLE_EQ(out.AsFloat(), 12.5);
  c.GetFieldValue(out, kSOR, true);
  // The 300-character text comes back cut to 255 characters.
  EXPECT_EQ(out.AsString(), std::string(255, 'x'));
  c.GetFieldValue(out, kKOD, false);
  EXPECT_EQ(out.AsInteger(), 7);
  c.GetFieldValue(out, kAP, true);
  EXPECT_TRUE(out.IsNull());
  // A NULL read still carries the field's own type, a signed 32-bit integer for AP.
  EXPECT_EQ(out.DataType(), bftSignedInt32);
}

TEST(LocalCursor, ProjectionShowsChosenFieldsUnderAliases) {
  TTestTable t("PROJ");
  t.main->InsertGcd(42, "line");
  TKivLocalCursor& c = t.main->cursor;
  // Field names match without regard to case, an empty alias keeps the field's own name, and a
  // given alias replaces it: SOR stays SOR and KOD is shown as K.
  c.SetProjection({"sor", "KOD"}, {"", "K"});
  ASSERT_EQ(c.FieldDefs().Count(), 2);
  EXPECT_EQ(c.FieldDefs().Get(0)->Name, "SOR");
  EXPECT_EQ(c.FieldDefs().Get(1)->Name, "K");
  c.SetToBeginning();
  ASSERT_EQ(c.GetRecord(nmNext), nrFound);
  char sor[256];
  // Projected field 0 is SOR and projected field 1 is KOD, both read from the main buffer.
  ASSERT_TRUE(c.GetFieldData(0, sor, t.main->buffer));
  EXPECT_STREQ(sor, "line");
  int32_t kod = 0;
  ASSERT_TRUE(c.GetFieldData(1, &kod, t.main->buffer));
  EXPECT_EQ(kod, 42);
  // The projection survives the dataset's reopening of its definitions.
  c.InitFieldDefs();
  EXPECT_EQ(c.FieldDefs().Count(), 2);

  // Names and aliases must come in equal numbers, the list must not be empty, and each name must
  // be a table field; each rule has its own error.
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetProjection({"SOR"}, {}); }), 10321);
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetProjection({}, {}); }), 10322);
  try {
    c.SetProjection({"NOPE"}, {""});
    ADD_FAILURE();
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 10323);
    EXPECT_NE(std::string(e.what()).find("Cannot find field NOPE"), std::string::npos);
  }
}

// --- positions, locks and two cursors ---------------------------------------------------

TEST(LocalCursor, BookmarksAndLocks) {
  TTestTable t("BOOKMARK");
  for (int kod = 1; kod <= 3; ++kod) t.main->InsertGcd(kod);
  TKivLocalCursor& c = t.main->cursor;
  // KOD 2 was the second insert, so it sits in slot 1: the bookmark's first two bytes are zero,
  // and the record ID stored from byte 2 has PageNo 1.
  ASSERT_TRUE(t.main->SeekKod(2));
  const TKivCursorBookmark mark = c.GetBookmark();
  EXPECT_EQ(mark[0], 0);
  EXPECT_EQ(mark[1], 0);
  EXPECT_EQ(LoadRecordID(mark.data() + 2).PageNo, 1);
  c.SetToEnd();
  // Going to the bookmark from the end puts the cursor back on KOD 2.
  c.GotoBookmark(mark);
  ASSERT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 2);

  // Each mode can be taken and released in turn; LockTable and UnlockTable take a native code
  // alongside the mode.
  for (TKivTableLockMode mode : {tlmShared, tlmIntentReadWrite, tlmReadWrite}) {
    EXPECT_TRUE(c.CanLockTable(mode));
    c.LockTable(mode, 10679);
    c.UnlockTable(mode, 10680);
  }
  EXPECT_EQ(TableLockModeName(tlmIntentReadWrite), "IRW");
  // BeginTableRead adds one hold on the table lock for this thread, and EndTableRead removes it.
  c.BeginTableRead();
  EXPECT_EQ(t.Data().TableLock().CurrentThreadHoldCount(), 1);
  c.EndTableRead();
  EXPECT_EQ(t.Data().TableLock().CurrentThreadHoldCount(), 0);
}

TEST(LocalCursor, TwoCursorsOfOneSessionKeepTheirOwnPositions) {
  TTestTable t("TWOCUR");
  for (int kod = 1; kod <= 4; ++kod) t.main->InsertGcd(kod);
  TTestCursor second(t.session, t.name);
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  second.Open(*gcd);
  // Main stands on KOD 2 and second on KOD 3 when second inserts KOD 5.
  ASSERT_TRUE(t.main->SeekKod(2));
  ASSERT_TRUE(second.SeekKod(3));
  second.InsertGcd(5);
  // The first cursor goes on from its own record and sees the new one.
  ASSERT_EQ(t.main->cursor.GetRecord(nmNext), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 3);
  EXPECT_EQ(t.main->ScanKod(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // A record deleted under the other cursor reads as "no such record".
  ASSERT_TRUE(second.SeekKod(4));
  ASSERT_TRUE(t.main->SeekKod(4));
  // Main deletes KOD 4 while second still stands on it.
  t.main->DeleteKod(4);
  EXPECT_EQ(second.cursor.GetRecord(nmCurrent), nrError);
  EXPECT_FALSE(second.cursor.IsRecordValid());
  // Both cursors stay attached to the table data after the delete.
  EXPECT_EQ(t.Data().AttachedCursorCount(), 2);
}

// A condition on KOD for Locate.
class TKodIs : public TKivRecordCondition {
 public:
  // Holds the byte offset of KOD in a raw record and the value it must equal.
  TKodIs(int32_t offset, int32_t kod) : offset_(offset), kod_(kod) {}
  bool IsTrueFor(const uint8_t* record) override {
    int32_t v;
    // memcpy reads the value without needing the offset to be aligned.
    std::memcpy(&v, record + offset_, 4);
    return v == kod_;
  }

 private:
  int32_t offset_, kod_;
};

TEST(LocalCursor, RangesLocateAndIndexLookup) {
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "BY_AP", "AP", true);  // descending
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("RANGES", 1000, gcd.get(), &indexes);
  TTestCursor& c = *t.main;
  for (int kod = 1; kod <= 5; ++kod) c.InsertKodAp(kod, kod * 10);
  TKivLocalCursor& k = c.cursor;
  // Field names match without regard to case, but the direction must match: an ascending search on
  // AP finds no index and yields an empty name.
  EXPECT_EQ(k.FindIndexName({"ap"}, {"DESC"}, {"CASE"}), "BY_AP");
  EXPECT_EQ(k.FindIndexName({"AP"}, {"ASC"}, {"CASE"}), "");
  // Leaving out the direction list or the case list raises an error instead of finding nothing.
  EXPECT_EQ(KivNativeErrorOf([&] { k.FindIndexName({"AP"}, {}, {"CASE"}); }), 10276);
  EXPECT_EQ(KivNativeErrorOf([&] { k.FindIndexName({"AP"}, {"DESC"}, {}); }), 10277);
  // An unknown index name raises nothing: it leaves the cursor without an index, with IndexID -1.
  k.SetIndexName("NOPE");
  EXPECT_EQ(k.IndexID(), -1);
  k.SetIndexName("BY_AP");
  // BY_AP descends, so AP 50 down to 10 gives KOD 5 down to 1.
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{5, 4, 3, 2, 1}));

  // From AP 40 (inclusive) down to AP 20 (exclusive), in descending key order.
  std::vector<uint8_t> from(static_cast<size_t>(k.RecordBufferSize()));
  std::vector<uint8_t> to(from.size());
  // Both bound buffers are initialized first, so only AP is set in each.
  k.InitRecord(from.data(), false);
  k.InitRecord(to.data(), false);
  const int32_t forty = 40, twenty = 20;
  k.SetFieldData(kAP, &forty, from.data());
  k.SetFieldData(kAP, &twenty, to.data());
  k.SetRange(from.data(), to.data(), false, true, 1, 1);
  // In descending order, AP 40 and 30 fall in the range (KOD 4 and 3), while AP 20 is excluded.
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{4, 3}));
  // GetRecordCount counts only the rows in the range, and ClearRange restores all five.
  EXPECT_EQ(k.GetRecordCount(), 2);
  k.ClearRange();
  EXPECT_EQ(k.GetRecordCount(), 5);

  // Locate finds in the cursor's order and leaves the position on a miss.
  const int32_t kodOffset = k.TableFieldDefs().GetFieldDef(kKOD)->Offset();
  TKodIs two(kodOffset, 2), none(kodOffset, 99);
  ASSERT_TRUE(k.Locate(two));
  EXPECT_EQ(c.Int(kKOD), 2);
  // In the descending order 5, 4, 3, 2, 1, KOD 2 is the fourth record.
  EXPECT_EQ(k.GetRecNo(), 4);
  EXPECT_FALSE(k.Locate(none));
  EXPECT_EQ(c.Int(kKOD), 2);
  // The miss leaves both the buffer and the record number on KOD 2.
  EXPECT_EQ(k.GetRecNo(), 4);
}

TEST(LocalCursor, TwoCursorsOfOneSessionInKeyOrder) {
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "BY_AP", "AP");
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("TWOKEY", 1000, gcd.get(), &indexes);
  TTestCursor& a = *t.main;
  TTestCursor b(t.session, t.name);
  b.Open(*gcd);
  for (int kod = 1; kod <= 4; ++kod) a.InsertKodAp(kod, kod * 10);
  a.cursor.SetIndexName("BY_AP");
  b.cursor.SetIndexName("BY_AP");
  ASSERT_TRUE(a.SeekKod(2));  // AP 20
  ASSERT_TRUE(b.SeekKod(4));  // AP 40
  // Both cursors share session 0, so their reads share one cached path:
  // each must continue from its own record all the same.
  b.InsertKodAp(5, 25);
  b.InsertKodAp(6, 5);
  ASSERT_TRUE(b.SeekKod(3));  // AP 30
  ASSERT_EQ(a.cursor.GetRecord(nmNext), nrFound);
  // a's next step finds the new AP 25, not the AP 30 it would have met before the inserts.
  EXPECT_EQ(a.Int(kAP), 25);
  ASSERT_EQ(b.cursor.GetRecord(nmNext), nrFound);
  EXPECT_EQ(b.Int(kAP), 40);
  ASSERT_EQ(a.cursor.GetRecord(nmNext), nrFound);
  EXPECT_EQ(a.Int(kAP), 30);
  ASSERT_EQ(b.cursor.GetRecord(nmPrior), nrFound);
  EXPECT_EQ(b.Int(kAP), 30);
  // The key order is AP 5 (KOD 6), 10, 20, 25 (KOD 5), 30, 40, so b, on AP 30, stands on the fifth
  // record.
  EXPECT_EQ(a.ScanKod(), (std::vector<int32_t>{6, 1, 2, 5, 3, 4}));
  EXPECT_EQ(b.cursor.GetRecNo(), 5);
}

// --- key searches -------------------------------------------------------------------------

// GCD rows (KOD, AP): (1,10) (2,20) (3,20) (4,30) (5,NULL) (6,40) (7,20) (8,50),
// with BY_AP (AP ascending), BY_KOD (KOD descending) and BY_AP_KOD (AP, KOD
// ascending); the table counts the records it reads.
class KeySearch : public ::testing::Test {
 protected:
  KeySearch() : fields(GcdFieldDefs()) {
    AddIndexDef(indexes, "BY_AP", "AP");
    // The true flag makes BY_KOD descending; BY_AP_KOD is built by hand with AP then KOD as its
    // columns.
    AddIndexDef(indexes, "BY_KOD", "KOD", true);
    TKivIndexDef& two = indexes.InternalAddCreated();
    two.Name = "BY_AP_KOD";
    two.SetColumnCount(2);
    two.Column(0).FieldName = "AP";
    two.Column(1).FieldName = "KOD";
    // TCountReads makes the table count the records it reads, which Reads() reports.
    t = std::make_unique<TTestTable>(TCountReads{}, "KEYSEARCH", *fields, indexes);
    const std::optional<int32_t> aps[] = {10, 20, 20, 30, std::nullopt, 40, 20, 50};
    for (int32_t kod = 1; kod <= 8; ++kod) {
      const std::optional<int32_t>& ap = aps[kod - 1];
      // A missing AP is inserted as NULL by passing a null pointer.
      t->main->InsertGcd(kod, "row", ap ? &*ap : nullptr);
    }
  }

  // Fills the cursor's key buffer with one AP (or KOD) value, or NULL.
  void SetKey(int32_t fieldNo, std::optional<int32_t> value, int32_t fieldCount = 1) {
    TKivLocalCursor& c = t->main->cursor;
    uint8_t* key = c.KeyBuffer();
    // Fields left unset read NULL, so a key given no value searches for NULL. KeyFieldCount sets
    // how many leading index columns take part.
    c.InitRecord(key, false);
    if (value) c.SetFieldData(fieldNo, &*value, key);
    c.KeyFieldCount = fieldCount;
  }

  std::optional<int32_t> Ap() {
    int32_t v;
    // GetFieldData reports false for NULL, which maps to nullopt.
    if (!t->main->cursor.GetFieldData(kAP, &v, t->main->buffer)) return std::nullopt;
    return v;
  }

  std::unique_ptr<TKivFieldDefs> fields;
  TKivIndexDefs indexes;
  std::unique_ptr<TTestTable> t;
};

TEST_F(KeySearch, FindKeyByKindThroughTheCurrentIndex) {
  TKivLocalCursor& c = t->main->cursor;
  EXPECT_EQ(KivNativeErrorOf([&] { c.FindKey(sckEqual); }), 20018);  // no current index
  c.SetIndexName("BY_AP");
  // Key order of BY_AP: NULL (KOD 5), 10, 20, 20, 20, 30, 40, 50.
  struct TCase {
    TKivScanConditionKind kind;
    std::optional<int32_t> key;
    bool found;
    std::optional<int32_t> ap;  // of the record found
    int64_t recNo;              // its position in key order
  } const kCases[] = {
      {sckEqual, 20, true, 20, 3},  // the first of the equal keys
      {sckEqual, 25, false, {}, 0},
      {sckAtOrAfter, 25, true, 30, 6},  // the nearest above
      {sckAtOrAfter, 20, true, 20, 3},
      {sckAfterKey, 20, true, 30, 6},
      {sckAfterKey, 50, false, {}, 0},
      {sckBeforeKey, 20, true, 10, 2},   // the nearest below
      {sckBeforeOrAt, 20, true, 20, 5},  // the last of the equal keys
      {sckBeforeOrAt, 5, true, {}, 1},   // NULL keys come first
      {sckBeforeKey, std::nullopt, false, {}, 0},
      {sckEqual, std::nullopt, true, {}, 1},
      {sckExpression, 40, true, {}, 1},  // restricts nothing: the first record
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE("kind " + std::to_string(k.kind) + " key " +
                 (k.key ? std::to_string(*k.key) : "NULL"));
    // From a known place, which a miss must leave as it is.
    ASSERT_TRUE(t->main->SeekKod(8));
    SetKey(kAP, k.key);
    const uint64_t before = t->Reads();
    ASSERT_EQ(c.FindKey(k.kind), k.found);
    // An empty range reads no record, a search that finds one only that.
    EXPECT_EQ(t->Reads() - before, k.found ? 1u : 0u);
    // A miss leaves the cursor on KOD 8, AP 50, the eighth record in BY_AP order.
    if (!k.found) {
      EXPECT_EQ(t->main->Int(kKOD), 8);
      EXPECT_EQ(c.GetRecNo(), 8);
      continue;
    }
    EXPECT_EQ(Ap(), k.ap);
    EXPECT_EQ(c.GetRecNo(), k.recNo);
  }

  // Only records the cursor shows count; reading goes on in key order.
  c.SetFilterCallback([&](const uint8_t* r) {
    int32_t kod;
    return c.GetFieldData(kKOD, &kod, r) && kod != 2 && kod != 3;
  });
  SetKey(kAP, 20);
  ASSERT_TRUE(c.FindKey(sckEqual));
  EXPECT_EQ(t->main->Int(kKOD), 7);
  ASSERT_EQ(c.GetRecord(nmNext), nrFound);
  EXPECT_EQ(t->main->Int(kKOD), 4);
  c.SetFilterCallback(nullptr);

  // A descending index: "after" is further down the values.
  c.SetIndexName("BY_KOD");
  // BY_KOD runs from 8 down to 1, so after KOD 4 comes 3 and before it comes 5.
  SetKey(kKOD, 4);
  ASSERT_TRUE(c.FindKey(sckAtOrAfter));
  EXPECT_EQ(t->main->Int(kKOD), 4);
  ASSERT_TRUE(c.FindKey(sckAfterKey));
  EXPECT_EQ(t->main->Int(kKOD), 3);
  ASSERT_TRUE(c.FindKey(sckBeforeKey));
  EXPECT_EQ(t->main->Int(kKOD), 5);

  // A partial key compares the leading columns only.
  c.SetIndexName("BY_AP_KOD");
  // With one key column, AP 20 matches KOD 2, 3 and 7: equal takes the first of them and
  // before-or-at the last.
  SetKey(kAP, 20, 1);
  ASSERT_TRUE(c.FindKey(sckEqual));
  EXPECT_EQ(t->main->Int(kKOD), 2);
  ASSERT_TRUE(c.FindKey(sckBeforeOrAt));
  EXPECT_EQ(t->main->Int(kKOD), 7);
  SetKey(kAP, 20, 2);  // KOD NULL in the key: below every KOD
  ASSERT_TRUE(c.FindKey(sckAtOrAfter));
  EXPECT_EQ(t->main->Int(kKOD), 2);
  // No record has a NULL KOD, so the full key has no equal match.
  EXPECT_FALSE(c.FindKey(sckEqual));
}

// Locate scans through the table data: a comparison on an indexed column
// reads only its index range, in the cursor's order.
TEST_F(KeySearch, LocateReadsOnlyTheIndexRange) {
  TKivLocalCursor& c = t->main->cursor;
  // Builds a key condition from the comparisons, runs Locate, and reports how many records the
  // table read during the call.
  auto locate = [&](std::vector<TFieldComparison> comparisons, uint64_t& reads) {
    TFakeKeyCondition condition(c.TableFieldDefs(), std::move(comparisons), true);
    const uint64_t before = t->Reads();
    const bool found = c.Locate(condition);
    reads = t->Reads() - before;
    // The condition's takes and restores must balance whether Locate finds a record or not.
    EXPECT_EQ(condition.restores, condition.takes);
    return found;
  };
  uint64_t reads = 0;
  // Physical order: the first of the three AP 20 records by slot; the
  // range and then the record found are read.
  ASSERT_TRUE(locate({{kAP, copEq, 20}}, reads));
  // KOD 2 has the lowest slot of the three AP 20 rows (KOD 2, 3 and 7), so it is the second record
  // physically.
  EXPECT_EQ(t->main->Int(kKOD), 2);
  EXPECT_EQ(reads, 3u + 1u);
  EXPECT_EQ(c.GetRecNo(), 2);
  // Key order: the first record of the range is the answer.
  c.SetIndexName("BY_AP");
  ASSERT_TRUE(locate({{kAP, copGe, 25}}, reads));
  EXPECT_EQ(t->main->Int(kKOD), 4);
  // In key order, only the range's first record, AP 30, is read before the answer is read.
  EXPECT_EQ(reads, 1u + 1u);
  EXPECT_EQ(c.GetRecNo(), 6);
  // A miss reads nothing and leaves the position and the buffer.
  EXPECT_FALSE(locate({{kAP, copGt, 50}}, reads));
  EXPECT_EQ(reads, 0u);
  EXPECT_EQ(t->main->Int(kKOD), 4);
  EXPECT_EQ(c.GetRecNo(), 6);
  // The cursor's own conditions still apply.
  c.SetFilterCallback([&](const uint8_t* r) {
    int32_t kod;
    return c.GetFieldData(kKOD, &kod, r) && kod != 4;
  });
  ASSERT_TRUE(locate({{kAP, copGe, 25}}, reads));
  EXPECT_EQ(t->main->Int(kKOD), 6);
}

}  // namespace
