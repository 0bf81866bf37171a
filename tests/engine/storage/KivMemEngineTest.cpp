#include "storage/KivMemEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/KivMemoryManager.h"
#include "engine/storage/KivStorageTestSupport.h"
#include "storage/KivBTree.h"
#include "storage/KivPage.h"
#include "support/KivAllocationCounter.h"

using namespace kivtest;

namespace {

// --- slot reuse -------------------------------------------------------------------

// One scenario: rows inserted with KOD 1, 2, 3 ... in the order of `inserts`
// and deleted as listed; the expected scan and the slot of the last insert.
struct TSlotCase {
  const char* name;
  std::vector<int32_t> first;    // inserted first
  std::vector<int32_t> deletes;  // then deleted, in order
  int32_t last;                  // then inserted
  std::vector<int32_t> scan;     // expected KOD order
  int32_t lastSlot;              // slot the last insert took
};
void PrintTo(const TSlotCase& c, std::ostream* os) {
  *os << c.name;
}

class SlotReuse : public ::testing::TestWithParam<TSlotCase> {};

TEST_P(SlotReuse, NewRecordGoesAfterHighestOccupiedSlot) {
  const TSlotCase& c = GetParam();
  TTestTable t("SLOTS");
  for (int32_t kod : c.first) t.main->InsertGcd(kod);
  for (int32_t kod : c.deletes) t.main->DeleteKod(kod);
  const int32_t capacityBefore = t.Records().Capacity();
  EXPECT_EQ(t.main->InsertGcd(c.last), c.lastSlot);
  EXPECT_EQ(t.main->ScanKod(), c.scan);
  if (c.deletes.size() == c.first.size()) {
    // Deleting every row released the arrays: the insert reallocated them.
    EXPECT_EQ(capacityBefore, 0);
    EXPECT_EQ(t.Records().Capacity(), 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(InMemory, SlotReuse,
                         ::testing::Values(
                             // A hole below HighSlot is never reused.
                             TSlotCase{"MiddleDeleted", {1, 2, 3}, {2}, 4, {1, 3, 4}, 3},
                             // A trailing deleted slot is reused: HighSlot moved back.
                             TSlotCase{"LastDeleted", {1, 2, 3}, {3}, 4, {1, 2, 4}, 2},
                             // Emptying the table one by one starts again at slot 0.
                             TSlotCase{"AllDeleted", {1, 2}, {1, 2}, 3, {3}, 0},
                             // The first slot's hole stays.
                             TSlotCase{"FirstDeleted", {1, 2, 3}, {1}, 4, {2, 3, 4}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryRecordManager, GrowsByAllocBy) {
  {
    TTestTable t("GROW1000");
    for (int i = 0; i < 1000; ++i) t.main->InsertGcd(i);
    EXPECT_EQ(t.Records().Capacity(), 1000);
    t.main->InsertGcd(1000);
    EXPECT_EQ(t.Records().Capacity(), 2000);
  }
  {
    TTestTable t("GROW1", 1);
    for (int i = 1; i <= 5; ++i) {
      t.main->InsertGcd(i);
      EXPECT_EQ(t.Records().Capacity(), i);
    }
  }
}

TEST(MemoryRecordManager, RecordNumbersCountLiveSlots) {
  TTestTable t("RECNO");
  for (int kod = 1; kod <= 4; ++kod) t.main->InsertGcd(kod);
  EXPECT_TRUE(t.Records().NoHoles());
  t.main->DeleteKod(1);
  EXPECT_FALSE(t.Records().NoHoles());
  // The third record (slot 2) is now the second live one.
  EXPECT_EQ(t.Records().PhysicalRecNo(2), 2);
  ASSERT_TRUE(t.main->SeekKod(3));
  EXPECT_EQ(t.main->cursor.GetRecNo(), 2);
  // And back: the second record is slot 2.
  t.main->cursor.SetRecNo(2);
  EXPECT_EQ(t.main->cursor.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 3);
  // Across bitmap bytes: 20 rows, every third deleted.
  TTestTable u("RECNO20");
  for (int kod = 0; kod < 20; ++kod) u.main->InsertGcd(kod);
  for (int kod = 0; kod < 20; kod += 3) u.main->DeleteKod(kod);
  std::vector<int32_t> live = u.main->ScanKod();
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(u.Records().PhysicalRecNo(live[i]), static_cast<int64_t>(i) + 1);
    EXPECT_EQ(u.Records().SlotOfRecNo(static_cast<int64_t>(i) + 1), live[i]);
  }
  EXPECT_EQ(KivNativeErrorOf([&] { (void)u.Records().SlotOfRecNo(1000); }), 10457);
  EXPECT_EQ(u.Records().PhysicalRecNo(u.Records().Capacity()), -1);
}

TEST(MemoryRecordManager, ReadsFollowTheSlotTable) {
  TTestTable t("READS");
  for (int kod = 1; kod <= 3; ++kod) t.main->InsertGcd(kod);
  t.main->DeleteKod(2);
  TKivMemoryRecordManager& rm = t.Records();
  std::vector<uint8_t> buf(static_cast<size_t>(rm.RecordSize()));
  struct TCase {
    bool atBeginning, atEnd;
    int32_t slot;
    TKivNavigationMode mode;
    TKivNavigationResult result;
    int32_t foundSlot;
  };
  const TCase cases[] = {
      {true, false, 0, nmNext, nrFound, 0},      {true, false, 0, nmPrior, nrBeginning, -1},
      {true, false, 0, nmCurrent, nrError, -1},  {false, true, 0, nmNext, nrEnd, -1},
      {false, true, 0, nmPrior, nrFound, 2},     {false, true, 0, nmCurrent, nrError, -1},
      {false, false, 0, nmNext, nrFound, 2},     {false, false, 2, nmPrior, nrFound, 0},
      {false, false, 2, nmNext, nrEnd, -1},      {false, false, 0, nmPrior, nrBeginning, -1},
      {false, false, 1, nmCurrent, nrError, -1},  // the deleted slot
      {false, false, 2, nmCurrent, nrFound, 2},
  };
  for (const TCase& c : cases) {
    TKivNavigationRequest r;
    r.AtBeginning = c.atBeginning;
    r.AtEnd = c.atEnd;
    r.RecordID = TKivRecordID{c.slot, 0};
    r.Mode = c.mode;
    r.Buffer = buf.data();
    rm.ReadRecord(r);
    EXPECT_EQ(r.Result, c.result) << c.slot << " mode " << int(c.mode);
    if (c.foundSlot >= 0) {
      EXPECT_EQ(r.RecordID.PageNo, c.foundSlot);
      EXPECT_FALSE(r.AtBeginning || r.AtEnd);
    }
  }
  EXPECT_EQ(KivNativeErrorOf([&] { TKivMemoryRecordManager bad(&t.Data(), 0, 10); }), 10011);
}

TEST(MemoryTable, CursorPositionAfterDelete) {
  TTestTable t("DELPOS");
  for (int kod = 1; kod <= 3; ++kod) t.main->InsertGcd(kod);
  TKivLocalCursor& c = t.main->cursor;
  // Deleting a middle record lands on the next one.
  t.main->DeleteKod(2);
  EXPECT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 3);
  // Deleting the last one lands on the prior one.
  t.main->DeleteKod(3);
  EXPECT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 1);
  // Deleting the only one leaves the cursor at the beginning.
  t.main->DeleteKod(1);
  EXPECT_TRUE(c.AtBeginning());
  EXPECT_EQ(c.GetRecordCount(), 0);
  // A failed delete reports -3 without raising.
  t.main->StampCurrent();
  c.DeleteRecord();
  EXPECT_EQ(c.LastResultCode, -3);
}

// A cursor left on the last record while another cursor deletes the top
// records: its next step back lands on the new last record, however far the
// highest slot fell below the cursor's place.
TEST(MemoryTable, PriorReadAfterAnotherCursorDeletesTheTopRecords) {
  for (int32_t deleted = 1; deleted <= 3; ++deleted) {
    SCOPED_TRACE(deleted);
    TTestTable t("DELTOP");
    for (int kod = 1; kod <= 6; ++kod) t.main->InsertGcd(kod);
    TKivLocalCursor& c = t.main->cursor;
    c.SetToEnd();
    ASSERT_EQ(c.GetRecord(nmPrior), nrFound);
    ASSERT_EQ(t.main->Int(kKOD), 6);

    TTestCursor other(t.session, t.name);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    other.Open(*gcd);
    for (int32_t kod = 6; kod > 6 - deleted; --kod) other.DeleteKod(kod);

    c.CurrentBuffer = t.main->buffer;
    ASSERT_EQ(c.GetRecord(nmPrior), nrFound);
    EXPECT_EQ(t.main->Int(kKOD), 6 - deleted);
  }
}

TEST(MemoryTable, DeleteAllFastPathAndRecordByRecordAgree) {
  // Without conditions the storage is released at once.
  TTestTable t("DELALL");
  for (int kod = 1; kod <= 5; ++kod) t.main->InsertGcd(kod);
  t.main->cursor.DeleteAllRecords();
  EXPECT_EQ(t.main->cursor.GetRecordCount(), 0);
  EXPECT_EQ(t.Records().Capacity(), 0);
  EXPECT_TRUE(t.main->cursor.AtBeginning());

  // A filter that sees every row deletes row by row, with the same result.
  TTestTable u("DELALLF");
  for (int kod = 1; kod <= 5; ++kod) u.main->InsertGcd(kod);
  u.main->cursor.SetFilterCallback([](const uint8_t*) { return true; });
  u.main->cursor.DeleteAllRecords();
  u.main->cursor.SetFilterCallback(nullptr);
  EXPECT_EQ(u.main->ScanKod(), std::vector<int32_t>{});
  EXPECT_EQ(u.Records().Capacity(), 0);
  EXPECT_EQ(u.main->InsertGcd(9), 0);

  // A filter that sees some rows deletes only those.
  TTestTable w("DELSOME");
  for (int kod = 1; kod <= 6; ++kod) w.main->InsertGcd(kod);
  const int32_t kodOffset = w.main->cursor.TableFieldDefs().GetFieldDef(kKOD)->Offset();
  w.main->cursor.SetFilterCallback([kodOffset](const uint8_t* rec) {
    int32_t kod;
    std::memcpy(&kod, rec + kodOffset, 4);
    return kod % 2 == 0;
  });
  EXPECT_EQ(w.main->cursor.GetRecordCount(), 3);
  w.main->cursor.DeleteAllRecords();
  EXPECT_EQ(w.main->cursor.GetRecordCount(), 0);
  w.main->cursor.SetFilterCallback(nullptr);
  EXPECT_EQ(w.main->ScanKod(), (std::vector<int32_t>{1, 3, 5}));
}

TEST(MemoryTable, EmptyRenameAndDropRefuseOpenTables) {
  TTestTable t("ADMIN");
  t.main->InsertGcd(1);
  TKivLocalCursor other;
  other.Session = &t.session;
  other.TableName = t.name;
  other.InMemory = true;
  // Empty, rename and drop work on the table while this closed cursor asks.
  EXPECT_EQ(KivNativeErrorOf([&] { other.EmptyTable(); }), 10072);
  EXPECT_EQ(KivNativeErrorOf([&] { other.RenameTable("X"); }), 10150);
  EXPECT_EQ(KivNativeErrorOf([&] { other.DropTable(false); }), 20017);

  // Renaming onto an existing table is refused before anything else.
  TTestTable u("ADMIN2");
  other.TableName = t.name;
  EXPECT_EQ(KivNativeErrorOf([&] { other.RenameTable(u.name); }), 11491);

  // Once closed, the table can be emptied and renamed.
  const std::string renamed = UniqueTableName("RENAMED");
  TKivMemoryTableData& data = t.Data();
  t.main->cursor.Close();
  other.EmptyTable();
  EXPECT_EQ(data.GetPhysicalRecordCount(), 0);
  other.RenameTable(renamed);
  EXPECT_EQ(other.TableName, renamed);
  TKivLocalSession& s = t.session;
  EXPECT_TRUE(s.TableExists(renamed));
  EXPECT_FALSE(s.TableExists(t.name));
  other.RenameTable(t.name);  // back, so the fixture drops it
  t.main->cursor.TableName = t.name;
}

// Thousands of inserts, deletes and updates checked after every step
// against a vector of live rows in insertion order; the table carries an
// index on AP, whose order and tree are checked as well.
TEST(MemoryTable, RandomizedAgainstModel) {
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "BY_AP", "AP");
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("RANDOM", 7, gcd.get(), &indexes);
  TTestCursor& c = *t.main;
  TTestCursor byAp(t.session, t.name);
  byAp.Open(*gcd);
  byAp.cursor.SetIndexName("BY_AP");
  ASSERT_GE(byAp.cursor.IndexID(), 0);
  std::mt19937 rng(12345);
  struct TRow {
    int32_t key;    // KOD, unique
    int32_t value;  // AP
  };
  std::vector<TRow> model;
  int32_t nextKey = 0;
  auto checkIndexOrder = [&] {
    std::multiset<int32_t> expected;
    for (const TRow& r : model) expected.insert(r.value);
    std::vector<int32_t> seen;
    byAp.cursor.SetToBeginning();
    while (byAp.cursor.GetRecord(nmNext) == nrFound) seen.push_back(byAp.Int(kAP));
    ASSERT_EQ(seen, std::vector<int32_t>(expected.begin(), expected.end()));
    auto* tree =
        dynamic_cast<TKivBTreeIndex*>(t.Data().IndexManager()->GetIndex(byAp.cursor.IndexID()));
    ASSERT_NE(tree, nullptr);
    tree->CheckIntegrity(0);
  };
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 5 || model.empty()) {
      const int32_t value = static_cast<int32_t>(rng() % 1000);
      c.InsertKodAp(nextKey, value);
      model.push_back({nextKey++, value});
    } else if (op < 8) {
      const size_t at = rng() % model.size();
      c.DeleteKod(model[at].key);
      // The cursor stands on the follower, or on the predecessor at the end.
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      if (!model.empty()) {
        ASSERT_EQ(c.cursor.GetRecord(nmCurrent), nrFound);
        const size_t expected = at < model.size() ? at : at - 1;
        ASSERT_EQ(c.Int(kKOD), model[expected].key);
      }
    } else {
      const size_t at = rng() % model.size();
      ASSERT_TRUE(c.SeekKod(model[at].key));
      c.StampCurrent();
      // The index moves the entry from the old key to the new one.
      std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
      c.cursor.OldBuffer = old.data();
      const int32_t value = static_cast<int32_t>(rng() % 1000);
      c.cursor.SetFieldData(kAP, &value, c.buffer);
      c.cursor.PostRecord(false);
      c.cursor.OldBuffer = nullptr;
      ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
      model[at].value = value;
    }
    ASSERT_EQ(c.cursor.GetRecordCount(), static_cast<int64_t>(model.size()));
    if (step % 10 == 0 || step > 3900) {
      c.cursor.SetToBeginning();
      size_t i = 0;
      while (c.cursor.GetRecord(nmNext) == nrFound) {
        ASSERT_LT(i, model.size());
        ASSERT_EQ(c.Int(kKOD), model[i].key);
        ASSERT_EQ(c.Int(kAP), model[i].value);
        ASSERT_EQ(c.cursor.GetRecNo(), static_cast<int64_t>(i) + 1);
        ++i;
      }
      ASSERT_EQ(i, model.size());
    }
    if (step % 100 == 0 || step > 3990) {
      checkIndexOrder();
      if (HasFatalFailure()) return;
    }
  }
}

// Records are stored packed: an update that lengthens a text moves its
// record within its chunk, deletes leave garbage, and a chunk that runs out
// of room copies its live records. None of it may change what any record
// reads back or the order of a scan, and the bytes kept stay within a small
// multiple of what the live records take however often they are rewritten.
TEST(MemoryTable, PackedRecordsReadBackThroughUpdatesDeletesAndCompaction) {
  TTestTable t("PACKED", 64);  // chunks of 64 slots: compaction comes often
  TTestCursor& c = *t.main;
  std::mt19937 rng(4242);
  struct TRow {
    int32_t kod;
    std::string sor;
  };
  std::vector<TRow> model;
  int32_t nextKod = 0;
  auto randomText = [&] {
    std::string text(rng() % 256, ' ');
    for (char& ch : text) ch = static_cast<char>('a' + rng() % 26);
    return text;
  };
  auto update = [&](TRow& row, std::string sor) {
    ASSERT_TRUE(c.SeekKod(row.kod));
    c.StampCurrent();
    c.cursor.SetFieldData(kSOR, sor.c_str(), c.buffer);
    c.cursor.PostRecord(false);
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
    row.sor = std::move(sor);
  };
  // Reads every record back against the model and sets `live` to the bytes
  // the live records take packed.
  TKivRecordPacker packer(*t.Data().FieldManager()->SharedFieldDefs(), t.Records().RecordSize());
  size_t live = 0;
  auto check = [&](const char* when) {
    live = 0;
    size_t i = 0;
    char sor[257];
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) {
      ASSERT_LT(i, model.size()) << when;
      ASSERT_EQ(c.Int(kKOD), model[i].kod) << when;
      // An empty text is stored as NULL.
      const bool present = c.cursor.GetFieldData(kSOR, sor, c.buffer);
      ASSERT_EQ(present ? std::string(sor) : std::string(), model[i].sor)
          << when << ", KOD " << model[i].kod;
      live += packer.PackedSize(c.buffer);
      ++i;
    }
    ASSERT_EQ(i, model.size()) << when;
    EXPECT_EQ(t.Records().StoredBytes() - t.Records().GarbageBytes(), live) << when;
  };
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 4 || model.empty()) {
      std::string sor = randomText();
      c.InsertGcd(nextKod, sor);
      model.push_back({nextKod++, std::move(sor)});
    } else if (op < 6) {
      // Half of the deletes take the last record, whose slot the next
      // insert takes again.
      const size_t at = op == 4 ? model.size() - 1 : rng() % model.size();
      c.DeleteKod(model[at].kod);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      update(model[rng() % model.size()], randomText());
    }
    if (HasFatalFailure()) return;
    if (step % 250 == 0) {
      check("random step");
      if (HasFatalFailure()) return;
    }
  }
  // Every record rewritten again and again, long and short in turn: the
  // chunks copy their live records instead of growing without end.
  for (int round = 0; round < 12; ++round) {
    for (TRow& row : model) {
      update(row, std::string(round % 2 == 0 ? 250 : 3, static_cast<char>('A' + round)));
      if (HasFatalFailure()) return;
    }
  }
  check("after the rewrites");
  EXPECT_LE(t.Records().StoredBytes(), 3 * live);
}

// Taking a statement back must not need memory, or a statement that failed
// because memory ran out could not be taken back: while the statement may
// still be taken back, the records it replaces or deletes stay where they
// were, also in chunks whose every record it deleted.
TEST(MemoryTable, TakingAStatementBackNeedsNoMemory) {
  TTestTable t("UNDOHOLD", 64);  // chunks of 64 slots
  TTestCursor& c = *t.main;
  for (int kod = 0; kod < 300; ++kod)
    c.InsertGcd(kod,
                std::string(static_cast<size_t>(kod % 200 + 1), static_cast<char>('a' + kod % 26)));
  auto contents = [&] {
    std::vector<std::pair<int32_t, std::string>> rows;
    char sor[257];
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) {
      const bool present = c.cursor.GetFieldData(kSOR, sor, c.buffer);
      rows.emplace_back(c.Int(kKOD), present ? sor : "");
    }
    return rows;
  };
  const auto before = contents();
  auto liveBytes = [&] { return t.Records().StoredBytes() - t.Records().GarbageBytes(); };
  const size_t liveBefore = liveBytes();
  auto update = [&](int32_t kod, const std::string& sor) {
    ASSERT_TRUE(c.SeekKod(kod));
    c.StampCurrent();
    c.cursor.SetFieldData(kSOR, sor.c_str(), c.buffer);
    c.cursor.PostRecord(false);
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
  };

  TKivStatementUndo undo;
  c.cursor.StatementUndo = &undo;
  for (int32_t kod = 0; kod < 100; ++kod) update(kod, "x");                      // shorter
  for (int32_t kod = 100; kod < 150; ++kod) update(kod, std::string(250, 'y'));  // longer
  for (int32_t kod = 299; kod >= 150; --kod) c.DeleteKod(kod);  // chunks 3 and 4 emptied
  c.InsertGcd(1000, "takes the freed slot 150");
  c.cursor.StatementUndo = nullptr;
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(undo.HoldsTable);

  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  const uint64_t injected = memory.InjectedFailures();
  memory.FailAllocation(1, true);
  EXPECT_NO_THROW(t.Data().UndoStatement(c.cursor, undo));
  memory.FailAllocation(0);
  EXPECT_EQ(memory.InjectedFailures(), injected) << "the undo asked for memory";
  t.Data().EndStatementUndo(undo);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(liveBytes(), liveBefore);

  // A statement that is kept gives the chunks it emptied back when it ends.
  TKivStatementUndo kept;
  c.cursor.StatementUndo = &kept;
  for (int32_t kod = 299; kod >= 256; --kod) c.DeleteKod(kod);  // all of chunk 4
  c.cursor.StatementUndo = nullptr;
  const size_t heldStored = t.Records().StoredBytes();
  t.Data().EndStatementUndo(kept);
  EXPECT_LT(t.Records().StoredBytes(), heldStored);
  EXPECT_EQ(t.Records().StoredBytes() - t.Records().GarbageBytes(), liveBytes());
  const std::vector<std::pair<int32_t, std::string>> firstRows(before.begin(),
                                                               before.begin() + 256);
  EXPECT_EQ(contents(), firstRows);
}

// Reading through an index: key order, record numbers in key order, the
// landing place of a delete, updates that move a record, and filtered
// reading in key order.
TEST(MemoryTable, IndexOrderNavigation) {
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "BY_AP", "AP");
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("INDEXNAV", 1000, gcd.get(), &indexes);
  TTestCursor& c = *t.main;
  const int32_t ap[] = {50, 10, 40, 20, 60, 30};
  for (int kod = 1; kod <= 6; ++kod) c.InsertKodAp(kod, ap[kod - 1]);
  c.cursor.SetIndexName("by_ap");
  ASSERT_GE(c.cursor.IndexID(), 0);
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{2, 4, 6, 3, 1, 5}));
  c.cursor.SetToEnd();
  ASSERT_EQ(c.cursor.GetRecord(nmPrior), nrFound);
  EXPECT_EQ(c.Int(kKOD), 5);

  ASSERT_TRUE(c.SeekKod(3));
  EXPECT_EQ(c.cursor.GetRecNo(), 4);
  c.cursor.SetRecNo(2);
  ASSERT_EQ(c.cursor.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(c.Int(kKOD), 4);

  // Deleting in key order lands on the next record in key order.
  c.DeleteKod(6);
  ASSERT_EQ(c.cursor.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(c.Int(kKOD), 3);
  // An update moves the record within the key order.
  ASSERT_TRUE(c.SeekKod(2));
  c.StampCurrent();
  std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
  c.cursor.OldBuffer = old.data();
  const int32_t moved = 55;
  c.cursor.SetFieldData(kAP, &moved, c.buffer);
  c.cursor.PostRecord(false);
  c.cursor.OldBuffer = nullptr;
  ASSERT_EQ(c.cursor.LastResultCode, 0);
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{4, 3, 1, 2, 5}));

  // A filter in key order: the match list keeps key order, and a new
  // passing record is placed where the key puts it.
  const int32_t apOffset = c.cursor.TableFieldDefs().GetFieldDef(kAP)->Offset();
  c.cursor.SetFilterCallback([apOffset](const uint8_t* rec) {
    int32_t v;
    std::memcpy(&v, rec + apOffset, 4);
    return v >= 40;
  });
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{3, 1, 2, 5}));
  c.InsertKodAp(7, 45);
  EXPECT_EQ(c.cursor.GetRecordCount(), 5);
  ASSERT_TRUE(c.SeekKod(7));
  EXPECT_EQ(c.cursor.GetRecNo(), 2);
  EXPECT_EQ(c.ScanKod(), (std::vector<int32_t>{3, 7, 1, 2, 5}));
  c.cursor.SetFilterCallback(nullptr);

  // Deleting everything empties the index and gives its pages back.
  auto& pages = static_cast<TKivMemoryPageManager&>(*t.Data().GetPageManager());
  EXPECT_GT(pages.AllocatedPageCount(), 0);
  c.cursor.DeleteAllRecords();
  EXPECT_EQ(pages.AllocatedPageCount(), 0);
  EXPECT_EQ(c.ScanKod(), std::vector<int32_t>{});
  c.InsertKodAp(8, 1);
  EXPECT_EQ(c.ScanKod(), std::vector<int32_t>{8});
}

TEST(MemoryTable, UniqueIndexAddedLaterGuardsInsertsAndUpdates) {
  TTestTable t("UNIQUE");
  TTestCursor& c = *t.main;
  c.InsertGcd(1);
  c.InsertGcd(2);
  TKivIndexDef def;
  def.Name = "U_KOD";
  def.Unique = true;
  def.SetColumnCount(1);
  def.Column(0).FieldName = "KOD";
  c.cursor.AddIndex(def);
  EXPECT_EQ(KivNativeErrorOf([&] { c.cursor.AddIndex(def); }), 20022);
  ASSERT_EQ(c.cursor.IndexDefs().Count(), 1);

  c.cursor.InitRecord(c.buffer, true);
  const int32_t dup = 2;
  c.cursor.SetFieldData(kKOD, &dup, c.buffer);
  c.cursor.PostRecord(true);
  EXPECT_EQ(c.cursor.LastResultCode, -8);
  EXPECT_NE(c.cursor.LastErrorText.find("Constraint unique 'U_KOD' violated. Duplicate found."),
            std::string::npos);
  // Updating a record without changing its key is no duplicate.
  ASSERT_TRUE(c.SeekKod(2));
  c.StampCurrent();
  std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
  c.cursor.OldBuffer = old.data();
  const int32_t ap = 9;
  c.cursor.SetFieldData(kAP, &ap, c.buffer);
  c.cursor.PostRecord(false);
  EXPECT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
  c.cursor.OldBuffer = nullptr;

  auto& pages = static_cast<TKivMemoryPageManager&>(*t.Data().GetPageManager());
  c.cursor.DropIndex("u_kod");
  EXPECT_EQ(pages.AllocatedPageCount(), 0);
  EXPECT_EQ(t.Data().ConstraintManager()->ConstraintDefs().Count(), 0);
  EXPECT_EQ(KivNativeErrorOf([&] { c.cursor.DropIndex("U_KOD"); }), 20021);
  c.InsertGcd(2);  // no longer unique
  EXPECT_EQ(c.cursor.GetRecordCount(), 3);
}

// A full scan copies each record once into the caller's buffer and
// allocates nothing, neither from the engine memory manager nor elsewhere.
// --- zone maps ------------------------------------------------------------------

// A condition "every bound holds" on KOD (integer) and HZ (double), as a
// WHERE condition of comparisons joined by AND: a NULL fails, a NaN fails
// every comparison. It offers its bounds to the scan only when told to.
class TBoundedCondition : public TKivRecordCondition {
 public:
  struct TRange {
    int32_t FieldNo;  // kKOD or kHZ
    double Low;
    double High;
  };
  TBoundedCondition(const TKivFieldDefs& fields, std::vector<TRange> ranges, bool offer)
      : fields_(fields), ranges_(std::move(ranges)), offer_(offer) {}

  static bool Holds(const TKivFieldDefs& fields, const std::vector<TRange>& ranges,
                    const uint8_t* record) {
    for (const TRange& r : ranges) {
      double v;
      if (r.FieldNo == kKOD) {
        int32_t kod;
        if (!GetFieldData(kKOD, fields, &kod, record)) return false;
        v = kod;
      } else if (!GetFieldData(r.FieldNo, fields, &v, record)) {
        return false;
      }
      if (!(v >= r.Low && v <= r.High)) return false;
    }
    return true;
  }
  bool IsTrueFor(const uint8_t* record) override {
    ++evaluations;
    return Holds(fields_, ranges_, record);
  }
  void AddFieldBounds(const TKivFieldDefs& fields, TKivFieldBounds& out) override {
    if (!offer_) return;
    for (const TRange& r : ranges_) {
      TKivFieldBound bound;
      bound.FieldNo = r.FieldNo;
      const uint8_t type = fields.GetFieldDef(r.FieldNo)->DataType();
      auto ordinal = [&](double v) {
        int64_t o = 0;
        if (type == bftFloat) {
          EXPECT_TRUE(KivFieldOrdinal(type, reinterpret_cast<const uint8_t*>(&v), o));
        } else {
          const auto i = static_cast<int32_t>(v);
          EXPECT_TRUE(KivFieldOrdinal(type, reinterpret_cast<const uint8_t*>(&i), o));
        }
        return o;
      };
      bound.Low = ordinal(r.Low);
      bound.High = ordinal(r.High);
      out.push_back(bound);
    }
  }
  int64_t evaluations = 0;

 private:
  const TKivFieldDefs& fields_;  // not owned: the table's layout
  std::vector<TRange> ranges_;
  bool offer_;
};

// KOD of every record a scan under the bounds returns, the bounds offered
// to the scan.
std::vector<int32_t> KodsWithin(TTestCursor& c,
                                const std::vector<TBoundedCondition::TRange>& ranges) {
  c.cursor.SetConditionExpression(
      std::make_unique<TBoundedCondition>(c.cursor.TableFieldDefs(), ranges, true));
  c.cursor.ResetMatchList();
  std::vector<int32_t> kods = c.ScanKod();
  c.cursor.SetConditionExpression(std::unique_ptr<TKivRecordCondition>());
  c.cursor.ResetMatchList();
  return kods;
}

TEST(ZoneMaps, FieldOrdinalsOrderAsValuesCompare) {
  const double doubles[] = {-INFINITY, -1e300, -2.5, -1e-300, -0.0, 0.0, 1e-300, 3.0, 1e300,
                            INFINITY};
  for (double a : doubles) {
    for (double b : doubles) {
      int64_t oa = 0;
      int64_t ob = 0;
      ASSERT_TRUE(KivFieldOrdinal(bftFloat, reinterpret_cast<const uint8_t*>(&a), oa));
      ASSERT_TRUE(KivFieldOrdinal(bftFloat, reinterpret_cast<const uint8_t*>(&b), ob));
      EXPECT_EQ(a < b, oa < ob) << a << " " << b;
      EXPECT_EQ(a == b, oa == ob) << a << " " << b;
    }
  }
  const double nan = NAN;
  int64_t o = 0;
  EXPECT_FALSE(KivFieldOrdinal(bftFloat, reinterpret_cast<const uint8_t*>(&nan), o));
  const float single = -1.5f;
  ASSERT_TRUE(KivFieldOrdinal(bftSingle, reinterpret_cast<const uint8_t*>(&single), o));
  const double widened = -1.5;
  int64_t ow = 0;
  ASSERT_TRUE(KivFieldOrdinal(bftFloat, reinterpret_cast<const uint8_t*>(&widened), ow));
  EXPECT_EQ(o, ow);
  const uint32_t big = 4000000000u;
  ASSERT_TRUE(KivFieldOrdinal(bftUnsignedInt32, reinterpret_cast<const uint8_t*>(&big), o));
  EXPECT_EQ(o, 4000000000);
  const int16_t small = -7;
  ASSERT_TRUE(KivFieldOrdinal(bftSignedInt16, reinterpret_cast<const uint8_t*>(&small), o));
  EXPECT_EQ(o, -7);
}

// Inserts, deletes (the highest record included, so its slot is taken
// again), updates and deletes of everything, against a model in slot order:
// every zone covers the values of its block's live records, and a scan that
// skips by the zones returns exactly the rows, in the same order, that a
// scan evaluating every record returns and the model predicts.
TEST(ZoneMaps, SkippingScansAgreeWithFullScansAndModel) {
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("ZONES", 50, gcd.get());
  TTestCursor& c = *t.main;
  const TKivFieldDefs& fields = c.cursor.TableFieldDefs();
  std::mt19937 rng(4242);
  struct TRow {
    int32_t id;   // SORREND, unique
    int32_t kod;  // grows slowly with the inserts: blocks can be skipped
    bool hzNull;
    double hz;
  };
  std::vector<TRow> model;
  int32_t nextId = 0;
  const double specials[] = {NAN, -0.0, 0.0, INFINITY, -INFINITY};
  auto randomHz = [&](TRow& row) {
    const unsigned pick = rng() % 20;
    row.hzNull = pick == 0;
    row.hz = pick == 1 ? specials[rng() % 5] : static_cast<double>(rng() % 3600) / 10.0 - 10.0;
  };
  auto write = [&](const TRow& row) {
    c.cursor.SetFieldData(kSORREND, &row.id, c.buffer);
    c.cursor.SetFieldData(kKOD, &row.kod, c.buffer);
    c.cursor.SetFieldData(kHZ, row.hzNull ? nullptr : &row.hz, c.buffer);
  };
  auto seek = [&](int32_t id) {
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound)
      if (c.Int(kSORREND) == id) return true;
    return false;
  };
  auto scan = [&](const std::vector<TBoundedCondition::TRange>& ranges, bool offer,
                  int64_t& evaluations) {
    auto condition = std::make_unique<TBoundedCondition>(fields, ranges, offer);
    TBoundedCondition* raw = condition.get();
    c.cursor.SetConditionExpression(std::move(condition));
    c.cursor.ResetMatchList();
    std::vector<int32_t> ids;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) ids.push_back(c.Int(kSORREND));
    evaluations = raw->evaluations;
    c.cursor.SetConditionExpression(std::unique_ptr<TKivRecordCondition>());
    c.cursor.ResetMatchList();
    return ids;
  };
  int32_t highestBlock = 0;  // the highest block a live record stood in
  auto checkZones = [&] {
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) {
      const int32_t block = c.cursor.RecordID().PageNo / TKivMemoryRecordManager::kZoneSlots;
      highestBlock = std::max(highestBlock, block);
      for (int32_t field : {kKOD, kHZ, kSORREND}) {
        if (IsNullFlagSet(field, c.buffer)) continue;
        // The block's zone and its group's both cover the value.
        const int32_t group = block / TKivMemoryRecordManager::kZoneGroupBlocks;
        int64_t low = 0;
        int64_t high = 0;
        int64_t groupLow = 0;
        int64_t groupHigh = 0;
        ASSERT_TRUE(t.Records().ZoneOf(block, field, low, high));
        ASSERT_TRUE(t.Records().GroupZoneOf(group, field, groupLow, groupHigh));
        int64_t value = 0;
        if (!KivFieldOrdinal(fields.GetFieldDef(field)->DataType(),
                             c.buffer + fields.GetFieldDef(field)->Offset(), value)) {
          EXPECT_EQ(low, INT64_MIN);
          EXPECT_EQ(high, INT64_MAX);
          EXPECT_EQ(groupLow, INT64_MIN);
          EXPECT_EQ(groupHigh, INT64_MAX);
          continue;
        }
        ASSERT_LE(low, value);
        ASSERT_GE(high, value);
        ASSERT_LE(groupLow, value);
        ASSERT_GE(groupHigh, value);
      }
    }
  };

  int64_t skippedEvaluations = 0;
  int64_t fullEvaluations = 0;
  for (int step = 0; step < 3000; ++step) {
    const unsigned op = rng() % 100;
    if (op < 55 || model.empty()) {
      TRow row{nextId++, nextId / 40, false, 0};
      randomHz(row);
      c.cursor.CurrentBuffer = c.buffer;
      c.cursor.InitRecord(c.buffer, true);
      write(row);
      c.cursor.PostRecord(true);
      ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
      model.push_back(row);
    } else if (op < 80) {
      // The highest record half of the time: its slot is taken again.
      const size_t at = rng() % 2 == 0 ? model.size() - 1 : rng() % model.size();
      ASSERT_TRUE(seek(model[at].id));
      c.StampCurrent();
      c.cursor.DeleteRecord();
      ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 99 || model.size() < 400) {
      // Everything goes only from a large table, so the table spans many
      // blocks and more than one group.
      const size_t at = rng() % model.size();
      ASSERT_TRUE(seek(model[at].id));
      c.StampCurrent();
      std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
      c.cursor.OldBuffer = old.data();
      TRow& row = model[at];
      row.kod = static_cast<int32_t>(rng() % 100);
      randomHz(row);
      write(row);
      c.cursor.PostRecord(false);
      c.cursor.OldBuffer = nullptr;
      ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
    } else {
      c.cursor.DeleteAllRecords();
      model.clear();
    }
    ASSERT_EQ(c.cursor.GetRecordCount(), static_cast<int64_t>(model.size()));
    if (step % 50 != 0 && step < 2990) continue;
    checkZones();
    if (HasFatalFailure()) return;
    const int32_t kod = static_cast<int32_t>(rng() % 80);
    const double hz = static_cast<double>(rng() % 360) - 10.0;
    // A block's own KOD zone, so that bounds meet its edges exactly.
    int64_t zoneLow = 1;
    int64_t zoneHigh = 0;
    if (!model.empty()) {
      const int32_t block = static_cast<int32_t>(rng() % static_cast<unsigned>(highestBlock + 1));
      t.Records().ZoneOf(block, kKOD, zoneLow, zoneHigh);
    }
    if (zoneLow > zoneHigh) zoneLow = zoneHigh = kod;
    const auto low = static_cast<double>(zoneLow);
    const auto high = static_cast<double>(zoneHigh);
    const std::vector<std::vector<TBoundedCondition::TRange>> conditions = {
        {{kKOD, static_cast<double>(kod), static_cast<double>(kod)}},
        {{kKOD, low, low}},
        {{kKOD, high, high}},
        {{kKOD, low - 2, low}},
        {{kKOD, high, high + 2}},
        {{kKOD, static_cast<double>(kod), static_cast<double>(kod + 3)}, {kHZ, hz, hz + 40}},
        {{kHZ, hz, hz + 5}},
        {{kHZ, 0.0, 0.0}},
        {{kHZ, -INFINITY, -1.0}},
    };
    for (const auto& ranges : conditions) {
      std::vector<int32_t> expected;
      for (const TRow& row : model) {
        std::vector<uint8_t> record(static_cast<size_t>(fields.RecordSize()), 0);
        SetFieldData(kKOD, fields, &row.kod, record.data());
        SetFieldData(kHZ, fields, row.hzNull ? nullptr : &row.hz, record.data());
        if (TBoundedCondition::Holds(fields, ranges, record.data())) expected.push_back(row.id);
      }
      int64_t withSkips = 0;
      int64_t withoutSkips = 0;
      ASSERT_EQ(scan(ranges, true, withSkips), expected) << "step " << step;
      ASSERT_EQ(scan(ranges, false, withoutSkips), expected) << "step " << step;
      ASSERT_LE(withSkips, withoutSkips);
      skippedEvaluations += withSkips;
      fullEvaluations += withoutSkips;
    }
  }
  // The bounds spare most evaluations on this clustered KOD.
  EXPECT_LT(skippedEvaluations * 2, fullEvaluations);
  EXPECT_GE(highestBlock, TKivMemoryRecordManager::kZoneGroupBlocks) << "one group of blocks only";
}

// Records a failed statement puts back count in their block's zones, also
// when the statement had emptied the table and its zones went with its
// storage.
TEST(ZoneMaps, RecordsPutBackByAnUndoWidenTheZones) {
  TTestTable t("ZONEUNDO");
  TTestCursor& c = *t.main;
  for (int32_t kod : {10, 20, 30}) c.InsertGcd(kod);
  TKivStatementUndo undo;
  c.cursor.StatementUndo = &undo;
  for (int32_t kod : {20, 10, 30}) c.DeleteKod(kod);
  c.cursor.StatementUndo = nullptr;
  ASSERT_EQ(c.cursor.GetRecordCount(), 0);
  t.Data().UndoStatement(c.cursor, undo);
  t.Data().EndStatementUndo(undo);
  ASSERT_EQ(c.ScanKod(), (std::vector<int32_t>{10, 20, 30}));
  for (int32_t kod : {10, 20, 30})
    EXPECT_EQ(KodsWithin(c, {{kKOD, static_cast<double>(kod), static_cast<double>(kod)}}),
              (std::vector<int32_t>{kod}));
  EXPECT_EQ(KodsWithin(c, {{kKOD, 15, 40}}), (std::vector<int32_t>{20, 30}));
}

// --- zone maps over many blocks ---------------------------------------------------

// KOD compared with constants, joined by AND (SQL NULLs: a NULL KOD fails).
// The scan is offered the bounds the expression layer derives: a strict
// comparison moves its bound by one.
class TKodCondition : public TKivRecordCondition {
 public:
  TKodCondition(const TKivFieldDefs& fields, std::vector<TFieldComparison> comparisons)
      : fields_(fields), comparisons_(std::move(comparisons)) {}

  static bool Holds(const std::vector<TFieldComparison>& comparisons, std::optional<int32_t> kod) {
    for (const TFieldComparison& c : comparisons) {
      if (!kod) return false;
      const bool holds = c.Op == copEq   ? *kod == c.Value
                         : c.Op == copLt ? *kod < c.Value
                         : c.Op == copLe ? *kod <= c.Value
                         : c.Op == copGt ? *kod > c.Value
                                         : *kod >= c.Value;
      if (!holds) return false;
    }
    return true;
  }
  bool IsTrueFor(const uint8_t* record) override {
    int32_t kod = 0;
    const bool present = GetFieldData(kKOD, fields_, &kod, record);
    return Holds(comparisons_, present ? std::optional<int32_t>(kod) : std::nullopt);
  }
  void AddFieldBounds(const TKivFieldDefs& /*fields*/, TKivFieldBounds& out) override {
    for (const TFieldComparison& c : comparisons_) {
      TKivFieldBound bound;
      bound.FieldNo = kKOD;
      if (c.Op == copEq || c.Op == copGe) bound.Low = c.Value;
      if (c.Op == copEq || c.Op == copLe) bound.High = c.Value;
      if (c.Op == copGt) bound.Low = int64_t{c.Value} + 1;
      if (c.Op == copLt) bound.High = int64_t{c.Value} - 1;
      out.push_back(bound);
    }
  }

 private:
  const TKivFieldDefs& fields_;  // not owned: the table's layout
  std::vector<TFieldComparison> comparisons_;
};

// A table of 21 zone blocks in three groups, the last block partly filled,
// with a model of its rows in slot order. Block b holds KOD b*100 + 0..63
// (one NULL at offset 10), so every block's zone is [b*100, b*100 + 63]
// and blocks never overlap. Where a block's lowest and highest value stand
// turns with the block: from its first slot up, from its first slot down,
// or both in its middle; the last block (offsets 0..36) rises to the
// table's last slot.
class ZoneBlocks : public ::testing::Test {
 protected:
  static constexpr int32_t kSlots = TKivMemoryRecordManager::kZoneSlots;
  static constexpr int32_t kRows = 20 * kSlots + 37;

  struct TRow {
    TKivRecordID id;
    std::optional<int32_t> kod;
  };

  void SetUp() override {
    ASSERT_EQ(kSlots, 64);
    ASSERT_EQ(TKivMemoryRecordManager::kZoneGroupBlocks, 8);
    for (int32_t s = 0; s < kRows; ++s) {
      const int32_t b = s / kSlots;
      const int32_t i = s % kSlots;
      int32_t offset = i;                            // lowest first, highest last
      if ((b + 1) % 3 == 1) offset = 63 - i;         // highest first, lowest last
      if ((b + 1) % 3 == 2) offset = (i + 32) % 64;  // highest at 31, lowest at 32
      Insert(i == 10 ? std::nullopt : std::optional<int32_t>(b * 100 + offset));
    }
    ASSERT_EQ(model.back().id.PageNo, kRows - 1);
  }

  void Insert(std::optional<int32_t> kod) {
    TTestCursor& c = *t.main;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.InitRecord(c.buffer, true);
    c.cursor.SetFieldData(kKOD, kod ? &*kod : nullptr, c.buffer);
    c.cursor.PostRecord(true);
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
    model.push_back({LoadRecordID(c.buffer + c.cursor.BookmarkOffset()), kod});
  }
  size_t At(int32_t slot) {
    for (size_t r = 0; r < model.size(); ++r)
      if (model[r].id.PageNo == slot) return r;
    ADD_FAILURE() << "no row in slot " << slot;
    return 0;
  }
  // Positions the cursor on the model's row r by its record ID.
  void Seek(size_t r) {
    TTestCursor& c = *t.main;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetPosition(model[r].id, false, false);
    ASSERT_EQ(c.cursor.GetRecord(nmCurrent), nrFound);
    c.StampCurrent();
  }
  void Update(int32_t slot, int32_t kod) {
    TTestCursor& c = *t.main;
    const size_t r = At(slot);
    ASSERT_NO_FATAL_FAILURE(Seek(r));
    std::vector<uint8_t> old(c.buffer, c.buffer + c.cursor.RecordBufferSize());
    c.cursor.OldBuffer = old.data();
    c.cursor.SetFieldData(kKOD, &kod, c.buffer);
    c.cursor.PostRecord(false);
    c.cursor.OldBuffer = nullptr;
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
    model[r].kod = kod;
  }
  void Delete(int32_t slot) {
    const size_t r = At(slot);
    ASSERT_NO_FATAL_FAILURE(Seek(r));
    t.main->cursor.DeleteRecord();
    ASSERT_EQ(t.main->cursor.LastResultCode, 0) << t.main->cursor.LastErrorText;
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(r));
  }

  std::pair<int64_t, int64_t> Zone(int32_t block) {
    int64_t low = 0;
    int64_t high = 0;
    EXPECT_TRUE(t.Records().ZoneOf(block, kKOD, low, high));
    return {low, high};
  }
  std::pair<int64_t, int64_t> GroupZone(int32_t group) {
    int64_t low = 0;
    int64_t high = 0;
    EXPECT_TRUE(t.Records().GroupZoneOf(group, kKOD, low, high));
    return {low, high};
  }

  // Slots a scan under the condition returns, in order.
  std::vector<int32_t> Scan(const std::vector<TFieldComparison>& where) {
    TTestCursor& c = *t.main;
    c.cursor.SetConditionExpression(
        std::make_unique<TKodCondition>(c.cursor.TableFieldDefs(), where));
    c.cursor.ResetMatchList();
    std::vector<int32_t> slots;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) slots.push_back(c.cursor.RecordID().PageNo);
    c.cursor.SetConditionExpression(std::unique_ptr<TKivRecordCondition>());
    c.cursor.ResetMatchList();
    return slots;
  }
  std::vector<int32_t> Expected(const std::vector<TFieldComparison>& where) {
    std::vector<int32_t> slots;
    for (const TRow& row : model)
      if (TKodCondition::Holds(where, row.kod)) slots.push_back(row.id.PageNo);
    return slots;
  }

  // Every comparison against each edge of every block, as its zone has it
  // and as its live rows have it, and the ranges between a block's edges
  // and across the gap to the next block, against the model.
  void CheckQueriesOnBlockEdges() {
    const int32_t blocks = t.Records().HighSlot() / kSlots + 1;
    std::vector<std::pair<int32_t, int32_t>> edges;  // per block: low, high
    for (int32_t b = 0; b < blocks; ++b) {
      std::set<int32_t> values;
      const auto [low, high] = Zone(b);
      if (low <= high) values.insert({static_cast<int32_t>(low), static_cast<int32_t>(high)});
      std::optional<int32_t> liveLow;
      std::optional<int32_t> liveHigh;
      for (const TRow& row : model) {
        if (row.id.PageNo / kSlots != b || !row.kod) continue;
        liveLow = std::min(liveLow.value_or(*row.kod), *row.kod);
        liveHigh = std::max(liveHigh.value_or(*row.kod), *row.kod);
      }
      if (liveLow) values.insert({*liveLow, *liveHigh});
      if (values.empty()) continue;
      edges.emplace_back(*values.begin(), *values.rbegin());
      for (int32_t v : values) {
        for (TCompareOp op : {copEq, copLt, copLe, copGt, copGe}) {
          std::vector<TFieldComparison> where = {{kKOD, op, v}};
          // A far bound on the open side keeps most scans to a few blocks;
          // every fourth block's are left open to the table's ends.
          if (b % 4 != 0 && (op == copLt || op == copLe)) where.push_back({kKOD, copGe, v - 250});
          if (b % 4 != 0 && (op == copGt || op == copGe)) where.push_back({kKOD, copLe, v + 250});
          ASSERT_EQ(Scan(where), Expected(where)) << "block " << b << " op " << op << " " << v;
        }
      }
    }
    for (size_t e = 0; e < edges.size(); ++e) {
      const auto [low, high] = edges[e];
      std::vector<std::vector<TFieldComparison>> ranges = {
          {{kKOD, copGe, low}, {kKOD, copLe, high}},  // BETWEEN low AND high
          {{kKOD, copGt, low}, {kKOD, copLt, high}},
      };
      if (e + 1 < edges.size())
        ranges.push_back({{kKOD, copGe, high}, {kKOD, copLe, edges[e + 1].first}});
      for (const auto& where : ranges)
        ASSERT_EQ(Scan(where), Expected(where)) << low << ".." << high;
    }
  }

  // The zones the rows as inserted make.
  void ExpectFirstZones() {
    for (int32_t b = 0; b < 20; ++b)
      EXPECT_EQ(Zone(b), std::make_pair(int64_t{b * 100}, int64_t{b * 100 + 63})) << b;
    EXPECT_EQ(Zone(20), std::make_pair(int64_t{2000}, int64_t{2036}));
    EXPECT_EQ(GroupZone(0), std::make_pair(int64_t{0}, int64_t{763}));
    EXPECT_EQ(GroupZone(1), std::make_pair(int64_t{800}, int64_t{1563}));
    EXPECT_EQ(GroupZone(2), std::make_pair(int64_t{1600}, int64_t{2036}));
  }

  TTestTable t{"ZONEBLOCKS"};
  std::vector<TRow> model;
};

TEST_F(ZoneBlocks, BoundsOnEveryBlockEdgeFindWhatTheModelFinds) {
  ExpectFirstZones();
  CheckQueriesOnBlockEdges();
}

// Updates widen a block's zone past its neighbours' values, deletes leave
// zones as they were (wider than the live rows), and records inserted
// after the top records went take their slots and widen the last blocks.
TEST_F(ZoneBlocks, UpdatesAndDeletesMoveBlockBounds) {
  ASSERT_NO_FATAL_FAILURE(Update(5 * 64 + 20, 480));   // into the gap below block 5
  ASSERT_NO_FATAL_FAILURE(Update(7 * 64 + 31, 9999));  // block 7's highest, above all
  ASSERT_NO_FATAL_FAILURE(Update(12 * 64 + 40, -5));   // below all
  ASSERT_NO_FATAL_FAILURE(Delete(3 * 64 + 63));        // block 3's lowest
  ASSERT_NO_FATAL_FAILURE(Delete(9 * 64));             // block 9's highest
  ASSERT_NO_FATAL_FAILURE(Delete(9 * 64 + 63));        // and lowest
  for (int32_t slot = kRows - 1; slot >= kRows - 40; --slot) ASSERT_NO_FATAL_FAILURE(Delete(slot));
  ASSERT_EQ(t.Records().HighSlot(), 19 * 64 + 60);
  for (int32_t kod = 7000; kod < 7010; ++kod) ASSERT_NO_FATAL_FAILURE(Insert(kod));
  ASSERT_EQ(model.back().id.PageNo, 20 * 64 + 6);

  EXPECT_EQ(Zone(3), std::make_pair(int64_t{300}, int64_t{363}));
  EXPECT_EQ(Zone(5), std::make_pair(int64_t{480}, int64_t{563}));
  EXPECT_EQ(Zone(7), std::make_pair(int64_t{700}, int64_t{9999}));
  EXPECT_EQ(Zone(9), std::make_pair(int64_t{900}, int64_t{963}));
  EXPECT_EQ(Zone(12), std::make_pair(int64_t{-5}, int64_t{1263}));
  EXPECT_EQ(Zone(19), std::make_pair(int64_t{1900}, int64_t{7002}));
  EXPECT_EQ(Zone(20), std::make_pair(int64_t{2000}, int64_t{7009}));
  EXPECT_EQ(GroupZone(0), std::make_pair(int64_t{0}, int64_t{9999}));
  EXPECT_EQ(GroupZone(1), std::make_pair(int64_t{-5}, int64_t{1563}));
  EXPECT_EQ(GroupZone(2), std::make_pair(int64_t{1600}, int64_t{7009}));
  CheckQueriesOnBlockEdges();
}

// A statement that deleted every row, in no particular order, is taken
// back: the table's storage and zones went with its last row, and each
// restored record must count in its block's zone and its group's again.
TEST_F(ZoneBlocks, AnUndoRefillingAnEmptiedTableRestoresEveryBlocksZone) {
  TTestCursor& c = *t.main;
  std::vector<int32_t> order(kRows);
  for (int32_t s = 0; s < kRows; ++s) order[static_cast<size_t>(s)] = s;
  std::shuffle(order.begin(), order.end(), std::mt19937(2024));
  const std::vector<TRow> before = model;
  TKivStatementUndo undo;
  c.cursor.StatementUndo = &undo;
  for (int32_t slot : order) ASSERT_NO_FATAL_FAILURE(Delete(slot));
  c.cursor.StatementUndo = nullptr;
  ASSERT_EQ(t.Records().Capacity(), 0);
  t.Data().UndoStatement(c.cursor, undo);
  t.Data().EndStatementUndo(undo);
  model = before;
  ASSERT_EQ(c.cursor.GetRecordCount(), kRows);
  ExpectFirstZones();
  CheckQueriesOnBlockEdges();
}

// Offsets inside a chunk are 32-bit: a table whose records may be huge
// takes fewer slots per chunk, and its first block holds a few records as
// they are, not as they could be.
TEST(MemoryRecordManager, HugeRecordsTakeSmallChunks) {
  TKivFieldDefs fields;
  fields.AddDatasetField("KOD", ftInteger, 0);
  fields.AddDatasetField("TEXT", ftString, 40'000'000);
  TTestTable t("HUGE", 1000, &fields);
  TTestCursor& c = *t.main;
  // 64 records of 40 MB would pass the 1 GiB a chunk's live records may take.
  EXPECT_LE(static_cast<uint64_t>(t.Records().ChunkSlots()) * 40'000'001u, uint64_t{1} << 30);
  const std::string big(3'000'000, 'h');
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  const uint64_t before = memory.BytesInUse();
  for (int32_t kod = 0; kod < 40; ++kod) {
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.InitRecord(c.buffer, true);
    c.cursor.SetFieldData(0, &kod, c.buffer);
    const std::string text = kod % 10 == 9 ? big : "short " + std::to_string(kod);
    c.cursor.SetFieldData(1, text.c_str(), c.buffer);
    c.cursor.PostRecord(true);
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
  }
  // Four texts of 3 MB and 36 short ones: the chunks hold about that, and
  // their blocks take less than twice as much.
  EXPECT_LT(t.Records().StoredBytes(), 4 * big.size() + 40 * 64);
  EXPECT_LT(memory.BytesInUse() - before, 8 * big.size());
  int32_t kod = 0;
  c.cursor.SetToBeginning();
  while (c.cursor.GetRecord(nmNext) == nrFound) {
    int32_t stored = -1;
    ASSERT_TRUE(c.cursor.GetFieldData(0, &stored, c.buffer));
    ASSERT_EQ(stored, kod);
    const char* text = reinterpret_cast<const char*>(c.buffer) +
                       t.Data().FieldManager()->FieldDefs().GetFieldDef(1)->Offset();
    ASSERT_EQ(std::string(text), kod % 10 == 9 ? big : "short " + std::to_string(kod));
    ++kod;
  }
  EXPECT_EQ(kod, 40);
}

// Growing adds storage beside the records instead of moving them: the
// table never holds its rows twice, and what it keeps is the rows rounded
// up to one chunk, with the bitmap, item numbers and zones.
TEST(MemoryRecordManager, GrowingKeepsOneCopyOfTheRecords) {
  TTestTable t("GROWMEM", 1000);
  t.main->InsertGcd(0);
  const uint64_t before = TKivMemoryManager::Instance().BytesInUse();
  const int32_t chunk = t.Records().ChunkSlots();
  const int32_t first = std::max(chunk, 1);  // the first insert made one chunk
  for (int kod = 1; kod < 5000; ++kod) t.main->InsertGcd(kod);
  const uint64_t grown = TKivMemoryManager::Instance().BytesInUse() - before;
  const int32_t record = t.Records().RecordSize();
  const int64_t chunks = (5000 + chunk - 1) / chunk;
  EXPECT_LE(grown, static_cast<uint64_t>((chunks * chunk - first) * record + 64 * 1024));
  EXPECT_EQ(t.main->ScanKod().size(), 5000u);
}

// Reading a text field row after row into one value reuses the value's
// block: per-row reading allocates nothing.
TEST(MemoryTable, ReadingATextFieldIntoOneValueAllocatesOnce) {
  TTestTable t("READTEXT");
  for (int kod = 0; kod < 200; ++kod) {
    char text[16];
    std::snprintf(text, sizeof text, "row %03d", kod);
    t.main->InsertGcd(kod, text);
  }
  TKivLocalCursor& c = t.main->cursor;
  c.CurrentBuffer = t.main->buffer;
  c.SetToBeginning();
  TKivVariant value;
  ASSERT_EQ(c.GetRecord(nmNext), nrFound);
  c.GetFieldValue(value, kSOR, false);
  const uint64_t before = TKivMemoryManager::Instance().AllocationCount();
  int rows = 1;
  while (c.GetRecord(nmNext) == nrFound) {
    c.GetFieldValue(value, kSOR, false);
    ++rows;
  }
  EXPECT_EQ(TKivMemoryManager::Instance().AllocationCount(), before);
  EXPECT_EQ(rows, 200);
  ASSERT_EQ(value.DataSize(), 8);
  EXPECT_EQ(std::memcmp(value.Data(), "row 199", 8), 0);
}

TEST(MemoryTable, FullScanAllocatesNothing) {
  TTestTable t("SCANALLOC");
  for (int kod = 0; kod < 3000; ++kod) t.main->InsertGcd(kod);
  t.main->DeleteKod(5);
  TKivLocalCursor& c = t.main->cursor;
  c.CurrentBuffer = t.main->buffer;
  c.SetToBeginning();
  const uint64_t before = TKivMemoryManager::Instance().AllocationCount();
  const uint64_t newBefore = KivGlobalNewCalls();
  int64_t rows = 0;
  while (c.GetRecord(nmNext) == nrFound) ++rows;
  const uint64_t newAfter = KivGlobalNewCalls();
  const uint64_t after = TKivMemoryManager::Instance().AllocationCount();
  EXPECT_EQ(rows, 2999);
  EXPECT_EQ(after, before);
  EXPECT_EQ(newAfter, newBefore);
}

}  // namespace
