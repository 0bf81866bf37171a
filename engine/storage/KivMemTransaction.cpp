// Transactions of the in-memory database: table images taken on first
// change, tables created and dropped inside, and putting it all back.
#include <algorithm>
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
    EndTransaction(false);
  }
  FreeDroppedTables();
}

void TKivMemoryDatabaseData::RollbackTransaction(TKivBaseSession& session) {
  {
    TKivWriteLockGuard guard(lock_);
    if (!InTransaction(session))
      KivRaiseFmt(10818, KivMsg::kTransactionNotStarted, {DatabaseName()});
    EndTransaction(true);
  }
  FreeDroppedTables();
}

void TKivMemoryDatabaseData::RemoveSession(TKivBaseSession& session) {
  if (InTransaction(session)) {
    {
      TKivWriteLockGuard guard(lock_);
      try {
        EndTransaction(true);
      } catch (const std::exception&) {
        // Refused only before anything was put back (a changed table still
        // open): the session goes, so its changes stay.
        EndTransaction(false);
      }
    }
    FreeDroppedTables();
  }
  TKivDatabaseData::RemoveSession(session);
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

void TKivMemoryDatabaseData::EndTransaction(bool undo) {
  if (undo) {
    KivDefinitionsChanged();
    // A cursor still open on a table whose fields changed holds buffers of
    // the new layout: it could not read the old records. Checked before
    // anything is put back, so a refusal leaves the transaction open.
    std::vector<std::pair<TKivMemoryTableData*, int32_t>> imaged;
    {
      TKivMutexLock txGuard(txMutex_);
      for (const auto& [table, image] : tx_->Images)
        imaged.emplace_back(table, image->Fields.RecordSize());
    }
    for (const auto& [table, recordSize] : imaged)
      if (table->AttachedCursorCount() > 0 &&
          table->FieldManager()->FieldDefs().RecordSize() != recordSize)
        KivRaiseFmt(31202, KivMsg::kCannotAlterOpenTable, {table->TableName()});
  }
  std::unique_ptr<TTransaction> tx;
  {
    TKivMutexLock txGuard(txMutex_);
    tx = std::move(tx_);
  }
  const TKivBaseSession* owner = txOwner_.load(std::memory_order_relaxed);
  const TKivSessionID session = owner != nullptr ? owner->SessionID : 0;
  // Whatever happens below, the transaction is over: a failure part-way
  // through an undo (memory running out while indexes are rebuilt) must not
  // keep every other session out for good.
  struct TEnd {
    std::atomic<const TKivBaseSession*>& owner;
    ~TEnd() { owner.store(nullptr, std::memory_order_release); }
  } end{txOwner_};
  if (undo) {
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
    // Newest image last taken first: a table is imaged once, so the order
    // matters only for names, which are all set back before any lookup.
    for (auto it = tx->Images.rbegin(); it != tx->Images.rend(); ++it) {
      TKivMemoryTableData& table = *it->first;
      table.RestoreImage(*it->second, session);
      if (table.TableName() != it->second->Name) table.SetTableName(it->second->Name);
    }
    for (std::unique_ptr<TKivTableData>& dropped : tx->Dropped) AddTableData(std::move(dropped));
    tx->Dropped.clear();
  }
  // A table dropped inside the transaction is gone for good now; freeing it
  // gives its index pages back, after the database lock (see above).
  for (std::unique_ptr<TKivTableData>& dropped : tx->Dropped)
    HandOverDroppedTable(std::move(dropped));
  tx->Dropped.clear();
  tx.reset();
  FreeUnattachedOrphans();
}

void TKivMemoryDatabaseData::FreeUnattachedOrphans() {
  orphans_.erase(std::remove_if(orphans_.begin(), orphans_.end(),
                                [](const std::unique_ptr<TKivTableData>& table) {
                                  return table->AttachedCursorCount() == 0;
                                }),
                 orphans_.end());
}
