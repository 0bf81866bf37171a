// Taking back what one statement changed in an in-memory table; see
// TKivStatementUndo in KivBaseEngine.h.
#include <vector>

#include "base/KivExcept.h"
#include "storage/KivMemEngine.h"

uint64_t TKivMemoryTableData::KeepForUndo(TKivStatementUndo& undo, TKivRecordID id) {
  TKivMemoryRecordManager& records = RequireRecordManager(10009);
  if (!undo.HoldsTable) {
    records.Hold();
    undo.HoldsTable = true;
  }
  return records.KeptAt(id);
}

void TKivMemoryTableData::EndStatementUndo(TKivStatementUndo& undo) {
  TKivWriteLockGuard guard(lock_);
  if (!undo.HoldsTable) return;
  undo.HoldsTable = false;
  if (TKivMemoryRecordManager* records = MemoryRecordManager()) records->Release();
}

void TKivMemoryTableData::UndoStatement(TKivCursor& cursor, TKivStatementUndo& undo) {
  TKivWriteLockGuard guard(lock_);
  TKivMemoryRecordManager& records = RequireRecordManager(10009);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  // Newest first: a slot freed and taken again within the statement is
  // free again by the time its first owner comes back.
  for (auto entry = undo.Entries.rbegin(); entry != undo.Entries.rend(); ++entry) {
    const uint8_t* image = undo.Images.data() + entry->Image;
    switch (entry->Kind) {
      case TKivStatementUndo::ukInserted:
        if (records.IsRecordValid(entry->RecordID, session))
          records.DeleteRecord(entry->RecordID, session);
        break;
      case TKivStatementUndo::ukUpdated:
        if (!records.PutBack(image, entry->RecordID, entry->Kept))
          records.UpdateRecord(image, entry->RecordID, session);
        break;
      case TKivStatementUndo::ukDeleted:
        records.RestoreRecord(image, entry->RecordID, entry->Kept);
        break;
    }
  }
  undo.Clear();
  // The keys follow the records; rebuilding them all is the simple way
  // back on a path taken only when a statement fails.
  if (HasIndexes()) {
    TKivIndexDefs defs;
    defs.Assign(indexManager_->IndexDefs());
    RebuildIndexes(defs, session);
  }
  if (cursor.MatchList().Active()) cursor.MatchList().Clear();
  cursor.SetToBeginning();
}
