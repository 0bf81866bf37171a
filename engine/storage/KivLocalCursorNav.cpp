// Cursors: reading, record numbers, posting, deleting, auto-increment
// values and table locks.
#include <cstring>
#include <optional>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivLocalEngine.h"

// Writes 0xFF over the firstFieldOffset_ bytes in front of the first field, which sets every null
// flag. Only a cursor whose own Temporary option is off, preparing an insert, then lets the table
// fill the buffer further. An edit, or any temporary cursor, gets the flags alone.
void TKivLocalCursor::InitRecord(uint8_t* buffer, bool forInsert) {
  std::memset(buffer, 0xFF, static_cast<size_t>(firstFieldOffset_));
  if (!Temporary && forInsert) RequireTable().InitRecord(*this, buffer, true);
}

bool TKivLocalCursor::IsTemporaryTable() const {
  return RequireTable().IsTemporary();
}

bool TKivLocalCursor::IsInMemoryTable() const {
  return RequireTable().IsInMemory();
}

bool TKivLocalCursor::IsRecordValid() {
  return RequireTable().IsRecordValid(*this);
}

int64_t TKivLocalCursor::GetRecordCount() {
  return RequireTable().GetRecordCount(*this);
}

TKivNavigationResult TKivLocalCursor::GetRecord(TKivNavigationMode mode) {
  return RequireTable().GetRecord(*this, mode);
}

void TKivLocalCursor::SetRecNo(int64_t recNo) {
  RequireTable().SetRecNo(*this, recNo);
}

int64_t TKivLocalCursor::GetRecNo() {
  return RequireTable().GetRecNo(*this);
}

// The result code is reset first so that it always reflects this call. A temporary table is
// refused with crcEditRefused and never reaches the table data.
void TKivLocalCursor::BeginEdit() {
  LastResultCode = crcSuccess;
  if (IsTemporaryTable()) {
    LastResultCode = crcEditRefused;
    return;
  }
  RequireTable().BeginEdit(*this);
}

void TKivLocalCursor::CancelEdit(bool wasInserting) {
  LastResultCode = crcSuccess;
  if (IsTemporaryTable()) {
    LastResultCode = crcCancelRefused;
    return;
  }
  RequireTable().CancelEdit(*this, wasInserting);
}

// The result goes to LastResultCode and LastErrorText, not to an exception. Only a missing
// CurrentBuffer raises (11646).
void TKivLocalCursor::PostRecord(bool isInsert) {
  TKivTableData& table = RequireTable();
  if (CurrentBuffer == nullptr) KivRaiseFmt(11646, KivMsg::kNoRecordBuffer, {TableName});
  // The constraint checks and the change they allow happen under one write
  // hold: another session cannot store the same key between them. Without
  // constraints there is nothing to check, and the change locks by itself.
  const TKivBaseConstraintManager* constraints = table.ConstraintManager();
  // Being engaged, the optional hold stays until the function returns. It covers CheckConstraints
  // and the insert or update alike, on every return path.
  std::optional<TKivWriteLockGuard> hold;
  if (constraints != nullptr && !constraints->NoConstraints()) hold.emplace(table.TableLock());
  LastErrorText.clear();
  uint8_t* bookmark = CurrentBuffer + bookmarkOffset_;
  // An insert uses the cursor's current recordID_. An update takes the ID saved in the buffer's
  // bookmark area at offset R, right after the record.
  const TKivRecordID id = isInsert ? recordID_ : LoadRecordID(bookmark);
  try {
    table.CheckConstraints(*this, Session, id, isInsert, OldBuffer, CurrentBuffer);
  } catch (const std::exception& e) {
    // The constraint failure returns before anything is written. The record and the cursor
    // position stay as they were.
    LastResultCode = crcConstraintFailed;
    LastErrorText = KivCauseText(e);
    return;
  }
  if (isInsert) {
    const bool ok = table.InsertRecord(*this);
    LastResultCode = ok ? crcSuccess : crcInsertFailed;
    // The message carries the table name and "-1"/"0" for the InMemory and Temporary options. If
    // formatting yields nothing, the raw message text is used.
    if (!ok)
      LastErrorText = KivFormat(KivMsg::kErrorAddingRecord,
                                {TableName, InMemory ? "-1" : "0", Temporary ? "-1" : "0"})
                          .value_or(std::string(KivMsg::kErrorAddingRecord));
    // The ID is stored and the status byte set to 3 whether the insert succeeded or not.
    StoreRecordID(bookmark, recordID_);
    bookmark[kRecordIDSize] = 3;
    return;
  }
  // Moves to the edited record's ID and clears the at-beginning and at-end flags. UpdateRecord
  // then works on that record, not on wherever the cursor last stood.
  SetPosition(id, false, false);
  LastResultCode = crcSuccess;
  try {
    if (!table.UpdateRecord(*this)) {
      LastResultCode = crcUpdateFailed;
      LastErrorText = std::string(KivMsg::kErrorUpdatingRecord);
    }
  } catch (const std::exception& e) {
    LastResultCode = crcUpdateFailed;
    LastErrorText = std::string(KivMsg::kErrorUpdatingRecord) + KivCauseText(e);
  }
}

void TKivLocalCursor::DeleteRecord() {
  TKivTableData& table = RequireTable();
  LastErrorText.clear();
  if (table.IsTemporary()) {
    LastResultCode = crcDeleteRefused;
    return;
  }
  if (CurrentBuffer == nullptr) KivRaiseFmt(11646, KivMsg::kNoRecordBuffer, {TableName});
  // Like an update, the record to delete is the one whose ID is saved in CurrentBuffer's bookmark
  // area, not the cursor's current position.
  SetPosition(LoadRecordID(CurrentBuffer + bookmarkOffset_), false, false);
  LastResultCode = crcSuccess;
  try {
    if (!table.DeleteRecord(*this)) LastResultCode = crcDeleteFailed;
  } catch (const std::exception& e) {
    LastResultCode = crcDeleteFailed;
    LastErrorText = KivCauseText(e);
  }
}

void TKivLocalCursor::DeleteAllRecords() {
  RequireTable().DeleteAllRecords(*this);
}

bool TKivLocalCursor::Locate(TKivRecordCondition& condition) {
  TKivTableData& table = RequireTable();
  if (CurrentBuffer == nullptr) KivRaiseFmt(11646, KivMsg::kNoRecordBuffer, {TableName});
  TKivReadLockGuard guard(table.TableLock());
  // The search runs from the beginning; a miss or a failure puts the
  // position back.
  const TKivCursorBookmark saved = GetBookmark();
  // Declared after the read guard, so it is destroyed first. The position is put back while the
  // read lock is still held, on a false return and on an exception alike.
  struct TRestore {
    TKivCursor& cursor;
    const TKivCursorBookmark& saved;
    bool keep = false;
    ~TRestore() {
      if (!keep) cursor.GotoBookmark(saved);
    }
  } restore{*this, saved};
  SetToBeginning();
  TKivRecordID found;
  if (!table.SearchRecords(*this, &condition, nullptr, &found)) return false;
  TKivNavigationRequest request;
  request.SessionID = SessionID();
  request.Mode = nmCurrent;
  request.RecordID = found;
  request.Buffer = CurrentBuffer;
  // The search released the table lock; another session may write now.
  table.ReadRecordLocked(request);
  // Any result other than nrFound counts as a miss, and the restorer moves the cursor back to the
  // saved bookmark.
  if (request.Result != nrFound) return false;
  SetPosition(found, false, false);
  restore.keep = true;
  return true;
}

bool TKivLocalCursor::FindKey(TKivScanConditionKind kind) {
  return RequireTable().FindKey(*this, kind);
}

int64_t TKivLocalCursor::GetLastAutoincValue(int32_t fieldNo) {
  return RequireTable().GetLastAutoincValue(fieldNo, Session);
}

void TKivLocalCursor::SetAutoincValue(int32_t fieldNo, int64_t value) {
  RequireTable().SetAutoincValue(fieldNo, *this, value);
}

void TKivLocalCursor::BeginTableRead() {
  RequireTable().BeginTableRead(SessionID());
}

void TKivLocalCursor::EndTableRead() {
  RequireTable().EndTableRead(SessionID());
}

void TKivLocalCursor::LockTable(TKivTableLockMode mode, int32_t nativeError) {
  // Inside a transaction, no lock is taken or released and CanLockTable answers true. A cursor
  // without a session always goes to the table data.
  if (Session != nullptr && Session->InTransaction()) return;
  if (!RequireTable().LockTable(mode, SessionID()))
    KivRaiseFmt(nativeError, KivMsg::kCannotLockTable, {TableLockModeName(mode), TableName});
}

void TKivLocalCursor::UnlockTable(TKivTableLockMode mode, int32_t nativeError) {
  if (Session != nullptr && Session->InTransaction()) return;
  if (!RequireTable().UnlockTable(mode, SessionID()))
    KivRaiseFmt(nativeError, KivMsg::kCannotUnlockTable, {TableLockModeName(mode), TableName});
}

bool TKivLocalCursor::CanLockTable(TKivTableLockMode mode) {
  if (Session != nullptr && Session->InTransaction()) return true;
  return RequireTable().CanLockTable(mode, SessionID());
}
