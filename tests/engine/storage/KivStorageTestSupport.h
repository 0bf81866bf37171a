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

#include "sql/KivExcept.h"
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
