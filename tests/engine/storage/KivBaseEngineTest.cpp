#include "storage/KivBaseEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/KivStorageTestSupport.h"
#include "storage/KivBTree.h"
#include "storage/KivPage.h"
#include "value/KivVariant.h"

using namespace kivtest;

namespace {

using TLock = TKivReadWriteThreadSyncByCriticalSections;

// --- the readers-writer lock ----------------------------------------------------------

TEST(ReadWriteLock, ReentrantInBothModesAndReleasedInReverseOrder) {
  TLock lock;
  lock.BeginWrite();
  lock.BeginRead();   // a writer may read
  lock.BeginWrite();  // and write again
  EXPECT_EQ(lock.CurrentThreadHoldCount(), 3);
  lock.Release();
  lock.Release();  // the inner read: the outer write still holds
  EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
  lock.Release();
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
  EXPECT_EQ(lock.HolderThreadCount(), 0);

  // A lone reader may take the lock for writing, and its read outlives the write.
  lock.BeginRead();
  lock.BeginWrite();
  lock.Release();
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
  EXPECT_EQ(lock.CurrentThreadHoldCount(), 1);
  lock.Release();
  EXPECT_EQ(lock.HolderThreadCount(), 0);
}

TEST(ReadWriteLock, ReleaseByNonHolderFails) {
  TLock lock;
  EXPECT_EQ(KivNativeErrorOf([&] { lock.Release(); }), 11638);
  lock.BeginRead();
  int32_t native = 0;
  std::thread other([&] { native = KivNativeErrorOf([&] { lock.Release(); }); });
  other.join();
  EXPECT_EQ(native, 11638);
  EXPECT_EQ(lock.CurrentThreadHoldCount(), 1);  // the holder's hold is intact
  lock.Release();
}

TEST(ReadWriteLock, WriterExcludesEveryoneAndReadersShare) {
  TLock lock;
  std::atomic<int> stage{0};

  // Two readers at once.
  lock.BeginRead();
  std::thread reader([&] {
    TKivReadLockGuard guard(lock);
    stage = 1;
  });
  reader.join();
  EXPECT_EQ(stage.load(), 1);

  // A writer waits while another thread reads.
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    TKivWriteLockGuard guard(lock);
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote.load());
  lock.Release();
  writer.join();
  EXPECT_TRUE(wrote.load());

  // A reader waits while another thread writes.
  lock.BeginWrite();
  std::atomic<bool> read{false};
  std::thread late([&] {
    TKivReadLockGuard guard(lock);
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read.load());
  lock.Release();
  late.join();
  EXPECT_TRUE(read.load());
  EXPECT_EQ(lock.HolderThreadCount(), 0);
}

TEST(ReadWriteLock, GuardsReleaseOnException) {
  TLock lock;
  try {
    TKivWriteLockGuard guard(lock);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.HolderThreadCount(), 0);
}

// --- names ------------------------------------------------------------------------------

TEST(TableData, NameHashIsCrcOfUpperCasedName) {
  // CRC-32, reflected EDB88320, initial 0, no final inversion.
  EXPECT_EQ(NameHash("GCD"), 0xDF30020Au);
  EXPECT_EQ(NameHash("gcd"), 0xDF30020Au);
  EXPECT_EQ(NameHash("MEMORY"), 0xAB575210u);
  EXPECT_EQ(NameHash(""), 0u);
}

// --- creation -------------------------------------------------------------------------

struct TCreateCase {
  const char* name;
  int32_t native;
  void (*build)(TKivFieldDefs&, TKivIndexDefs&, TKivConstraintDefs&);
};
void PrintTo(const TCreateCase& c, std::ostream* os) {
  *os << c.name;
}

void OneField(TKivFieldDefs& f) {
  f.AddDatasetField("A", ftInteger, 0);
}

const TCreateCase kCreateCases[] = {
    {"NoFields", 10025, [](TKivFieldDefs&, TKivIndexDefs&, TKivConstraintDefs&) {}},
    {"UnnamedField", 11432,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs&) {
       f.AddDatasetField("A", ftInteger, 0);
       f.AddDatasetField("", ftInteger, 0);
     }},
    {"DuplicateFieldIgnoringCase", 11430,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs&) {
       // Assign refuses the duplicate itself, so build the list by hand.
       f.AddDatasetField("A", ftInteger, 0);
       f.AddDatasetField("a", ftInteger, 0);
     }},
    {"UnnamedIndex", 11433,
     [](TKivFieldDefs& f, TKivIndexDefs& i, TKivConstraintDefs&) {
       OneField(f);
       i.InternalAddCreated().SetColumnCount(1);
     }},
    {"IndexWithoutColumns", 11434,
     [](TKivFieldDefs& f, TKivIndexDefs& i, TKivConstraintDefs&) {
       OneField(f);
       i.InternalAddCreated().Name = "I";
     }},
    {"DuplicateIndex", 11428,
     [](TKivFieldDefs& f, TKivIndexDefs& i, TKivConstraintDefs&) {
       OneField(f);
       for (const char* n : {"I", "i"}) {
         TKivIndexDef& d = i.InternalAddCreated();
         d.Name = n;
         d.SetColumnCount(1);
         d.Column(0).FieldName = "A";
       }
     }},
    {"TwoPrimaries", 11427,
     [](TKivFieldDefs& f, TKivIndexDefs& i, TKivConstraintDefs&) {
       OneField(f);
       for (const char* n : {"I1", "I2"}) {
         TKivIndexDef& d = i.InternalAddCreated();
         d.Name = n;
         d.Primary = true;
         d.SetColumnCount(1);
         d.Column(0).FieldName = "A";
       }
     }},
    {"DuplicateConstraint", 11431,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs& c) {
       OneField(f);
       for (const char* n : {"C", "c"}) {
         auto d = std::make_unique<TKivConstraintDefNotNull>();
         d->Name = n;
         d->FieldName = "A";
         c.Add(std::move(d));
       }
     }},
    {"NotNullOnUnknownField", 30332,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs& c) {
       OneField(f);
       auto d = std::make_unique<TKivConstraintDefNotNull>();
       d->FieldName = "B";
       c.Add(std::move(d));
     }},
    {"CheckOnUnknownField", 11419,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs& c) {
       OneField(f);
       auto d = std::make_unique<TKivConstraintDefCheck>();
       d->FieldName = "B";
       c.Add(std::move(d));
     }},
    {"UniqueOnUnknownIndex", 30326,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs& c) {
       OneField(f);
       auto d = std::make_unique<TKivConstraintDefUnique>();
       d->Name = "U";
       d->IndexName = "NOPE";
       c.Add(std::move(d));
     }},
    {"UnnamedPrimaryConstraint", 30038,
     [](TKivFieldDefs& f, TKivIndexDefs&, TKivConstraintDefs& c) {
       OneField(f);
       c.Add(std::make_unique<TKivConstraintDefPrimary>());
     }},
};

class CreateTableChecks : public ::testing::TestWithParam<TCreateCase> {};

TEST_P(CreateTableChecks, RefusedAndLeavesNoTable) {
  const TCreateCase& c = GetParam();
  TKivLocalSession session;
  Connect(session);
  TTestCursor cursor(session, UniqueTableName("BADCREATE"));
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  c.build(fields, indexes, constraints);
  EXPECT_EQ(KivNativeErrorOf([&] { cursor.Open(fields, &indexes, &constraints); }), c.native);
  EXPECT_FALSE(cursor.cursor.IsOpen());
  EXPECT_FALSE(session.TableExists(cursor.cursor.TableName));
}

INSTANTIATE_TEST_SUITE_P(TableData, CreateTableChecks, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableData, CreationNamesConstraintsAndSequences) {
  TKivFieldDefs fields;
  fields.AddDatasetField("ID", ftAutoInc, 0);
  fields.AddDatasetField("A", ftInteger, 0);
  TKivConstraintDefs constraints;
  auto nn = std::make_unique<TKivConstraintDefNotNull>();
  nn->FieldName = "a";
  constraints.Add(std::move(nn));
  TTestTable t("NAMES", 1000, &fields, nullptr, &constraints);
  const TKivTableData& data = t.Data();
  const TKivConstraintDefs& stored = data.ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.Get(0)->Name, "$C_NotNull$" + t.name + "$a");
  const TKivSequenceDefs& sequences = data.SequenceManager()->SequenceDefs();
  ASSERT_EQ(sequences.Count(), 1);
  const TKivSequenceDef& seq = *sequences.GetSequenceDef(0);
  EXPECT_EQ(seq.Name, "$S_Autoinc$" + t.name + "$ID");
  EXPECT_EQ(seq.CurrentValue, 0);
  EXPECT_EQ(seq.Increment, 1);
  EXPECT_EQ(data.FieldManager()->FieldDefs().GetFieldDef(0)->SequenceID, seq.ObjectID);
  // Object IDs come from the database and are all different.
  std::set<int32_t> ids{seq.ObjectID, stored.Get(0)->ObjectID};
  for (int32_t i = 0; i < 2; ++i) ids.insert(data.FieldManager()->FieldDefs().Get(i)->ObjectID);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(-1), 0u);
}

// --- sequences ------------------------------------------------------------------------

TEST(TableData, SequenceContinuesAfterDeleteAll) {
  TTestTable t("SEQ");
  for (int kod = 1; kod <= 3; ++kod) t.main->InsertGcd(kod);
  t.main->cursor.DeleteAllRecords();
  t.main->InsertGcd(4);
  ASSERT_TRUE(t.main->SeekKod(4));
  EXPECT_EQ(t.main->Int(kID), 4);
  EXPECT_EQ(t.main->cursor.GetLastAutoincValue(kID), 4);
  // A cancelled insert consumes a value too.
  t.main->cursor.InitRecord(t.main->buffer, true);
  t.main->cursor.CancelEdit(true);
  EXPECT_EQ(t.main->cursor.GetLastAutoincValue(kID), 5);
}

TEST(TableData, SequenceOverflowRepeats) {
  TKivFieldDefs fields;
  TKivFieldDef& id = fields.AddDatasetField("ID", ftAutoInc, 0);
  id.AutoincMaxValue = 2;
  fields.AddDatasetField("A", ftInteger, 0);
  TTestTable t("SEQMAX", 1000, &fields);
  TKivLocalCursor& c = t.main->cursor;
  c.InitRecord(t.main->buffer, true);
  c.InitRecord(t.main->buffer, true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      c.InitRecord(t.main->buffer, true);
      ADD_FAILURE() << "no overflow";
    } catch (const EKivException& e) {
      EXPECT_EQ(e.NativeError(), 30009);
      EXPECT_NE(std::string(e.what()).find("$S_Autoinc$" + t.name + "$ID' overflow"),
                std::string::npos);
    }
  }
  // Another session has no last value.
  TKivLocalSession other;
  Connect(other);
  TTestCursor second(other, t.name);
  second.Open(fields);
  EXPECT_EQ(KivNativeErrorOf([&] { second.cursor.GetLastAutoincValue(0); }), 30012);
}

// --- reading, counts and record numbers ------------------------------------------------

TEST(TableData, EmptyTableAnswersEndWithoutMovingTheCursor) {
  TTestTable t("EMPTY");
  TKivLocalCursor& c = t.main->cursor;
  c.SetPosition(TKivRecordID{7, 3}, false, false);
  for (TKivNavigationMode mode : {nmCurrent, nmNext, nmPrior}) {
    EXPECT_EQ(c.GetRecord(mode), nrEnd);
    EXPECT_EQ(c.RecordID(), (TKivRecordID{7, 3}));
    EXPECT_FALSE(c.AtBeginning() || c.AtEnd());
  }
  EXPECT_EQ(c.GetRecNo(), -1);
  c.SetRecNo(3);  // nothing to go to
  EXPECT_EQ(c.RecordID(), (TKivRecordID{7, 3}));
}

TEST(TableData, FilterNavigatesTheMatchList) {
  TTestTable t("FILTER");
  for (int kod = 1; kod <= 8; ++kod) t.main->InsertGcd(kod);
  t.main->DeleteKod(4);
  TKivLocalCursor& c = t.main->cursor;
  const int32_t kodOffset = c.TableFieldDefs().GetFieldDef(kKOD)->Offset();
  auto kodIs = [kodOffset](bool (*test)(int32_t)) {
    return [kodOffset, test](const uint8_t* rec) {
      int32_t kod;
      std::memcpy(&kod, rec + kodOffset, 4);
      return test(kod);
    };
  };

  // No record passes: count 0 and no record number.
  c.SetFilterCallback(kodIs([](int32_t) { return false; }));
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.GetRecNo(), -1);
  c.SetToBeginning();
  EXPECT_EQ(c.GetRecord(nmNext), nrEnd);

  // Even KODs: 2, 6, 8 in insertion order, numbered in the list.
  c.SetFilterCallback(kodIs([](int32_t k) { return k % 2 == 0; }));
  EXPECT_EQ(t.main->ScanKod(), (std::vector<int32_t>{2, 6, 8}));
  EXPECT_EQ(c.GetRecordCount(), 3);
  ASSERT_TRUE(t.main->SeekKod(6));
  EXPECT_EQ(c.GetRecNo(), 2);
  EXPECT_EQ(c.GetRecord(nmPrior), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 2);
  EXPECT_EQ(c.GetRecord(nmPrior), nrBeginning);
  c.SetToEnd();
  EXPECT_EQ(c.GetRecord(nmPrior), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 8);
  EXPECT_EQ(c.GetRecord(nmNext), nrEnd);
  // A number above the count goes to the last record.
  c.SetRecNo(99);
  EXPECT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 8);
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetRecNo(0); }), 11326);

  // An insert through the cursor joins the list when it passes, and leaves
  // the cursor where it stood when it does not.
  t.main->InsertGcd(10);
  EXPECT_EQ(c.GetRecordCount(), 4);
  ASSERT_TRUE(t.main->SeekKod(6));
  const TKivRecordID at6 = c.RecordID();
  t.main->InsertGcd(11);
  EXPECT_EQ(c.RecordID(), at6);
  EXPECT_EQ(c.GetRecordCount(), 4);
  // An update that makes the record fail the filter drops it from the list
  // and moves the cursor on.
  t.main->StampCurrent();
  const int32_t odd = 7;
  c.SetFieldData(kKOD, &odd, t.main->buffer);
  c.PostRecord(false);
  EXPECT_EQ(c.LastResultCode, 0);
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 8);

  // Without the filter every record shows again; physical record numbers.
  c.SetFilterCallback(nullptr);
  EXPECT_EQ(t.main->ScanKod(), (std::vector<int32_t>{1, 2, 3, 5, 7, 7, 8, 10, 11}));
  c.SetRecNo(4);
  EXPECT_EQ(c.GetRecord(nmCurrent), nrFound);
  EXPECT_EQ(t.main->Int(kKOD), 5);
}

// A condition that the scan must skip or must not even read for.
class TTestCondition : public TKivRecordCondition {
 public:
  TTestCondition(bool constantTrue, bool neverTrue, int* calls)
      : constantTrue_(constantTrue), neverTrue_(neverTrue), calls_(calls) {}
  bool IsTrueFor(const uint8_t*) override {
    ++*calls_;
    return true;
  }
  bool IsConstantTrue() const override { return constantTrue_; }
  bool CanNeverBeTrue() const override { return neverTrue_; }

 private:
  bool constantTrue_, neverTrue_;
  int* calls_;
};

TEST(TableData, ConditionsOrderAndShortcuts) {
  TTestTable t("CONDS");
  for (int kod = 1; kod <= 3; ++kod) t.main->InsertGcd(kod);
  TKivLocalCursor& c = t.main->cursor;
  int calls = 0;
  c.SetConditionExpression(std::make_unique<TTestCondition>(true, false, &calls));
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(calls, 0);  // constant true: never evaluated
  c.SetFilter(std::make_unique<TTestCondition>(false, true, &calls));
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(calls, 0);  // never true: nothing read
  // ClearFilter leaves the filter while a condition expression is set.
  c.ClearFilter();
  EXPECT_NE(c.FilterExpression(), nullptr);
}

// --- constraints ----------------------------------------------------------------------

TEST(TableData, ConstraintFailuresReportedByPost) {
  TKivFieldDefs fields;
  fields.AddDatasetField("A", ftInteger, 0);
  fields.AddDatasetField("B", ftInteger, 0);
  TKivConstraintDefs constraints;
  auto nn = std::make_unique<TKivConstraintDefNotNull>();
  nn->Name = "NN_A";
  nn->FieldName = "A";
  constraints.Add(std::move(nn));
  auto check = std::make_unique<TKivConstraintDefCheck>();
  check->Name = "RANGE_B";
  check->FieldName = "B";
  check->MinValue.SetAsInteger(10);
  check->MaxValue.SetAsInteger(20);
  constraints.Add(std::move(check));
  TTestTable t("CONSTR", 1000, &fields, nullptr, &constraints);
  TKivLocalCursor& c = t.main->cursor;
  uint8_t* buf = t.main->buffer;

  struct TCase {
    bool setA;
    int32_t b;  // -1 = NULL
    int32_t code;
    const char* text;
  };
  const TCase cases[] = {
      {false, 15, -8,
       "Constraint 'NN_A' violated. Value in field 'A' cannot be null - Native error: 30026"},
      {true, 9, -8, "Constraint 'RANGE_B' violated. Value in field 'B' cannot be lower then '10'"},
      {true, 21, -8,
       "Constraint 'RANGE_B' violated. Value in field 'B' cannot be greater then '20'"},
      {true, -1, 0, ""},  // NULL passes a range check
      {true, 20, 0, ""},
  };
  for (const TCase& tc : cases) {
    c.InitRecord(buf, true);
    const int32_t a = 1;
    if (tc.setA) c.SetFieldData(0, &a, buf);
    if (tc.b >= 0) c.SetFieldData(1, &tc.b, buf);
    c.PostRecord(true);
    EXPECT_EQ(c.LastResultCode, tc.code) << tc.b;
    EXPECT_NE(c.LastErrorText.find(tc.text), std::string::npos) << c.LastErrorText;
  }
  EXPECT_EQ(c.GetRecordCount(), 2);
}

// --- index range scans ----------------------------------------------------------------

// A table with an ascending index on AP and a descending one on KOD whose
// record manager counts reads; conditions come as TFakeKeyCondition.
class IndexRangeScan : public ::testing::Test {
 protected:
  IndexRangeScan() : fields(GcdFieldDefs()) {
    AddIndexDef(indexes, "BY_AP", "AP");
    AddIndexDef(indexes, "BY_KOD", "KOD", true);
    t = std::make_unique<TTestTable>(TCountReads{}, "RANGESCAN", *fields, indexes);
  }

  void Insert(std::optional<int32_t> kod, std::optional<int32_t> ap) {
    TTestCursor& c = *t->main;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.InitRecord(c.buffer, true);
    if (kod) c.cursor.SetFieldData(kKOD, &*kod, c.buffer);
    if (ap) c.cursor.SetFieldData(kAP, &*ap, c.buffer);
    c.cursor.PostRecord(true);
    ASSERT_EQ(c.cursor.LastResultCode, 0) << c.cursor.LastErrorText;
  }

  // AP spread over -50..50 with repeats, KOD over 0..22; some of each NULL.
  void FillRegular(int rows) {
    for (int i = 0; i < rows; ++i) {
      std::optional<int32_t> ap, kod;
      if (i % 9 != 4) ap = (i * 37) % 101 - 50;
      if (i % 11 != 3) kod = i % 23;
      Insert(kod, ap);
    }
  }

  // Slots of the records the main cursor shows, in its order.
  std::vector<int32_t> Slots() {
    TTestCursor& c = *t->main;
    std::vector<int32_t> out;
    c.cursor.CurrentBuffer = c.buffer;
    c.cursor.SetToBeginning();
    while (c.cursor.GetRecord(nmNext) == nrFound) out.push_back(c.cursor.RecordID().PageNo);
    return out;
  }

  // The model: slots, in physical order, of the records for which pred
  // holds, read by a cursor without conditions.
  template <class TPred>
  std::vector<int32_t> Where(TPred pred) {
    TTestCursor plain(t->session, t->name);
    plain.Open(*fields);
    std::vector<int32_t> out;
    plain.cursor.SetToBeginning();
    while (plain.cursor.GetRecord(nmNext) == nrFound)
      if (pred(plain.buffer)) out.push_back(plain.cursor.RecordID().PageNo);
    return out;
  }

  struct TScan {
    std::vector<int32_t> slots;
    uint64_t reads = 0;  // records read while the match list was built
    int takes = 0;
    int restores = 0;
  };
  TScan Scan(const std::vector<TFieldComparison>& comparisons, const std::string& order, bool offer,
             bool sqlNulls = true) {
    TKivLocalCursor& c = t->main->cursor;
    c.SetIndexName(order);
    auto owned =
        std::make_unique<TFakeKeyCondition>(c.TableFieldDefs(), comparisons, offer, sqlNulls);
    TFakeKeyCondition& condition = *owned;
    c.SetFilter(std::move(owned));
    TScan scan;
    const uint64_t before = t->Reads();
    c.GetRecordCount();
    scan.reads = t->Reads() - before;
    scan.slots = Slots();
    scan.takes = condition.takes;
    scan.restores = condition.restores;
    c.SetFilter(nullptr);
    return scan;
  }

  std::unique_ptr<TKivFieldDefs> fields;
  TKivIndexDefs indexes;
  std::unique_ptr<TTestTable> t;
};

std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct TRangeCase {
  const char* name;
  std::vector<TFieldComparison> comparisons;
  bool sqlNulls;
  int32_t servedField;  // the field whose comparisons bound the range read
};

// Every operator on an ascending (AP) and a descending (KOD) first column,
// read in physical order and in the order of the served index: the scan
// reads only the records of the range (its comparisons' matches) and finds
// what a full scan finds.
TEST_F(IndexRangeScan, ReadsOnlyTheRangeAndFindsWhatAFullScanFinds) {
  const int kRows = 500;
  FillRegular(kRows);
  const TRangeCase kCases[] = {
      {"AP = 7", {{kAP, copEq, 7}}, true, kAP},
      {"AP < -30", {{kAP, copLt, -30}}, true, kAP},
      {"AP <= -30", {{kAP, copLe, -30}}, true, kAP},
      {"AP > 30", {{kAP, copGt, 30}}, true, kAP},
      {"AP >= 30", {{kAP, copGe, 30}}, true, kAP},
      {"KOD = 5", {{kKOD, copEq, 5}}, true, kKOD},
      {"KOD < 4", {{kKOD, copLt, 4}}, true, kKOD},
      {"KOD <= 4", {{kKOD, copLe, 4}}, true, kKOD},
      {"KOD > 18", {{kKOD, copGt, 18}}, true, kKOD},
      {"KOD >= 18", {{kKOD, copGe, 18}}, true, kKOD},
      {"-10 < AP <= 10", {{kAP, copGt, -10}, {kAP, copLe, 10}}, true, kAP},
      {"AP = 999", {{kAP, copEq, 999}}, true, kAP},
      {"AP = NULL (SQL)", {{kAP, copEq, 0, true}}, true, kAP},
      {"AP < -40 (NULL lowest)", {{kAP, copLt, -40}}, false, kAP},
      {"KOD = NULL (NULL matches)", {{kKOD, copEq, 0, true}}, false, kKOD},
      {"KOD > 20 (NULL lowest)", {{kKOD, copGt, 20}}, false, kKOD},
      {"AP >= 0 and KOD = 5", {{kAP, copGe, 0}, {kKOD, copEq, 5}}, true, kKOD},
  };
  for (const TRangeCase& k : kCases) {
    const TKivFieldDefs& layout = t->main->cursor.TableFieldDefs();
    TFakeKeyCondition model(layout, k.comparisons, false, k.sqlNulls);
    const std::vector<int32_t> expected =
        Where([&](const uint8_t* r) { return model.HoldsAll(r); });
    std::vector<TFieldComparison> served;
    for (const TFieldComparison& c : k.comparisons)
      if (c.FieldNo == k.servedField) served.push_back(c);
    TFakeKeyCondition servedModel(layout, served, false, k.sqlNulls);
    const size_t rangeSize =
        Where([&](const uint8_t* r) { return servedModel.HoldsAll(r); }).size();
    for (const std::string order : {"", k.servedField == kAP ? "BY_AP" : "BY_KOD"}) {
      SCOPED_TRACE(std::string(k.name) + " in order '" + order + "'");
      const TScan offered = Scan(k.comparisons, order, true, k.sqlNulls);
      const TScan full = Scan(k.comparisons, order, false, k.sqlNulls);
      EXPECT_EQ(offered.reads, rangeSize);
      EXPECT_GT(full.reads, static_cast<uint64_t>(kRows));
      EXPECT_EQ(offered.slots, full.slots);
      if (order.empty())
        EXPECT_EQ(offered.slots, expected);
      else
        EXPECT_EQ(Sorted(offered.slots), expected);
      EXPECT_EQ(offered.takes, 1);
      EXPECT_EQ(offered.restores, 1);
    }
  }
}

// A cursor reading through an index with a key range: the range and the
// handed-over comparisons together bound one range read, in key order.
TEST_F(IndexRangeScan, CursorRangeJoinsTheConditions) {
  FillRegular(400);
  TKivLocalCursor& c = t->main->cursor;
  c.SetIndexName("BY_AP");
  std::vector<uint8_t> from(static_cast<size_t>(c.RecordBufferSize()));
  std::vector<uint8_t> to(from.size());
  c.InitRecord(from.data(), false);
  c.InitRecord(to.data(), false);
  const int32_t lo = -20, hi = 20;
  c.SetFieldData(kAP, &lo, from.data());
  c.SetFieldData(kAP, &hi, to.data());
  c.SetRange(from.data(), to.data(), true, false, 1, 1);
  auto apIn = [&](int32_t low, int32_t high) {
    return Where([&](const uint8_t* r) {
             int32_t v;
             return c.GetFieldData(kAP, &v, r) && v > low && v <= high;
           })
        .size();
  };

  const size_t inRange = apIn(-20, 20);
  const size_t inBoth = apIn(-1, 20);

  const uint64_t before = t->Reads();
  EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(inRange));
  EXPECT_EQ(t->Reads() - before, inRange);  // the range alone

  const std::vector<TFieldComparison> atLeastZero = {{kAP, copGe, 0}};
  const TScan offered = Scan(atLeastZero, "BY_AP", true);
  const TScan full = Scan(atLeastZero, "BY_AP", false);
  EXPECT_EQ(offered.reads, inBoth);  // from 0 (the condition) to 20 (the range)
  // The full scan steps through the index: equal lists are in key order.
  EXPECT_EQ(offered.slots, full.slots);
  EXPECT_EQ(offered.slots.size(), inBoth);
}

// Random tables, conditions, orders and ranges: the scan that is offered
// the comparisons finds exactly what the scan that evaluates them finds,
// and never reads more.
TEST_F(IndexRangeScan, RandomizedAgainstTheFullScan) {
  std::mt19937 random(20261212);
  auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  for (int i = 0; i < 300; ++i) {
    std::optional<int32_t> kod, ap;
    if (pick(8) != 0) kod = pick(40) - 20;
    if (pick(6) != 0) ap = pick(60) - 30;
    Insert(kod, ap);
  }
  TKivLocalCursor& c = t->main->cursor;
  const char* const kOrders[] = {"", "BY_AP", "BY_KOD"};
  for (int round = 0; round < 150; ++round) {
    std::vector<TFieldComparison> comparisons;
    const int n = 1 + pick(3);
    for (int k = 0; k < n; ++k) {
      TFieldComparison cmp;
      cmp.FieldNo = pick(2) == 0 ? kAP : kKOD;
      cmp.Op = static_cast<TCompareOp>(pick(5));
      cmp.Value = pick(70) - 35;
      cmp.ValueNull = pick(25) == 0;
      comparisons.push_back(cmp);
    }
    const bool sqlNulls = pick(4) != 0;
    const std::string order = kOrders[pick(3)];
    c.SetIndexName(order);
    if (!order.empty() && pick(3) == 0) {
      std::vector<uint8_t> from(static_cast<size_t>(c.RecordBufferSize()));
      std::vector<uint8_t> to(from.size());
      c.InitRecord(from.data(), false);
      c.InitRecord(to.data(), false);
      const int32_t field = order == "BY_AP" ? kAP : kKOD;
      int32_t a = pick(70) - 35, b = pick(70) - 35;
      if (order == "BY_AP" ? a > b : a < b) std::swap(a, b);  // start first in key order
      c.SetFieldData(field, &a, from.data());
      c.SetFieldData(field, &b, to.data());
      const bool withStart = pick(4) != 0, withEnd = pick(4) != 0;
      c.SetRange(withStart ? from.data() : nullptr, withEnd ? to.data() : nullptr, pick(2) == 0,
                 pick(2) == 0, 1, 1);
    }
    SCOPED_TRACE("round " + std::to_string(round) + " order '" + order + "'");
    const TScan offered = Scan(comparisons, order, true, sqlNulls);
    const TScan full = Scan(comparisons, order, false, sqlNulls);
    ASSERT_EQ(offered.slots, full.slots);
    EXPECT_LE(offered.reads, full.reads);
    EXPECT_EQ(offered.restores, offered.takes);
    c.ClearRange();
  }
}

// The conditions get their comparisons back on every way out of a scan.
TEST_F(IndexRangeScan, ComparisonsComeBackOnEveryExit) {
  FillRegular(50);
  TKivLocalCursor& c = t->main->cursor;
  auto owned = std::make_unique<TFakeKeyCondition>(
      c.TableFieldDefs(), std::vector<TFieldComparison>{{kAP, copGe, 0}}, true);
  TFakeKeyCondition& condition = *owned;
  c.SetFilter(std::move(owned));
  c.SetFilterCallback([](const uint8_t*) -> bool { KivRaise(99999, "stop"); });
  EXPECT_EQ(KivNativeErrorOf([&] { c.GetRecordCount(); }), 99999);
  EXPECT_EQ(condition.takes, 1);
  EXPECT_EQ(condition.restores, 1);
  // Handed back, the comparison is evaluated by the condition again.
  c.SetFilterCallback(nullptr);
  std::vector<uint8_t> row(static_cast<size_t>(c.RecordBufferSize()));
  c.InitRecord(row.data(), false);
  const int32_t minus = -5;
  c.SetFieldData(kAP, &minus, row.data());
  EXPECT_FALSE(condition.IsTrueFor(row.data()));
  EXPECT_EQ(
      c.GetRecordCount(),
      static_cast<int64_t>(Where([&](const uint8_t* r) { return condition.HoldsAll(r); }).size()));
  EXPECT_EQ(condition.restores, condition.takes);
}

// Reading in key order with a key range: each step moves along the leaf
// chain, whether the range is read as one index range (the match list) or
// the cursor steps record by record and compares each with the range ends.
TEST(TableData, RangeReadInKeyOrderStepsLeafToLeaf) {
  TKivIndexDefs indexes;
  AddIndexDef(indexes, "BY_AP", "AP");
  std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
  TTestTable t("RANGESTEP", 1000, gcd.get(), &indexes);
  TTestCursor& c = *t.main;
  const int32_t rows = 3000;
  for (int32_t i = 0; i < rows; ++i) c.InsertKodAp(i, (i * 7919) % rows);  // AP: a permutation
  TKivLocalCursor& k = c.cursor;
  k.SetIndexName("BY_AP");
  // Where the stepping search below starts: the record with AP 50.
  TKivRecordID at50;
  k.SetToBeginning();
  while (k.GetRecord(nmNext) == nrFound && c.Int(kAP) != 50) {
  }
  ASSERT_EQ(c.Int(kAP), 50);
  at50 = k.RecordID();
  TKivTableData& data = t.Data();
  TKivPageManager& pages = *data.GetPageManager();
  const int32_t indexID = k.IndexID();
  TKivIndex& index = *data.IndexManager()->GetIndex(indexID);
  const int32_t leaves = static_cast<int32_t>(rows / 185) + 1;  // leaves are at least half full

  std::vector<uint8_t> from(static_cast<size_t>(k.RecordBufferSize()));
  std::vector<uint8_t> to(from.size());
  k.InitRecord(from.data(), false);
  k.InitRecord(to.data(), false);
  const int32_t lo = 100, hi = 2900;
  k.SetFieldData(kAP, &lo, from.data());
  k.SetFieldData(kAP, &hi, to.data());
  k.SetRange(from.data(), to.data(), false, false, 1, 1);

  // The match list: one index range, one leaf entry per record.
  uint64_t before = pages.GetPageCalls();
  EXPECT_EQ(k.GetRecordCount(), hi - lo + 1);
  EXPECT_LE(pages.GetPageCalls() - before, static_cast<uint64_t>(hi - lo + 1 + 3 * leaves + 20));

  // Stepping from AP 50 to the one record the callback accepts (AP 2900):
  // every step compares the record with both range ends through the
  // cursor's index, which must keep the session's key path.
  k.SetFilterCallback([&](const uint8_t* r) {
    int32_t v;
    return k.GetFieldData(kAP, &v, r) && v == hi;
  });
  k.SetPosition(at50, false, false);
  TKivRecordID found;
  before = pages.GetPageCalls();
  ASSERT_TRUE(data.SearchRecords(k, nullptr, nullptr, &found));
  EXPECT_EQ(found.PageNo, 100);  // (100 * 7919) mod 3000 = 2900
  const uint64_t steps = hi - 50;
  EXPECT_LE(pages.GetPageCalls() - before, steps + 3 * leaves + 20);
  k.SetFilterCallback(nullptr);

  // The index object stays open across the comparisons; one that the
  // comparison had to open itself stays open too, since readers of the table
  // share it side by side (only changes under the write lock free it).
  EXPECT_EQ(data.IndexManager()->GetIndex(indexID), &index);
  const int32_t open = data.IndexManager()->OpenIndexCount();
  data.IndexManager()->ReleaseIndexObject(indexID);
  EXPECT_EQ(data.IndexManager()->OpenIndexCount(), open - 1);
  EXPECT_LT(data.IndexManager()->CompareKeys(indexID, from.data(), 1, to.data()), 0);
  EXPECT_EQ(data.IndexManager()->OpenIndexCount(), open);
}

// --- concurrency ----------------------------------------------------------------------

// Several threads, each with its own session and cursor, insert into one
// table and read it back while the others write.
TEST(TableData, ConcurrentSessionsLoseNoRows) {
  TTestTable t("THREADS");
  constexpr int kThreads = 4;
  constexpr int kRowsPerThread = 300;
  std::atomic<int> lockViolations{0};
  std::atomic<int> readFailures{0};
  TKivTableData& data = t.Data();
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      TKivLocalSession session;
      Connect(session);
      TTestCursor cursor(session, t.name);
      std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
      cursor.Open(*gcd);
      for (int i = 0; i < kRowsPerThread; ++i) {
        cursor.InsertGcd(th * 100000 + i);
        // A write hold excludes every other thread.
        {
          TKivWriteLockGuard guard(data.TableLock());
          if (data.TableLock().HolderThreadCount() != 1) ++lockViolations;
        }
        {
          TKivReadLockGuard guard(data.TableLock());
          if (data.TableLock().IsWriteHeldByOtherThread()) ++lockViolations;
        }
        if (i % 50 == 0) {
          // This thread's own rows so far, in insertion order.
          std::vector<int32_t> mine;
          for (int32_t kod : cursor.ScanKod())
            if (kod / 100000 == th) mine.push_back(kod);
          if (static_cast<int>(mine.size()) != i + 1) ++readFailures;
          for (size_t k = 0; k < mine.size(); ++k)
            if (mine[k] != th * 100000 + static_cast<int32_t>(k)) ++readFailures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(lockViolations.load(), 0);
  EXPECT_EQ(readFailures.load(), 0);
  EXPECT_EQ(data.TableLock().HolderThreadCount(), 0);
  std::vector<int32_t> all = t.main->ScanKod();
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRowsPerThread));
  std::set<int32_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());
  // Every row got its own auto-increment value.
  std::set<int32_t> ids;
  t.main->cursor.SetToBeginning();
  while (t.main->cursor.GetRecord(nmNext) == nrFound) ids.insert(t.main->Int(kID));
  EXPECT_EQ(ids.size(), all.size());
}

}  // namespace
