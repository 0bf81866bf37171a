// The index operations of TKivBaseIndexManager: opening index objects on
// the stored definitions and keeping every index in step with the table.
#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBTree.h"
#include "storage/KivBase.h"
#include "storage/KivBaseEngine.h"

namespace {

TKivIndexDef* FindIndexDef(const TKivIndexDefs& defs, int32_t indexID) {
  return static_cast<TKivIndexDef*>(defs.FindByObjectID(indexID));
}

}  // namespace

const TKivBaseFieldManager* TKivBaseIndexManager::KeyFieldManager() const {
  if (fieldManager_ != nullptr) return fieldManager_;
  return table_ != nullptr ? table_->FieldManager() : nullptr;
}

TKivIndex* TKivBaseIndexManager::GetIndex(int32_t indexID) {
  TKivMutexLock guard(OpenListMutex());
  for (int32_t i = 0; i < OpenIndexCount(); ++i) {
    TKivIndex* index = OpenIndex(i);
    if (index->IndexDef().ObjectID == indexID) return index;
  }
  const TKivIndexDef* def = FindIndexDef(indexDefs_, indexID);
  if (def == nullptr) KivRaise(20018, KivMsg::kIndexNotFound);
  auto index = std::make_unique<TKivBTreeIndex>(pageManager_, KeyFieldManager());
  index->OpenIndex(*def);
  TKivIndex* opened = index.get();
  AddOpenIndex(MakeIndexPtr(std::move(index)));
  return opened;
}

void TKivBaseIndexManager::ReleaseIndexObject(int32_t indexID) {
  for (int32_t i = 0; i < OpenIndexCount(); ++i) {
    if (OpenIndex(i)->IndexDef().ObjectID == indexID) {
      ReleaseOpenIndex(i);
      return;
    }
  }
}

int32_t TKivBaseIndexManager::AddIndex(TKivSessionID session, TKivRecordReader& reader,
                                       const TKivIndexDef& def, int32_t objectID) {
  auto stored = std::make_unique<TKivIndexDef>();
  stored->Assign(def);
  stored->ObjectID = objectID;
  TKivIndexDef* added = stored.get();
  indexDefs_.Add(std::move(stored));
  try {
    TKivIndexDef built;
    built.Assign(*added);
    TKivBTreeIndex builder(pageManager_, KeyFieldManager());
    builder.BuildIndex(session, reader, built);
    added->Assign(built);
  } catch (...) {
    // The pages taken so far stay on the session's lists until the table
    // commits or rolls back; the definition must not outlive the failure.
    const int32_t at = indexDefs_.IndexOfObjectID(objectID);
    if (at >= 0) indexDefs_.Delete(at);
    throw;
  }
  return objectID;
}

void TKivBaseIndexManager::EmptyIndex(TKivSessionID session, int32_t indexID) {
  TKivIndex* index = GetIndex(indexID);
  index->FreeIndexPages(session);
  FindIndexDef(indexDefs_, indexID)->RootPage = -1;
  ReleaseIndexObject(indexID);
}

void TKivBaseIndexManager::EmptyIndexes(TKivSessionID session) {
  for (int32_t i = 0; i < indexDefs_.Count(); ++i)
    EmptyIndex(session, indexDefs_.GetIndexDef(i)->ObjectID);
}

void TKivBaseIndexManager::DropIndex(TKivSessionID session, int32_t indexID) {
  EmptyIndex(session, indexID);
  const int32_t at = indexDefs_.IndexOfObjectID(indexID);
  if (at >= 0) indexDefs_.Delete(at);
}

void TKivBaseIndexManager::DropAllIndexes(TKivSessionID session) {
  while (indexDefs_.Count() > 0) DropIndex(session, indexDefs_.GetIndexDef(0)->ObjectID);
}

void TKivBaseIndexManager::ReadRecordByIndex(TKivNavigationRequest& request,
                                             TKivRecordReader& reader) {
  if (!request.AtBeginning && !request.AtEnd) {
    // The current record's key comes from the stored record, not from what
    // the cursor may have edited in its buffer.
    TKivNavigationRequest current = request;
    current.Mode = nmCurrent;
    reader.ReadRecord(current);
    if (current.Result != nrFound) {
      request.Result = nrError;
      return;
    }
  }
  GetIndex(request.IndexID)->ReadRecordByIndex(request, reader);
}

void TKivBaseIndexManager::InsertKeys(const TKivIndexKeyContext& context) {
  int32_t done = 0;
  try {
    for (; done < indexDefs_.Count(); ++done) {
      TKivIndexDef* def = indexDefs_.GetIndexDef(done);
      TKivIndex* index = GetIndex(def->ObjectID);
      index->InsertKey(context);
      index->ClearKeyPaths(kNoSession);
      if (index->IndexDef().RootPage != def->RootPage) def->RootPage = index->IndexDef().RootPage;
    }
  } catch (...) {
    // All or none: an index that took the key while a later one failed (out
    // of memory) would name a record the table is about to give up.
    for (int32_t i = 0; i < done; ++i) {
      try {
        TKivIndexDef* def = indexDefs_.GetIndexDef(i);
        TKivIndex* index = GetIndex(def->ObjectID);
        index->DeleteKey(context);
        index->ClearKeyPaths(kNoSession);
        if (index->IndexDef().RootPage != def->RootPage) def->RootPage = index->IndexDef().RootPage;
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

void TKivBaseIndexManager::UpdateKeys(const TKivIndexKeyContext& context) {
  for (int32_t i = 0; i < indexDefs_.Count(); ++i) {
    TKivIndexDef* def = indexDefs_.GetIndexDef(i);
    TKivIndex* index = GetIndex(def->ObjectID);
    index->UpdateKey(context);
    index->ClearKeyPaths(kNoSession);
    if (index->IndexDef().RootPage != def->RootPage) def->RootPage = index->IndexDef().RootPage;
  }
}

void TKivBaseIndexManager::DeleteKeys(TKivIndexKeyContext& context, TKivRecordReader& reader) {
  TKivNavigationRequest stored;
  stored.SessionID = context.SessionID;
  stored.Mode = nmCurrent;
  stored.RecordID = context.RecordID;
  stored.Buffer = context.CurrentBuffer;
  reader.ReadRecord(stored);
  if (stored.Result != nrFound) return;
  for (int32_t i = 0; i < indexDefs_.Count(); ++i) {
    TKivIndex* index = GetIndex(indexDefs_.GetIndexDef(i)->ObjectID);
    index->DeleteKey(context);
    index->ClearKeyPaths(kNoSession);
  }
}

int TKivBaseIndexManager::CompareKeys(int32_t indexID, const uint8_t* a, int32_t columnCount,
                                      const uint8_t* b) {
  if (columnCount == 0) {
    const TKivIndexDef* def = FindIndexDef(indexDefs_, indexID);
    if (def == nullptr) KivRaiseFmt(11497, KivMsg::kCannotFindIndexByID, {indexID});
    columnCount = def->ColumnCount();
  }
  // The index object stays open once opened: readers of the table share it
  // side by side, so only a change under the table's write lock may free it.
  TKivIndex* index = GetIndex(indexID);
  return index->CompareRecordKeys(a, b, columnCount);
}
