// Databases, the process-wide database list and sessions; cursors are in
// KivLocalCursor.cpp and KivLocalCursorNav.cpp.
#include "storage/KivLocalEngine.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivMemEngine.h"
#include "storage/KivStorageHooks.h"

// --- database ---------------------------------------------------------------------

TKivDatabaseData::TKivDatabaseData(std::string_view databaseName) : databaseName_(databaseName) {}

// Tables go with their database; sessions are not owned.
TKivDatabaseData::~TKivDatabaseData() = default;

void TKivDatabaseData::AddSession(TKivBaseSession& session) {
  // Every session list change happens under the database's write lock. Readers such as
  // SessionCount take the read lock.
  TKivWriteLockGuard guard(lock_);
  sessions_.push_back(&session);
}

void TKivDatabaseData::RemoveSession(TKivBaseSession& session) {
  TKivWriteLockGuard guard(lock_);
  // The erase-remove idiom drops every entry for this session. A session that was never added
  // leaves the list unchanged.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
}

void TKivDatabaseData::GetTableNames(std::vector<std::string>& names) {
  TKivReadLockGuard guard(lock_);
  for (const auto& table : tables_) names.push_back(table->TableName());
}

bool TKivDatabaseData::TableExists(std::string_view name) {
  // Table lookups compare name hashes only, via FindTableByName. Any name whose hash equals a
  // listed table's counts as existing.
  if (name.empty()) return false;
  return FindTableByName(name) != nullptr;
}

TKivTableData* TKivDatabaseData::FindTableByHash(uint32_t hash) const {
  for (const auto& table : tables_)
    if (table->TableNameHash() == hash) return table.get();
  return nullptr;
}

TKivTableData* TKivDatabaseData::FindTableByName(std::string_view name) {
  // Hashing needs no shared state, so it is done before the lock is taken.
  const uint32_t hash = NameHash(name);
  TKivReadLockGuard guard(lock_);
  return FindTableByHash(hash);
}

TKivTableData* TKivDatabaseData::FindTableData(TKivCursor& cursor) {
  return FindTableByName(cursor.TableName);
}

TKivTableData* TKivDatabaseData::OpenTableData(TKivCursor& cursor) {
  // The write lock spans the lookup and the creation. Two cursors opening the same new name cannot
  // both create a table for it.
  TKivWriteLockGuard guard(lock_);
  if (TKivTableData* table = FindTableData(cursor)) return table;
  return CreateTableData(cursor);
}

int32_t TKivDatabaseData::NextObjectID() {
  TKivMutexLock guard(objectIdMutex_);
  // The counter is 64-bit, so this comparison cannot overflow. At 2147483647 the call raises and
  // reports 2147483648. Below that, the counter is incremented first, so IDs start at 1.
  if (lastObjectID_ >= std::numeric_limits<int32_t>::max())
    KivRaiseFmt(11640, KivMsg::kObjectIdOutOfRange, {static_cast<long long>(lastObjectID_ + 1)});
  return static_cast<int32_t>(++lastObjectID_);
}

int32_t TKivDatabaseData::SessionCount() const {
  TKivReadLockGuard guard(lock_);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TKivDatabaseData::TableCount() const {
  TKivReadLockGuard guard(lock_);
  return static_cast<int32_t>(tables_.size());
}

TKivTableData* TKivDatabaseData::AddTableData(std::unique_ptr<TKivTableData> table) {
  // Only non-temporary tables announce a definition change, before the list's lock is taken.
  // Temporary tables are added silently.
  if (!table->IsTemporary()) KivDefinitionsChanged();
  TKivWriteLockGuard guard(lock_);
  tables_.push_back(std::move(table));
  return tables_.back().get();
}

std::unique_ptr<TKivTableData> TKivDatabaseData::RemoveTableData(TKivTableData* table) {
  TKivWriteLockGuard guard(lock_);
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->get() == table) {
      std::unique_ptr<TKivTableData> removed = std::move(*it);
      if (!removed->IsTemporary()) KivDefinitionsChanged();
      tables_.erase(it);
      return removed;
    }
  }
  // A pointer not in the list yields null and changes nothing.
  return nullptr;
}

bool TKivDatabaseData::InTransaction(const TKivBaseSession& /*session*/) const {
  // The base keeps no transactions, so this is always false. TKivLocalSession's Commit and
  // Rollback therefore raise 10816 and 10818 before reaching the two methods below.
  return false;
}

void TKivDatabaseData::StartTransaction(TKivBaseSession& /*session*/) {
  KivRaise(10831, KivMsg::kTransactionDiskOnly);
}

void TKivDatabaseData::CommitTransaction(TKivBaseSession& /*session*/) {
  KivRaiseFmt(10816, KivMsg::kTransactionNotStarted, {databaseName_});
}

void TKivDatabaseData::RollbackTransaction(TKivBaseSession& /*session*/) {
  KivRaiseFmt(10818, KivMsg::kTransactionNotStarted, {databaseName_});
}

void TKivDatabaseData::BeforeTableChange(TKivTableData& /*table*/,
                                         const TKivBaseSession* /*session*/) {}

void TKivDatabaseData::CheckTableChange(const TKivTableData& /*table*/,
                                        const TKivBaseSession* /*session*/) {}

void TKivDatabaseData::LeaveTransaction(TKivBaseSession& /*session*/) {}

void TKivDatabaseData::BeforeAttach(const TKivTableData& /*table*/) {}

bool TKivDatabaseData::KeepDroppedTable(std::unique_ptr<TKivTableData>& /*table*/,
                                        const TKivBaseSession* /*session*/) {
  return false;
}

void TKivDatabaseData::HandOverDroppedTable(std::unique_ptr<TKivTableData> table) {
  // Only the dropped list's own mutex is taken, never lock_. This is safe to call while holding
  // the database lock.
  TKivMutexLock guard(droppedMutex_);
  dropped_.push_back(std::move(table));
}

void TKivDatabaseData::FreeDroppedTables() {
  // Any hold count counts, including nested read holds. An outer call on this thread that no
  // longer holds the lock frees the tables later.
  if (lock_.CurrentThreadHoldCount() > 0) return;
  for (;;) {
    std::unique_ptr<TKivTableData> table;
    {
      TKivMutexLock guard(droppedMutex_);
      // An unlisted table gains no pins, so one seen unpinned here stays so.
      auto free =
          std::find_if(dropped_.begin(), dropped_.end(),
                       [](const std::unique_ptr<TKivTableData>& t) { return !t->IsPinned(); });
      // The loop ends when no unpinned table is left. Pinned tables stay listed for a later call.
      if (free == dropped_.end()) return;
      table = std::move(*free);
      dropped_.erase(free);
    }
    // Unlisted without cursors, the table gains no new holders: once its
    // write lock was had, no thread holds it any more.
    { TKivWriteLockGuard readersGone(table->TableLock()); }
    // The table is destroyed outside every lock.
    table.reset();
  }
}

// --- process-wide list ------------------------------------------------------------

TKivDatabaseList& TKivDatabaseList::Instance() {
  // A function-local static is initialised once, even with concurrent first calls.
  static TKivDatabaseList list;
  return list;
}

TKivDatabaseList::TKivDatabaseList() {
  // "MEMORY" is always the first database listed, and its pointer is kept for MemoryDatabase().
  memoryDatabase_ = AddDatabase(std::make_unique<TKivMemoryDatabaseData>());
  // The temporary database "TEMP", which holds the tables of query results,
  // comes from the temporary-table layer; when it registers later, it adds
  // "TEMP" itself.
  if (TKivDatabaseFactory makeTemp = KivTemporaryDatabaseForNewList()) AddDatabase(makeTemp());
}

TKivDatabaseList::~TKivDatabaseList() {
  // Clearing under the write lock destroys every database, together with the tables each owns.
  TKivWriteLockGuard guard(lock_);
  databases_.clear();
}

TKivDatabaseData* TKivDatabaseList::Find(std::string_view name) {
  TKivReadLockGuard guard(lock_);
  for (const auto& database : databases_)
    if (KivPlatform::AnsiSameText(database->DatabaseName(), name)) return database.get();
  return nullptr;
}

TKivDatabaseData* TKivDatabaseList::AddDatabase(std::unique_ptr<TKivDatabaseData> database) {
  TKivWriteLockGuard guard(lock_);
  databases_.push_back(std::move(database));
  return databases_.back().get();
}

// --- sessions ---------------------------------------------------------------------

TKivBaseSession::~TKivBaseSession() {
  // A password must not linger in freed memory.
  std::fill(Password.begin(), Password.end(), '\0');
}

bool TKivBaseSession::GetSequenceValue(std::string_view name, int64_t& value) const {
  // A linear search with exact, case-sensitive names. On a miss, `value` is left untouched.
  for (const auto& entry : sequenceValues_) {
    if (entry.Name == name) {
      value = entry.Value;
      return true;
    }
  }
  return false;
}

void TKivBaseSession::SetSequenceValue(std::string_view name, int64_t value) {
  // The first entry with the name is overwritten, otherwise one is appended. Through this method,
  // each name has at most one entry.
  for (auto& entry : sequenceValues_) {
    if (entry.Name == name) {
      entry.Value = value;
      return;
    }
  }
  sequenceValues_.push_back(TKivSessionNamedObjectSequenceValue{std::string(name), value});
}

void TKivBaseSession::CreateDatabase() {
  KivRaise(10888, KivMsg::kOperationNotSupported);
}

TKivLocalSession::~TKivLocalSession() {
  try {
    // Disconnecting a session that is not connected returns at once, apart from the
    // LeaveTransaction call, which needs a database.
    SetConnected(false);
  } catch (...) {
    // A destructor has no one to report to, and an escaping exception would
    // end the program. Disconnecting unlists the session before anything in
    // it can fail.
  }
}

TKivDatabaseData* TKivLocalSession::FindDatabase() const {
  TKivDatabaseList& list = TKivDatabaseList::Instance();
  // "MEMORY" and "TEMP" are matched exactly against DatabaseName. Any other session is looked up
  // by DatabaseFileName, case-insensitively.
  if (DatabaseName == kMemoryDatabaseName) return list.Find(kMemoryDatabaseName);
  if (DatabaseName == kTempDatabaseName) return list.Find(kTempDatabaseName);
  return list.Find(DatabaseFileName);
}

void TKivLocalSession::SetConnected(bool connected) {
  // A transaction still open ends before the list's lock is taken: its
  // rollback waits for the locks of the tables it puts back, and a
  // statement of another session may hold one of them while it looks a
  // table up through the list.
  if (!connected && database_ != nullptr) database_->LeaveTransaction(*this);
  TKivDatabaseList& list = TKivDatabaseList::Instance();
  TKivWriteLockGuard guard(list.ListLock());
  // Runs after LeaveTransaction, so asking to disconnect an already disconnected session does
  // nothing further. Connecting twice is a no-op.
  if (connected == IsConnected()) return;
  if (connected) {
    TKivDatabaseData* database = FindDatabase();
    // Disk databases would be created here; this engine has none.
    if (database == nullptr)
      KivRaiseFmt(11641, KivMsg::kDatabaseNotFound,
                  {DatabaseFileName.empty() ? DatabaseName : DatabaseFileName});
    try {
      database->AddSession(*this);
    } catch (...) {
      database->CloseHook(*this);
      throw;
    }
    database_ = database;
    return;
  }
  TKivDatabaseData* database = database_;
  // database_ is cleared before the calls that may throw, so IsConnected is already false if
  // RemoveSession or CloseHook fails. SessionID is reset only when both return.
  database_ = nullptr;
  database->RemoveSession(*this);
  database->CloseHook(*this);
  SessionID = kNoSession;
}

void TKivLocalSession::CreateDatabase() {
  {
    TKivDatabaseList& list = TKivDatabaseList::Instance();
    // The read lock is released before the base call raises 10888, which happens whenever no
    // database of that name is found.
    TKivReadLockGuard guard(list.ListLock());
    if (FindDatabase() != nullptr) KivRaise(20092, KivMsg::kDatabaseAlreadyOpen);
  }
  TKivBaseSession::CreateDatabase();
}

void TKivLocalSession::GetTableNames(std::vector<std::string>& names) {
  TKivDatabaseList& list = TKivDatabaseList::Instance();
  TKivReadLockGuard guard(list.ListLock());
  if (TKivDatabaseData* database = FindDatabase()) database->GetTableNames(names);
}

bool TKivLocalSession::TableExists(std::string_view name) {
  TKivDatabaseList& list = TKivDatabaseList::Instance();
  TKivReadLockGuard guard(list.ListLock());
  TKivDatabaseData* database = FindDatabase();
  return database != nullptr && database->TableExists(name);
}

bool TKivLocalSession::DatabaseFileExists() const {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path yield false instead of throwing. An
  // empty name is false without any filesystem call.
  return !DatabaseFileName.empty() && std::filesystem::is_regular_file(DatabaseFileName, error);
}

bool TKivLocalSession::InTransaction() const {
  return database_ != nullptr && database_->InTransaction(*this);
}

void TKivLocalSession::StartTransaction() {
  // The checks run in this order: not connected, then already in a transaction, then the
  // database's own StartTransaction, which in the base always raises 10831.
  if (database_ == nullptr) KivRaise(10813, KivMsg::kNilPointer);
  if (InTransaction())
    KivRaiseFmt(10814, KivMsg::kTransactionAlreadyStarted, {database_->DatabaseName()});
  database_->StartTransaction(*this);
}

void TKivLocalSession::Commit(bool /*flush*/) {
  if (database_ == nullptr) KivRaise(10815, KivMsg::kNilPointer);
  if (!InTransaction())
    KivRaiseFmt(10816, KivMsg::kTransactionNotStarted, {database_->DatabaseName()});
  database_->CommitTransaction(*this);
}

void TKivLocalSession::Rollback() {
  if (database_ == nullptr) KivRaise(10817, KivMsg::kNilPointer);
  if (!InTransaction())
    KivRaiseFmt(10818, KivMsg::kTransactionNotStarted, {database_->DatabaseName()});
  database_->RollbackTransaction(*this);
}
