// Transactions of the in-memory database: table images taken on first
// change, tables created and dropped inside, and putting it all back.
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivMemEngine.h"

TKivMemoryDatabaseData::~TKivMemoryDatabaseData() = default;

bool TKivMemoryDatabaseData::InTransaction(const TKivBaseSession& session) const {
  return txOwner_.load(std::memory_order_acquire) == &session;
}

void TKivMemoryDatabaseData::StartTransaction(TKivBaseSession& session) {
  TKivWriteLockGuard guard(lock_);
  TKivMutexLock txGuard(txMutex_);
  if (txOwner_.load(std::memory_order_relaxed) != nullptr)
    KivRaiseFmt(31201, KivMsg::kTransactionOfOtherSession, {DatabaseName()});
  tx_ = std::make_unique<TTransaction>();
  txOwner_.store(&session, std::memory_order_release);
}

// The tables a transaction's end unlists (dropped and committed, created and
// rolled back) are freed by FreeDroppedTables once the database lock is let
// go: freeing waits for the table's write lock, and a statement may still
// hold the table for reading while it waits for the database lock.
void TKivMemoryDatabaseData::CommitTransaction(TKivBaseSession& session) {
  {
    TKivWriteLockGuard guard(lock_);
    if (!InTransaction(session))
      KivRaiseFmt(10816, KivMsg::kTransactionNotStarted, {DatabaseName()});
    KeepTransaction();
  }
  FreeDroppedTables();
}

void TKivMemoryDatabaseData::RollbackTransaction(TKivBaseSession& session) {
  // Only the session's own thread ends its transaction, so the answer
  // stays true until the undo below.
  if (!InTransaction(session)) KivRaiseFmt(10818, KivMsg::kTransactionNotStarted, {DatabaseName()});
  try {
    UndoTransaction();
  } catch (...) {
    FreeDroppedTables();
    throw;
  }
  FreeDroppedTables();
}

void TKivMemoryDatabaseData::LeaveTransaction(TKivBaseSession& session) {
  if (!InTransaction(session)) return;
  try {
    UndoTransaction();
  } catch (const std::exception&) {
    // Refused before anything was put back (a changed table still open):
    // the session goes, so its changes stay. A failure part-way through
    // ended the transaction already.
    if (InTransaction(session)) {
      TKivWriteLockGuard guard(lock_);
      KeepTransaction();
    }
  }
  FreeDroppedTables();
}

void TKivMemoryDatabaseData::RemoveSession(TKivBaseSession& session) {
  LeaveTransaction(session);
  TKivDatabaseData::RemoveSession(session);
}

void TKivMemoryDatabaseData::BeforeAttach(const TKivTableData& table) {
  if (std::find(restoring_.begin(), restoring_.end(), &table) != restoring_.end())
    KivRaiseFmt(31203, KivMsg::kTableFieldsBeingRestored, {table.TableName()});
}

void TKivMemoryDatabaseData::CheckTableChange(const TKivTableData& table,
                                              const TKivBaseSession* session) {
  const TKivBaseSession* owner = txOwner_.load(std::memory_order_acquire);
  if (owner != nullptr && owner != session)
    KivRaiseFmt(31200, KivMsg::kTableInOtherTransaction, {table.TableName()});
}

void TKivMemoryDatabaseData::BeforeTableChange(TKivTableData& table,
                                               const TKivBaseSession* session) {
  const TKivBaseSession* owner = txOwner_.load(std::memory_order_acquire);
  if (owner == nullptr) return;
  CheckTableChange(table, session);
  {
    TKivMutexLock txGuard(txMutex_);
    if (tx_ == nullptr) return;
    if (std::find(tx_->Created.begin(), tx_->Created.end(), &table) != tx_->Created.end()) return;
    for (const auto& entry : tx_->Images)
      if (entry.first == &table) return;
  }
  // Only the owner's thread gets here, and it changes the transaction's
  // lists alone, so nothing comes between the look above and the entry.
  auto& memoryTable = static_cast<TKivMemoryTableData&>(table);
  std::unique_ptr<TKivMemoryTableImage> image = memoryTable.TakeImage();
  TKivMutexLock txGuard(txMutex_);
  tx_->Images.emplace_back(&memoryTable, std::move(image));
}

bool TKivMemoryDatabaseData::KeepDroppedTable(std::unique_ptr<TKivTableData>& table,
                                              const TKivBaseSession* session) {
  if (session == nullptr || !InTransaction(*session)) return false;
  TKivMutexLock txGuard(txMutex_);
  auto created = std::find(tx_->Created.begin(), tx_->Created.end(), table.get());
  if (created != tx_->Created.end()) {
    // Born inside the transaction: nothing to bring back.
    tx_->Created.erase(created);
    return false;
  }
  tx_->Dropped.push_back(std::move(table));
  return true;
}

TKivTableData* TKivMemoryDatabaseData::CreateTableData(TKivCursor& cursor) {
  const TKivBaseSession* owner = txOwner_.load(std::memory_order_acquire);
  if (owner != nullptr && owner != cursor.Session)
    KivRaiseFmt(31200, KivMsg::kTableInOtherTransaction, {cursor.TableName});
  auto table = std::make_unique<TKivMemoryTableData>(this, cursor.AllocBy);
  table->SetTableName(cursor.TableName);
  TKivTableData* added = AddTableData(std::move(table));
  if (owner != nullptr) {
    TKivMutexLock txGuard(txMutex_);
    tx_->Created.push_back(added);
  }
  return added;
}

void TKivMemoryDatabaseData::KeepTransaction() {
  std::unique_ptr<TTransaction> tx;
  {
    TKivMutexLock txGuard(txMutex_);
    tx = std::move(tx_);
    txOwner_.store(nullptr, std::memory_order_release);
  }
  // A table dropped inside the transaction is gone for good now; freeing it
  // gives its index pages back, after the database lock (see above).
  for (std::unique_ptr<TKivTableData>& dropped : tx->Dropped)
    HandOverDroppedTable(std::move(dropped));
  tx->Dropped.clear();
  HandOverUnattachedOrphans();
}

void TKivMemoryDatabaseData::UndoTransaction() {
  std::unique_ptr<TTransaction> tx;
  {
    TKivWriteLockGuard guard(lock_);
    KivDefinitionsChanged();
    // A cursor still open on a table whose fields changed holds buffers of
    // the new layout: it could not read the old records. Checked before
    // anything is put back, so a refusal leaves the transaction open; from
    // here until the fields are back, no cursor attaches to such a table.
    std::vector<std::pair<TKivMemoryTableData*, int32_t>> imaged;
    {
      TKivMutexLock txGuard(txMutex_);
      for (const auto& [table, image] : tx_->Images)
        imaged.emplace_back(table, image->Fields.RecordSize());
    }
    std::vector<const TKivTableData*> relaid;
    for (const auto& [table, recordSize] : imaged) {
      if (table->FieldManager()->FieldDefs().RecordSize() == recordSize) continue;
      if (table->AttachedCursorCount() > 0)
        KivRaiseFmt(31202, KivMsg::kCannotAlterOpenTable, {table->TableName()});
      relaid.push_back(table);
    }
    restoring_ = std::move(relaid);
    TKivMutexLock txGuard(txMutex_);
    tx = std::move(tx_);
  }
  const TKivBaseSession* owner = txOwner_.load(std::memory_order_relaxed);
  const TKivSessionID session = owner != nullptr ? owner->SessionID : 0;
  // The images go back with no database lock held, each under its table's
  // write lock alone: a statement may hold a table for reading while it
  // waits for the database lock. The transaction stays open meanwhile, so
  // no other session changes a table; readers see each one before or after.
  // A failure (memory running out while indexes are rebuilt) does not stop
  // the others from going back, nor keep the transaction open for good.
  std::exception_ptr failure;
  for (auto it = tx->Images.rbegin(); it != tx->Images.rend(); ++it) {
    try {
      it->first->RestoreImage(*it->second, session);
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  {
    TKivWriteLockGuard guard(lock_);
    try {
      // Created tables go first, so the names they took are free again for
      // the tables that had them.
      for (const TKivTableData* created : tx->Created) {
        std::unique_ptr<TKivTableData> table = RemoveTableData(const_cast<TKivTableData*>(created));
        if (table == nullptr) continue;
        if (table->AttachedCursorCount() > 0) {
          orphans_.push_back(std::move(table));
        } else {
          HandOverDroppedTable(std::move(table));
        }
      }
      // A table is imaged once, so the order matters only for names, which
      // are all set back before any lookup.
      for (auto it = tx->Images.rbegin(); it != tx->Images.rend(); ++it)
        if (it->first->TableName() != it->second->Name) it->first->SetTableName(it->second->Name);
      for (std::unique_ptr<TKivTableData>& dropped : tx->Dropped) AddTableData(std::move(dropped));
      tx->Dropped.clear();
      HandOverUnattachedOrphans();
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
    restoring_.clear();
    TKivMutexLock txGuard(txMutex_);
    txOwner_.store(nullptr, std::memory_order_release);
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

void TKivMemoryDatabaseData::HandOverUnattachedOrphans() {
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    if ((*it)->AttachedCursorCount() == 0) {
      HandOverDroppedTable(std::move(*it));
      it = orphans_.erase(it);
    } else {
      ++it;
    }
  }
}
