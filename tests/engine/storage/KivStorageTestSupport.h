// Fixtures shared by the storage engine tests: a session on "MEMORY" and a
// cursor on a fresh in-memory table shaped like the tool's GCD (or any
// other field list), with helpers to insert, scan and read back rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivBase.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"
#include "support/KivTestSupport.h"

namespace kivtest {

// GCD field numbers.
enum : int32_t { kID = 0, kSOR, kPSZ, kHZ, kZI, kTV, kTF, kKOD, kAP, kSORREND };

inline std::unique_ptr<TKivFieldDefs> GcdFieldDefs() {
  auto defs = std::make_unique<TKivFieldDefs>();
  defs->AddDatasetField("ID", ftAutoInc, 0);
  defs->AddDatasetField("SOR", ftString, 255);
  defs->AddDatasetField("PSZ", ftString, 20);
  defs->AddDatasetField("HZ", ftFloat, 0);
  defs->AddDatasetField("ZI", ftFloat, 0);
  defs->AddDatasetField("TV", ftFloat, 0);
  defs->AddDatasetField("TF", ftFloat, 0);
  defs->AddDatasetField("KOD", ftInteger, 0);
  defs->AddDatasetField("AP", ftInteger, 0);
  defs->AddDatasetField("SORREND", ftInteger, 0);
  return defs;
}

// Appends a one-column index definition.
inline TKivIndexDef& AddIndexDef(TKivIndexDefs& defs, const std::string& name,
                                 const std::string& field, bool descending = false) {
  TKivIndexDef& def = defs.InternalAddCreated();
  def.Name = name;
  def.SetColumnCount(1);
  def.Column(0).FieldName = field;
  def.Column(0).Descending = descending;
  return def;
}

// Table names unique within the test process: "MEMORY" outlives each test.
inline std::string UniqueTableName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(counter.fetch_add(1));
}

inline void Connect(TKivLocalSession& session) {
  session.DatabaseName = std::string(kMemoryDatabaseName);
  session.SetConnected(true);
}

// A cursor with its own record buffer on one in-memory table.
class TTestCursor {
 public:
  TTestCursor(TKivLocalSession& session, const std::string& tableName, int32_t allocBy = 1000) {
    cursor.Session = &session;
    cursor.TableName = tableName;
    cursor.InMemory = true;
    cursor.AllocBy = allocBy;
  }
  ~TTestCursor() {
    if (buffer != nullptr) cursor.FreeRecordBuffer(buffer);
  }
  TTestCursor(const TTestCursor&) = delete;
  TTestCursor& operator=(const TTestCursor&) = delete;

  void Open(TKivFieldDefs& fields, TKivIndexDefs* indexes = nullptr,
            TKivConstraintDefs* constraints = nullptr) {
    TKivIndexDefs noIndexes;
    TKivConstraintDefs noConstraints;
    cursor.Open(fields, indexes != nullptr ? *indexes : noIndexes,
                constraints != nullptr ? *constraints : noConstraints);
    buffer = cursor.AllocRecordBuffer();
    cursor.CurrentBuffer = buffer;
  }

  // Inserts a GCD row with KOD = kod, SOR = sor (and AP = ap when given);
  // returns the slot stored in the buffer's record ID.
  int32_t InsertGcd(int32_t kod, const std::string& sor = "row", const int32_t* ap = nullptr) {
    cursor.CurrentBuffer = buffer;
    cursor.InitRecord(buffer, true);
    cursor.SetFieldData(kKOD, &kod, buffer);
    if (ap != nullptr) cursor.SetFieldData(kAP, ap, buffer);
    cursor.SetFieldData(kSOR, sor.c_str(), buffer);
    cursor.PostRecord(true);
    EXPECT_EQ(cursor.LastResultCode, 0) << cursor.LastErrorText;
    return LoadRecordID(buffer + cursor.BookmarkOffset()).PageNo;
  }

  int32_t Int(int32_t fieldNo) {
    int32_t v = 0;
    EXPECT_TRUE(cursor.GetFieldData(fieldNo, &v, buffer));
    return v;
  }

  // Reads the current record into the buffer and stamps its record ID, as
  // the dataset layer does before a delete or an update.
  void StampCurrent() { StoreRecordID(buffer + cursor.BookmarkOffset(), cursor.RecordID()); }

  int32_t InsertKodAp(int32_t kod, int32_t ap) { return InsertGcd(kod, "row", &ap); }

  // KOD of every record in the cursor's order, from the beginning.
  std::vector<int32_t> ScanKod() {
    std::vector<int32_t> out;
    cursor.CurrentBuffer = buffer;
    cursor.SetToBeginning();
    while (cursor.GetRecord(nmNext) == nrFound) out.push_back(Int(kKOD));
    return out;
  }

  // Positions on the record with that KOD (first in the cursor's order).
  bool SeekKod(int32_t kod) {
    cursor.CurrentBuffer = buffer;
    cursor.SetToBeginning();
    while (cursor.GetRecord(nmNext) == nrFound)
      if (Int(kKOD) == kod) return true;
    return false;
  }

  void DeleteKod(int32_t kod) {
    ASSERT_TRUE(SeekKod(kod));
    StampCurrent();
    cursor.DeleteRecord();
    ASSERT_EQ(cursor.LastResultCode, 0) << cursor.LastErrorText;
  }

  TKivLocalCursor cursor;
  uint8_t* buffer = nullptr;
};

// An in-memory record manager that counts its reads (every navigation step
// and every read by record ID), so a test can tell how many records a scan
// touched.
class TCountingRecordManager : public TKivMemoryRecordManager {
 public:
  using TKivMemoryRecordManager::TKivMemoryRecordManager;
  void ReadRecord(TKivNavigationRequest& request) override {
    ++reads;
    TKivMemoryRecordManager::ReadRecord(request);
  }
  uint64_t reads = 0;
};

class TCountingTableData : public TKivMemoryTableData {
 public:
  using TKivMemoryTableData::TKivMemoryTableData;
  void CreateRecordManager() override {
    ResetRecordManager(std::make_unique<TCountingRecordManager>(this, RecordSize(), AllocBy()));
  }
  uint64_t Reads() const { return static_cast<TCountingRecordManager*>(RecordManager())->reads; }
};

// Asks TTestTable for a table whose record manager counts its reads.
struct TCountReads {};

// One comparison of an integer field with a constant, as a WHERE condition
// or a dataset lookup would write it.
enum TCompareOp { copEq, copLt, copLe, copGt, copGe };
struct TFieldComparison {
  int32_t FieldNo = 0;
  TCompareOp Op = copEq;
  int32_t Value = 0;
  bool ValueNull = false;
};

// A condition made of comparisons joined by AND that hands every
// comparison on the first column of an index over to the scan, the way the
// expressions unit does (kinds by operator and column direction), unless
// told not to offer them: then the scan must evaluate everything itself.
// SqlNulls: a NULL on either side never matches; otherwise NULL is below
// every value and equal to NULL.
class TFakeKeyCondition : public TKivRecordCondition {
 public:
  TFakeKeyCondition(const TKivFieldDefs& fields, std::vector<TFieldComparison> comparisons,
                    bool offer, bool sqlNulls = true)
      : fields_(fields),
        comparisons_(std::move(comparisons)),
        taken_(comparisons_.size(), false),
        offer_(offer),
        sqlNulls_(sqlNulls) {}

  bool Holds(const TFieldComparison& c, const uint8_t* record) const {
    int32_t v = 0;
    const bool null = !GetFieldData(c.FieldNo, fields_, &v, record);
    int cmp;
    if (sqlNulls_) {
      if (null || c.ValueNull) return false;
      cmp = v < c.Value ? -1 : (v > c.Value ? 1 : 0);
    } else if (null || c.ValueNull) {
      cmp = null && c.ValueNull ? 0 : (null ? -1 : 1);
    } else {
      cmp = v < c.Value ? -1 : (v > c.Value ? 1 : 0);
    }
    switch (c.Op) {
      case copEq:
        return cmp == 0;
      case copLt:
        return cmp < 0;
      case copLe:
        return cmp <= 0;
      case copGt:
        return cmp > 0;
      case copGe:
        return cmp >= 0;
    }
    return false;
  }
  // The whole condition, taken comparisons included (the model).
  bool HoldsAll(const uint8_t* record) const {
    for (const TFieldComparison& c : comparisons_)
      if (!Holds(c, record)) return false;
    return true;
  }

  bool IsTrueFor(const uint8_t* record) override {
    ++evaluations;
    for (size_t i = 0; i < comparisons_.size(); ++i)
      if (!taken_[i] && !Holds(comparisons_[i], record)) return false;
    return true;
  }

  void TakeScanConditions(const TKivIndexDefs& indexes, const TKivFieldDefs& fields,
                          TKivScanSearchConditionArray& out) override {
    ++takes;
    if (!offer_) return;
    for (size_t i = 0; i < comparisons_.size(); ++i) {
      const TFieldComparison& c = comparisons_[i];
      const std::string& name = fields.GetFieldDef(c.FieldNo)->Name;
      for (int32_t d = 0; d < indexes.Count(); ++d) {
        const TKivIndexDef& def = *indexes.GetIndexDef(d);
        if (!KivPlatform::AnsiSameText(def.Column(0).FieldName, name)) continue;
        const bool desc = def.Column(0).Descending;
        TKivScanSearchCondition key;
        switch (c.Op) {
          case copEq:
            key.Kind = sckEqual;
            break;
          case copGt:
            key.Kind = desc ? sckBeforeKey : sckAfterKey;
            break;
          case copLt:
            key.Kind = desc ? sckAfterKey : sckBeforeKey;
            break;
          case copGe:
            key.Kind = desc ? sckBeforeOrAt : sckAtOrAfter;
            break;
          case copLe:
            key.Kind = desc ? sckAtOrAfter : sckBeforeOrAt;
            break;
        }
        key.KeyBuffer = TKivMemBlock(static_cast<size_t>(fields.RecordSize()), true);
        std::memset(key.KeyBuffer.data(), 0xFF, static_cast<size_t>(NullFlagsSize(fields.Count())));
        if (!c.ValueNull) SetFieldData(c.FieldNo, fields, &c.Value, key.KeyBuffer.data());
        key.KeyColumnCount = 1;
        key.IndexID = def.ObjectID;
        key.SqlNulls = sqlNulls_;
        out.Add(std::move(key));
        taken_[i] = true;
        break;
      }
    }
  }
  void RestoreScanConditions() override {
    ++restores;
    taken_.assign(taken_.size(), false);
  }

  int takes = 0;
  int restores = 0;
  int64_t evaluations = 0;

 private:
  const TKivFieldDefs& fields_;  // not owned: the table's layout
  std::vector<TFieldComparison> comparisons_;
  std::vector<bool> taken_;
  bool offer_;
  bool sqlNulls_;
};

// A connected session and one open cursor on a fresh table, dropped at the end.
class TTestTable {
 public:
  explicit TTestTable(const std::string& prefix, int32_t allocBy = 1000,
                      TKivFieldDefs* fields = nullptr, TKivIndexDefs* indexes = nullptr,
                      TKivConstraintDefs* constraints = nullptr)
      : name(UniqueTableName(prefix)) {
    Connect(session);
    main = std::make_unique<TTestCursor>(session, name, allocBy);
    std::unique_ptr<TKivFieldDefs> gcd = GcdFieldDefs();
    main->Open(fields != nullptr ? *fields : *gcd, indexes, constraints);
  }
  // The table is created as a TCountingTableData (Reads()) before the
  // cursor opens it.
  TTestTable(TCountReads, const std::string& prefix, TKivFieldDefs& fields, TKivIndexDefs& indexes)
      : name(UniqueTableName(prefix)) {
    Connect(session);
    TKivDatabaseData& database = *session.Database();
    auto owned = std::make_unique<TCountingTableData>(&database, 1000);
    owned->SetTableName(name);
    auto* data = static_cast<TCountingTableData*>(database.AddTableData(std::move(owned)));
    TKivLocalCursor creator;
    creator.Session = &session;
    creator.TableName = name;
    creator.InMemory = true;
    TKivConstraintDefs constraints;
    data->CreateTable(creator, fields, constraints, indexes);
    main = std::make_unique<TTestCursor>(session, name);
    main->Open(fields, &indexes);
  }
  // Records read so far. REQUIRES: made with TCountReads.
  uint64_t Reads() { return static_cast<TCountingTableData&>(Data()).Reads(); }
  ~TTestTable() {
    main.reset();
    TKivLocalCursor dropper;
    dropper.Session = &session;
    dropper.TableName = name;
    dropper.InMemory = true;
    try {
      dropper.DropTable(false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "drop failed: " << e.what();
    }
  }

  TKivMemoryTableData& Data() {
    return static_cast<TKivMemoryTableData&>(*main->cursor.TableData());
  }
  TKivMemoryRecordManager& Records() { return *Data().MemoryRecordManager(); }

  std::string name;
  TKivLocalSession session;
  std::unique_ptr<TTestCursor> main;
};

}  // namespace kivtest
