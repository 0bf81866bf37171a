// Table data core: keeping the indexes in step with the records, reading in
// key order, index record numbers and index management.
//
// Locking: index changes run under the table's write lock (and indexMutex_,
// taken after it, never before). Reads run under the table's read lock
// only, side by side: what an index object changes while reading (its page
// manager's lists and use counts, its key-path cache) carries a mutex of its
// own, and the compared column count of a prefix search is per thread.
#include <cstring>
#include <memory>
#include <mutex>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBTree.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivPage.h"

namespace {

TKivIndexKeyContext ContextOf(TKivCursor& cursor) {
  TKivIndexKeyContext context;
  context.SessionID = cursor.SessionID();
  context.RecordID = cursor.RecordID();
  context.CurrentBuffer = cursor.CurrentBuffer;
  context.OldBuffer = cursor.OldBuffer;
  return context;
}

}  // namespace

// Adds the keys of the record the cursor is on to every index through indexManager_; the mutex is
// recursive, so a caller already holding it can call this again without deadlock.
void TKivTableData::InsertIndexKeys(TKivCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  indexManager_->InsertKeys(ContextOf(cursor));
}

// Same path as InsertIndexKeys, but the context also carries the cursor's OldBuffer, so the
// manager sees both the old and the new record image.
void TKivTableData::UpdateIndexKeys(TKivCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  indexManager_->UpdateKeys(ContextOf(cursor));
}

// OldBuffer is left at its default here, since only the record being removed matters.
void TKivTableData::DeleteIndexKeysOf(TKivCursor& cursor, TKivRecordID recordID, uint8_t* buffer) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  // The keys come from the record as stored (re-read into buffer), not from
  // what the caller holds.
  TKivIndexKeyContext context;
  context.SessionID = cursor.SessionID();
  context.RecordID = recordID;
  context.CurrentBuffer = buffer;
  indexManager_->DeleteKeys(context, *recordManager_);
}

// Completes an insert once the record exists as newID: the cursor is moved onto it, its index keys
// are added and committed, and the cursor's match list takes it in; savedID and the two flags give
// the position to go back to if the new record is not listed.
void TKivTableData::FinishInsert(TKivCursor& cursor, TKivRecordID newID, TKivRecordID savedID,
                                 bool savedBeginning, bool savedEnd) {
  const TKivSessionID session = cursor.SessionID();
  // Positioned first, so ContextOf and the match-list step both read newID from the cursor.
  cursor.SetPosition(newID, false, false);
  if (HasIndexes()) {
    // This call is outside the try, so a failure while adding the keys propagates without the
    // cleanup below.
    InsertIndexKeys(cursor);
    try {
      CommitIndexPages(session);
      UpdateMatchListAfterInsert(cursor, newID, savedID, savedBeginning, savedEnd);
    } catch (...) {
      // The caller gives the record up: its keys go first, read back from
      // the record as stored.
      try {
        // A scratch buffer of one record, which DeleteIndexKeysOf fills with the stored copy.
        TKivMemBlock stored(static_cast<size_t>(RecordSize()));
        DeleteIndexKeysOf(cursor, newID, stored.data());
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    return;
  }
  // Without indexes there are no keys and no pages to commit, only the match list to update.
  UpdateMatchListAfterInsert(cursor, newID, savedID, savedBeginning, savedEnd);
}

// Does nothing unless the cursor's match list is active; otherwise the new record is either listed
// in order or the cursor goes back to where it was.
void TKivTableData::UpdateMatchListAfterInsert(TKivCursor& cursor, TKivRecordID newID,
                                               TKivRecordID savedID, bool savedBeginning,
                                               bool savedEnd) {
  const TKivSessionID session = cursor.SessionID();
  TKivRecordBitmap& list = cursor.MatchList();
  if (list.Active()) {
    // A new record that fails the cursor's conditions is not listed, and the cursor returns to its
    // saved position.
    if (!PassesCursorConditions(cursor)) {
      cursor.SetPosition(savedID, savedBeginning, savedEnd);
      // At the beginning or end there is no record to read back into the current buffer.
      if (!savedBeginning && !savedEnd) {
        TKivNavigationRequest request;
        request.SessionID = session;
        request.RecordID = savedID;
        request.Buffer = cursor.CurrentBuffer;
        ReadRecord(request);
      }
    } else if (cursor.IndexID() >= 0) {
      // Only listed records count, so this is the number listed before it.
      const int64_t before = IndexRecNoOf(cursor, newID, cursor.CurrentBuffer);
      // IndexRecNoOf returns -1 when the record cannot be read, and the record then goes to the
      // end of the list; for example, with 5 listed records and a result of 2 the new record
      // becomes the third.
      list.InsertAt(before < 0 ? list.Count() : before, newID);
    } else {
      // Without an active index the list keeps insertion order, so the record is added last.
      list.Append(newID);
    }
  }
}

void TKivTableData::CommitIndexPages(TKivSessionID session) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  // A table without a page manager has nothing to commit.
  if (TKivPageManager* pages = GetPageManager()) pages->CommitPages(session);
}

void TKivTableData::ReadRecordByIndex(TKivNavigationRequest& request) {
  KIV_ASSERT(request.Mode != nmCurrent);
  // Kept for the case the index cannot position: the buffer then still
  // holds the record as the cursor read it.
  const bool fromRecord = !request.AtBeginning && !request.AtEnd;
  // The request is passed by reference and can come back with its flags changed, which is why
  // fromRecord is taken before this call.
  indexManager_->ReadRecordByIndex(request, *recordManager_);
  if (request.Result == nrError && fromRecord) StepFromVanishedRecord(request);
}

// Called after an index read from a record position failed: if that record can no longer be read,
// the read continues at the first index entry past the old key in the read's direction, using the
// key values still held in request.Buffer.
void TKivTableData::StepFromVanishedRecord(TKivNavigationRequest& request) {
  const auto recordSize = static_cast<size_t>(RecordSize());
  {
    TKivMemBlock scratch(recordSize);
    TKivNavigationRequest current = request;
    current.Mode = nmCurrent;
    current.Buffer = scratch.data();
    // Read into scratch, so request.Buffer keeps the old key values needed below.
    recordManager_->ReadRecord(current);
    if (current.Result == nrFound) return;  // not our case: the result stays 3
  }
  // Within a run of equal keys the record's place is unknown, so the rest
  // of that run is passed over; ending the read instead would hide every
  // later record.
  const bool forward = request.Mode == nmNext;
  TKivScanSearchCondition key;
  key.Kind = forward ? sckAfterKey : sckBeforeKey;
  key.KeyBuffer = TKivMemBlock(recordSize);
  std::memcpy(key.KeyBuffer.data(), request.Buffer, recordSize);
  // The key is built from a copy of the whole record image in request.Buffer.
  key.KeyColumnCount = 0;
  key.IndexID = request.IndexID;
  TKivIndex& index = *indexManager_->GetIndex(request.IndexID);
  std::unique_ptr<TKivScanPosition> position = index.CreateScanPosition();
  TKivRecordID found;
  // Only one bound is given: a lower bound when moving forward, an upper bound when moving
  // backward, and the last argument sets the scan direction.
  if (!index.FindNextInRange(request.SessionID, true, position.get(), found,
                             forward ? &key : nullptr, forward ? nullptr : &key, forward)) {
    request.Result = forward ? nrEnd : nrBeginning;
    request.AtEnd = forward;
    request.AtBeginning = !forward;
    return;
  }
  // The copy keeps request.Buffer, so the found record is read straight into the caller's buffer.
  TKivNavigationRequest read = request;
  read.Mode = nmCurrent;
  read.RecordID = found;
  recordManager_->ReadRecord(read);
  request.RecordID = found;
  request.Result = read.Result;
  request.AtBeginning = false;
  request.AtEnd = false;
}

bool TKivTableData::IndexKeyIsFree(TKivCursor& cursor, int32_t indexID, const uint8_t* oldBuffer,
                                   const uint8_t* newBuffer) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  TKivIndex& index = *indexManager_->GetIndex(indexID);
  // With oldBuffer the check is the update form, given both the old and the new record image;
  // without it only the new image is checked.
  return oldBuffer != nullptr ? index.KeyIsFreeForUpdate(cursor.SessionID(), oldBuffer, newBuffer)
                              : index.KeyIsFree(cursor.SessionID(), newBuffer);
}

int TKivTableData::CompareIndexKeys(TKivCursor& cursor, const uint8_t* a, int32_t columnCount,
                                    const uint8_t* b) {
  // Compares the first columnCount key columns of a and b by the rules of the cursor's current
  // index; no lock is taken here.
  return indexManager_->CompareKeys(cursor.IndexID(), a, columnCount, b);
}

TKivRecordID TKivTableData::IndexRecordAt(TKivCursor& cursor, int64_t recNo) {
  const TKivRecordBitmap& list = cursor.MatchList();
  // recNo counts only records in the match list when it is active, else every entry in the index.
  return indexManager_->GetIndex(cursor.IndexID())
      ->GoToIndexRecNo(cursor.SessionID(), list.Active() ? &list : nullptr, recNo);
}

int64_t TKivTableData::IndexRecNoOf(TKivCursor& cursor, TKivRecordID recordID,
                                    const uint8_t* buffer) {
  // Stays empty unless the record must be read first.
  TKivMemBlock scratch;
  if (buffer == nullptr) {
    scratch = TKivMemBlock(static_cast<size_t>(RecordSize()));
    TKivNavigationRequest request;
    request.SessionID = cursor.SessionID();
    request.Mode = nmCurrent;
    request.RecordID = recordID;
    request.Buffer = scratch.data();
    recordManager_->ReadRecord(request);
    // -1 means the record could not be read; UpdateMatchListAfterInsert treats it as "append at
    // the end".
    if (request.Result != nrFound) return -1;
    buffer = scratch.data();
  }
  const TKivRecordBitmap& list = cursor.MatchList();
  return indexManager_->GetIndex(cursor.IndexID())
      ->GetIndexRecNo(cursor.SessionID(), recordID, list.Active() ? &list : nullptr, buffer);
}

// Searches the cursor's index for the first record meeting kind against the cursor's key buffer,
// comparing KeyFieldCount columns, and moves the cursor there; on false the cursor and its current
// buffer are left unchanged.
bool TKivTableData::FindKey(TKivCursor& cursor, TKivScanConditionKind kind) {
  TKivReadLockGuard lock(lock_);
  SetCurrentSession(cursor.SessionID());
  KIV_ASSERT(cursor.CurrentBuffer != nullptr);
  // Only kinds up to sckAtOrAfter in enum order are accepted.
  KIV_ASSERT(kind <= sckAtOrAfter);
  const TKivSessionID session = cursor.SessionID();
  TKivIndex* index = indexManager_->GetIndex(cursor.IndexID());
  std::unique_ptr<TKivScanPosition> position = index->CreateScanPosition();
  const auto recordSize = static_cast<size_t>(RecordSize());
  TKivScanSearchCondition key;
  key.Kind = kind;
  key.KeyBuffer = TKivMemBlock(recordSize);
  std::memcpy(key.KeyBuffer.data(), cursor.KeyBuffer(), recordSize);
  key.KeyColumnCount = cursor.KeyFieldCount;
  key.IndexID = cursor.IndexID();
  // The nearest record below the key is the last of the range before it.
  const bool backward = kind == sckBeforeKey || kind == sckBeforeOrAt;
  const bool bindsLower = kind == sckEqual || kind == sckAfterKey || kind == sckAtOrAfter;
  const bool bindsUpper = kind == sckEqual || backward;

  TKivNavigationRequest request;
  request.SessionID = session;
  request.Mode = nmCurrent;
  // Candidates are read into the work buffer, so the current buffer changes only once a match is
  // found.
  request.Buffer = cursor.WorkBuffer();
  // Only the first call restarts the scan; later calls continue from position.
  for (bool restart = true;; restart = false) {
    const bool more = index->FindNextInRange(session, restart, position.get(), request.RecordID,
                                             bindsLower ? &key : nullptr,
                                             bindsUpper ? &key : nullptr, !backward);
    if (!more) return false;
    recordManager_->ReadRecord(request);
    // An index entry whose record cannot be read is passed over.
    if (request.Result != nrFound) continue;
    // The position must be one the cursor can move on from.
    if (cursor.HasConditions() && !PassesCursorConditions(cursor, request.Buffer)) continue;
    std::memcpy(cursor.CurrentBuffer, request.Buffer, recordSize);
    cursor.SetPosition(request.RecordID, false, false);
    return true;
  }
}

// --- index management -----------------------------------------------------------

int32_t TKivTableData::AddIndex(const TKivIndexDef& def, TKivCursor& cursor) {
  // Lock order is kept: the table's write lock, the change notices, then indexMutex_.
  TKivWriteLockGuard lock(lock_);
  if (!isTemporary_) KivDefinitionsChanged();
  database_->BeforeTableChange(*this, cursor.Session);
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  const TKivSessionID session = cursor.SessionID();
  const int32_t id =
      indexManager_->AddIndex(session, *recordManager_, def, database_->NextObjectID());
  // The definition is looked up again by the returned ID, so the constraint is built from what the
  // manager stored rather than from def.
  const auto& stored =
      *static_cast<const TKivIndexDef*>(indexManager_->IndexDefs().FindByObjectID(id));
  if (stored.Unique && !stored.Internal && !isTemporary_) {
    // Inserts and updates check uniqueness through a constraint.
    auto unique = std::make_unique<TKivConstraintDefUnique>();
    unique->Name = stored.Name;
    unique->ObjectID = database_->NextObjectID();
    unique->IndexName = stored.Name;
    unique->IndexID = id;
    const TKivFieldDefs& fields = fieldManager_->FieldDefs();
    for (int32_t c = 0; c < stored.ColumnCount(); ++c) {
      const std::string& column = stored.Column(c).FieldName;
      unique->Columns.push_back(column);
      const TKivMetaObjectDef* field = fields.FindByName(column);
      // A column with no matching field gets -1 as its field ID.
      unique->ColumnFieldIDs.push_back(field != nullptr ? field->ObjectID : -1);
    }
    constraintManager_->ConstraintDefs().Add(std::move(unique));
  }
  CommitIndexPages(session);
  return id;
}

void TKivTableData::DropIndexByID(int32_t indexID, TKivSessionID session) {
  // Takes only indexMutex_; the write lock is the caller's, as in DropIndex and DropAllIndexes.
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  indexManager_->DropIndex(session, indexID);
  TKivConstraintDefs& constraints = constraintManager_->ConstraintDefs();
  // Walking backward keeps the indexes not yet visited unchanged when Delete(i) removes an entry.
  for (int32_t i = constraints.Count() - 1; i >= 0; --i) {
    const TKivConstraintDef& def = *constraints.GetConstraintDef(i);
    // Unique and primary constraints both name their index through TKivConstraintDefUnique, and
    // each one bound to the dropped index goes with it.
    if ((def.Kind() == ckUnique || def.Kind() == ckPrimary) &&
        static_cast<const TKivConstraintDefUnique&>(def).IndexID == indexID)
      constraints.Delete(i);
  }
}

void TKivTableData::RebuildIndexes(const TKivIndexDefs& defs, TKivSessionID session) {
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  // Every current index is dropped first, then each definition is added back under its own
  // ObjectID, unlike AddIndex, which draws a new one.
  indexManager_->DropAllIndexes(session);
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TKivIndexDef& def = *defs.GetIndexDef(i);
    indexManager_->AddIndex(session, *recordManager_, def, def.ObjectID);
  }
  CommitIndexPages(session);
}

void TKivTableData::DropIndex(int32_t indexID, TKivCursor& cursor) {
  TKivWriteLockGuard lock(lock_);
  if (!isTemporary_) KivDefinitionsChanged();
  database_->BeforeTableChange(*this, cursor.Session);
  DropIndexByID(indexID, cursor.SessionID());
  CommitIndexPages(cursor.SessionID());
}

void TKivTableData::DropAllIndexes(TKivCursor& cursor) {
  TKivWriteLockGuard lock(lock_);
  // Unlike DropIndex, no definitions-changed notice is sent here.
  database_->BeforeTableChange(*this, cursor.Session);
  // Entry 0 is taken each time, since DropIndexByID removes the index it drops from these
  // definitions.
  TKivIndexDefs& defs = indexManager_->IndexDefs();
  while (defs.Count() > 0) DropIndexByID(defs.Get(0)->ObjectID, cursor.SessionID());
  CommitIndexPages(cursor.SessionID());
}

// Takes the write lock itself, so callers must not already hold lock_ in a way that would block
// it.
void TKivTableData::EmptyIndex(int32_t indexID, TKivSessionID session) {
  TKivWriteLockGuard lock(lock_);
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  indexManager_->EmptyIndex(session, indexID);
}

void TKivTableData::EmptyIndexes(TKivSessionID session) {
  // Checked before locking, so a table without an index manager returns at once.
  if (indexManager_ == nullptr) return;
  TKivWriteLockGuard lock(lock_);
  std::lock_guard<std::recursive_mutex> guard(indexMutex_);
  indexManager_->EmptyIndexes(session);
}
