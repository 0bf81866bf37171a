// Temporary tables: the table data (creation, appends, navigation support,
// refused operations, release on the last detach) and the database "TEMP".
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivTempEngine.h"

namespace {

// Budgets for tables created from now on; below 0: from the available memory.
std::atomic<int64_t> gMemoryLimitOverride{-1};
// Both overrides are atomic because a test may set them while other threads create tables. The
// page limit is read when a table is constructed, the record limit only when its record manager is
// created, so a change reaches only tables and record managers made afterwards.
std::atomic<int32_t> gMemoryPageLimitOverride{-1};

}  // namespace

// --- table data -----------------------------------------------------------------------

TKivTemporaryTableData::TKivTemporaryTableData(TKivDatabaseData* database, int32_t growthStep,
                                               int32_t bufferRecords)
    : TKivTableData(database),
      growthStep_(std::max(growthStep, 1)),
      bufferRecords_(std::max(bufferRecords, 1)),
      pageManager_(std::make_unique<TKivTemporaryPageManager>(gMemoryPageLimitOverride.load())) {
  isInMemory_ = false;
  isTemporary_ = true;
}

// Release is repeated only when it never ran, so a Release that raised is not retried here.
TKivTemporaryTableData::~TKivTemporaryTableData() {
  if (!released_) {
    try {
      Release();
    } catch (...) {
      // Everything was given back all the same; a destructor has no one to
      // report the leftover pages to.
    }
  }
  // Index objects go before the page store they were built on.
  recordManager_.reset();
  indexManager_.reset();
}

void TKivTemporaryTableData::SetMemoryLimitOverride(int64_t records) {
  gMemoryLimitOverride.store(records);
}

void TKivTemporaryTableData::SetMemoryPageLimitOverride(int32_t pages) {
  gMemoryPageLimitOverride.store(pages);
}

// Null until CreateRecordManager has run; the static cast relies on CreateRecordManager, which
// installs a TKivTemporaryRecordManager.
TKivTemporaryRecordManager* TKivTemporaryTableData::TemporaryRecordManager() const {
  return static_cast<TKivTemporaryRecordManager*>(recordManager_.get());
}

// The caller picks the code, so each entry point reports its own: 10133 for appends, 10135 for the
// count, 10136 for navigation.
TKivTemporaryRecordManager& TKivTemporaryTableData::RequireRecordManager(
    int32_t nativeError) const {
  if (recordManager_ == nullptr) KivRaise(nativeError, KivMsg::kNilPointer);
  return *TemporaryRecordManager();
}

// The steps run in a fixed order. Indexes are emptied first, so the 20036 check in the page
// manager counts only pages that are left afterwards. A failure is held while the records and the
// page store are still given back, and only the first one is raised.
void TKivTemporaryTableData::Release() {
  // Set before any step, so the destructor skips a Release that failed partway.
  released_ = true;
  std::exception_ptr failure;
  TKivWriteLockGuard guard(lock_);
  try {
    if (HasIndexes()) {
      // Session -2: the pages of every session, as when dropping without one.
      TKivTableData::EmptyIndexes(-2);
      CommitIndexPages(-2);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset never fails, so it needs no guard of its own.
  if (recordManager_ != nullptr) TemporaryRecordManager()->Reset();
  try {
    pageManager_->Release();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// The table is destroyed even when Release raises; the failure is raised only after the reset,
// when the table is gone.
void TKivTemporaryTableData::DestroyUnlisted(std::unique_ptr<TKivTableData> table) {
  if (table == nullptr) return;
  std::exception_ptr failure;
  try {
    // The table handed in is always one that removed itself from its database, so the cast holds.
    static_cast<TKivTemporaryTableData&>(*table).Release();
  } catch (...) {
    failure = std::current_exception();
  }
  table.reset();
  if (failure) std::rethrow_exception(failure);
}

TKivPageManager* TKivTemporaryTableData::GetPageManager() {
  return pageManager_.get();
}

void TKivTemporaryTableData::CreateRecordManager() {
  // The old manager, with its memory and spill file, goes before the new one is built. The record
  // size comes from the field layout.
  recordManager_.reset();
  ResetRecordManager(std::make_unique<TKivTemporaryRecordManager>(
      RecordSize(), growthStep_, bufferRecords_, gMemoryLimitOverride.load(),
      &FieldManager()->FieldDefs()));
}

void TKivTemporaryTableData::CreateTable(TKivCursor& cursor, TKivFieldDefs& fieldDefs,
                                         TKivConstraintDefs& constraintDefs,
                                         TKivIndexDefs& indexDefs) {
  // Both checks come before the creation sequence, so a rejected definition creates nothing.
  if (fieldDefs.Count() == 0) KivRaise(10132, KivMsg::kCreateTableNoFields);
  if (constraintDefs.HasForeignKeys()) KivRaise(11426, KivMsg::kTemporaryForeignKeys);
  RunCreationSequence(cursor, fieldDefs, constraintDefs, indexDefs);
}

void TKivTemporaryTableData::DropTable(TKivBaseSession* session, bool ignoreReferences,
                                       bool force) {
  TKivTableData::DropTable(session, ignoreReferences, force);
  // A forced drop with cursors still attached leaves the table listed; DetachCursor destroys it
  // when the last cursor goes.
  if (force && AttachedCursorCount() > 0) return;
  // Copied because the table destroys itself below; the guard then only touches the database.
  TKivDatabaseData* database = database_;
  TKivWriteLockGuard guard(database->DatabaseLock());
  DestroyUnlisted(database->RemoveTableData(this));
}

void TKivTemporaryTableData::EmptyTable(TKivCursor& /*cursor*/) {
  KivRaise(11301, KivMsg::kOperationNotSupported);
}

void TKivTemporaryTableData::DetachCursor(TKivCursor& cursor) {
  TKivTableData::DetachCursor(cursor);
  // Under the database's lock, so that no cursor attaches between the
  // count and the removal (opening attaches under the same lock).
  TKivDatabaseData* database = database_;
  TKivWriteLockGuard guard(database->DatabaseLock());
  // Any remaining cursor keeps the table alive.
  if (AttachedCursorCount() > 0) return;
  DestroyUnlisted(database->RemoveTableData(this));
}

int64_t TKivTemporaryTableData::RecordIDToNumber(TKivRecordID recordID) const {
  return TKivTemporaryRecordManager::PositionOf(recordID);
}

TKivRecordID TKivTemporaryTableData::NumberToRecordID(int64_t number) const {
  return TKivTemporaryRecordManager::RecordIDOf(number);
}

int TKivTemporaryTableData::CompareRecordIDs(TKivRecordID a, TKivRecordID b) const {
  // Positions are compared rather than raw ID fields, so order follows appends. For example,
  // position 2^32 (PageNo 0, ItemNo 1) sorts above position 5.
  const int64_t x = TKivTemporaryRecordManager::PositionOf(a);
  const int64_t y = TKivTemporaryRecordManager::PositionOf(b);
  if (x == y) return 0;
  return x > y ? 1 : -1;
}

bool TKivTemporaryTableData::InsertRecord(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivTemporaryRecordManager& records = RequireRecordManager(10133);
  if (cursor.CurrentBuffer == nullptr) KivRaise(10134, KivMsg::kNilPointer);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  // The cursor's ID and its beginning and end flags are taken before the append changes anything,
  // and FinishInsert gets them with the new ID.
  const TKivRecordID savedID = cursor.RecordID();
  const bool savedBeginning = cursor.AtBeginning();
  const bool savedEnd = cursor.AtEnd();

  TKivRecordID newID;
  records.InsertRecord(cursor.CurrentBuffer, newID, session);
  FinishInsert(cursor, newID, savedID, savedBeginning, savedEnd);
  return true;
}

bool TKivTemporaryTableData::DeleteRecord(TKivCursor& /*cursor*/) {
  // Refuses without raising; the return value tells the caller nothing was deleted.
  return false;
}

bool TKivTemporaryTableData::UpdateRecord(TKivCursor& /*cursor*/) {
  return false;
}

void TKivTemporaryTableData::DeleteAllRecords(TKivCursor& /*cursor*/) {
  KivRaise(11301, KivMsg::kOperationNotSupported);
}

void TKivTemporaryTableData::GoToRecordNo(TKivCursor& cursor, int64_t recNo) {
  TKivReadLockGuard guard(lock_);
  RequireRecordManager(10136);
  // For example, recNo 0 and recNo 1 both give position 0, and recNo 5 gives position 4. No count
  // is checked, so a number past the end gives an ID that names no record.
  cursor.SetRecordID(TKivTemporaryRecordManager::RecordIDOf(recNo < 1 ? 0 : recNo - 1));
}

int64_t TKivTemporaryTableData::GetPhysicalRecNo(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  const int64_t count = RequireRecordManager(10136).GetRecordCount();
  const int64_t position = TKivTemporaryRecordManager::PositionOf(cursor.RecordID());
  // With 3 records, position 2 gives 3 and position 3 gives -1.
  return position < count ? position + 1 : -1;
}

int64_t TKivTemporaryTableData::GetPhysicalRecordCount() {
  return RequireRecordManager(10135).GetRecordCount();
}

// --- database -------------------------------------------------------------------------

TKivTemporaryDatabaseData::TKivTemporaryDatabaseData() : TKivDatabaseData(kTempDatabaseName) {}

void TKivTemporaryDatabaseData::AddSession(TKivBaseSession& session) {
  // Set before the base registration, so the session is listed with identifier 0.
  session.SessionID = 0;
  TKivDatabaseData::AddSession(session);
}

TKivTableData* TKivTemporaryDatabaseData::CreateTableData(TKivCursor& cursor) {
  // Choosing the name and listing the table are one step, so two creators
  // never pick the same free name.
  TKivWriteLockGuard guard(lock_);
  std::string name;
  // New random numbers are drawn until the name is free; the loop ends only on a miss.
  do {
    name = std::string(kTemporaryTableNamePrefix) + std::to_string(KivRandomNameNumber());
  } while (FindTableByName(name) != nullptr);
  // The generated name goes back through the cursor so the caller can open the table by it.
  cursor.TableName = name;
  auto table = std::make_unique<TKivTemporaryTableData>(this);
  table->SetTableName(name);
  return AddTableData(std::move(table));
}

TKivTableData* TKivTemporaryDatabaseData::OpenTableData(TKivCursor& cursor) {
  // No table is created here; an unknown name finds nothing.
  return FindTableData(cursor);
}
