// Table data core: reading records, match lists, scans, counts, record
// numbers and the record-by-record delete-all.
#include "sql/KivConst.h"
#include "sql/KivExcept.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"

void TKivTableData::ReadRecord(TKivNavigationRequest& request) {
  if (request.IndexID >= 0 && request.Mode != nmCurrent) {
    ReadRecordByIndex(request);
    return;
  }
  recordManager_->ReadRecord(request);
}

TKivNavigationResult TKivTableData::GetRecord(TKivCursor& cursor, TKivNavigationMode mode) {
  // An empty table answers without the lock and without touching the cursor.
  if (GetPhysicalRecordCount() == 0) return nrEnd;
  TKivReadLockGuard guard(lock_);
  SetCurrentSession(cursor.SessionID());
  KIV_ASSERT(cursor.CurrentBuffer != nullptr);

  if (cursor.HasConditions()) {
    if (!cursor.MatchList().Active()) BuildMatchList(cursor);
    TKivRecordID id = cursor.RecordID();
    TKivNavigationResult result = MoveInMatchList(cursor, mode, id);
    if (result != nrFound) return result;
    TKivNavigationRequest request;
    request.SessionID = cursor.SessionID();
    request.Mode = nmCurrent;
    request.RecordID = id;
    request.Buffer = cursor.CurrentBuffer;
    recordManager_->ReadRecord(request);
    if (request.Result == nrFound) cursor.SetPosition(id, false, false);
    return request.Result;
  }

  TKivNavigationRequest request;
  request.SessionID = cursor.SessionID();
  request.Mode = mode;
  request.IndexID = cursor.IndexID();
  request.RecordID = cursor.RecordID();
  request.Buffer = cursor.CurrentBuffer;
  request.AtBeginning = cursor.AtBeginning();
  request.AtEnd = cursor.AtEnd();
  ReadRecord(request);
  cursor.SetPosition(request.RecordID, request.AtBeginning, request.AtEnd);
  return request.Result;
}

TKivNavigationResult TKivTableData::MoveInMatchList(TKivCursor& cursor, TKivNavigationMode mode,
                                                    TKivRecordID& recordID) {
  const TKivRecordBitmap& list = cursor.MatchList();
  if (!list.Active()) return nrError;
  if (list.Count() == 0) return nrEnd;
  if (cursor.AtBeginning()) {
    if (mode == nmNext) {
      recordID = list.Get(0);
      return nrFound;
    }
    return mode == nmPrior ? nrBeginning : nrError;
  }
  if (cursor.AtEnd()) {
    if (mode == nmPrior) {
      recordID = list.Get(list.Count() - 1);
      return nrFound;
    }
    return mode == nmNext ? nrEnd : nrError;
  }
  const int64_t at = list.IndexOf(cursor.RecordID());
  if (at < 0) return nrError;
  switch (mode) {
    case nmCurrent:
      recordID = list.Get(at);
      return nrFound;
    case nmNext:
      if (at + 1 >= list.Count()) return nrEnd;
      recordID = list.Get(at + 1);
      return nrFound;
    case nmPrior:
      if (at == 0) return nrBeginning;
      recordID = list.Get(at - 1);
      return nrFound;
  }
  return nrError;
}

bool TKivTableData::PassesCursorConditions(TKivCursor& cursor, const uint8_t* buffer) {
  const uint8_t* record = buffer != nullptr ? buffer : cursor.CurrentBuffer;
  const TKivRangeKey& start = cursor.RangeStart();
  if (start.Buffer) {
    const int cmp = CompareIndexKeys(cursor, start.Buffer.data(), start.FieldCount, record);
    if (cmp > 0 || (cmp == 0 && start.Exclusive)) return false;
  }
  const TKivRangeKey& end = cursor.RangeEnd();
  if (end.Buffer) {
    const int cmp = CompareIndexKeys(cursor, end.Buffer.data(), end.FieldCount, record);
    if (cmp < 0 || (cmp == 0 && end.Exclusive)) return false;
  }
  if (TKivRecordCondition* filter = cursor.FilterExpression();
      filter != nullptr && !filter->IsConstantTrue() && !filter->IsTrueFor(record))
    return false;
  if (TKivRecordCondition* condition = cursor.ConditionExpression();
      condition != nullptr && !condition->IsConstantTrue() && !condition->IsTrueFor(record))
    return false;
  if (cursor.FilterCallback() && !cursor.FilterCallback()(record)) return false;
  return true;
}

bool TKivTableData::SearchRecords(TKivCursor& cursor, TKivRecordBitmap* matchList,
                                  TKivRecordID* found) {
  TKivReadLockGuard guard(lock_);
  for (TKivRecordCondition* c : {cursor.FilterExpression(), cursor.ConditionExpression()})
    if (c != nullptr && c->CanNeverBeTrue()) return false;

  // A match list is always built from the beginning; a single search starts
  // at the cursor's position.
  TKivNavigationRequest request;
  request.SessionID = cursor.SessionID();
  request.IndexID = cursor.IndexID();
  request.Buffer = cursor.WorkBuffer();
  if (matchList != nullptr) {
    request.AtBeginning = true;
  } else {
    request.RecordID = cursor.RecordID();
    request.AtBeginning = cursor.AtBeginning();
    request.AtEnd = cursor.AtEnd();
  }
  for (;;) {
    request.Mode = nmNext;
    ReadRecord(request);
    if (request.Result != nrFound) return false;
    if (!PassesCursorConditions(cursor, request.Buffer)) continue;
    if (matchList == nullptr) {
      if (found != nullptr) *found = request.RecordID;
      return true;
    }
    matchList->Append(request.RecordID);
  }
}

void TKivTableData::BuildMatchList(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  TKivRecordBitmap& list = cursor.MatchList();
  list.Clear();
  const int64_t count = GetPhysicalRecordCount();
  list.TuneGrowth(count);
  if (count > 0) SearchRecords(cursor, &list, nullptr);
  list.SetActive(true);
}

int64_t TKivTableData::GetRecordCount(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  if (!cursor.HasConditions()) return GetPhysicalRecordCount();
  if (!cursor.MatchList().Active()) BuildMatchList(cursor);
  return cursor.MatchList().Count();
}

int64_t TKivTableData::GetRecNo(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  if (cursor.AtBeginning() || cursor.AtEnd() || GetRecordCount(cursor) == 0) return -1;
  if (cursor.HasConditions()) {
    const int64_t at = cursor.MatchList().IndexOf(cursor.RecordID());
    return at < 0 ? -1 : at + 1;
  }
  if (cursor.IndexID() >= 0) return IndexRecNoOf(cursor, cursor.RecordID(), nullptr);
  return GetPhysicalRecNo(cursor);
}

void TKivTableData::SetRecNo(TKivCursor& cursor, int64_t recNo) {
  TKivReadLockGuard guard(lock_);
  const int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  if (recNo > count) recNo = count;
  cursor.SetPosition(cursor.RecordID(), false, false);
  if (cursor.HasConditions()) {
    const TKivRecordBitmap& list = cursor.MatchList();
    if (recNo < 1 || recNo > list.Count())
      KivRaiseFmt(11326, KivMsg::kInvalidItemNumber, {recNo, list.Count()});
    cursor.SetRecordID(list.Get(recNo - 1));
  } else if (cursor.IndexID() >= 0) {
    cursor.SetRecordID(IndexRecordAt(cursor, recNo));
  } else {
    GoToRecordNo(cursor, recNo);
  }
}

void TKivTableData::DeleteAllRecords(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivRecordBitmap& list = cursor.MatchList();
  const bool useList = list.Active();
  const int64_t count = useList ? list.Count() : GetPhysicalRecordCount();
  TKivMemBlock scratch(static_cast<size_t>(RecordSize()));

  TKivNavigationRequest request;
  request.SessionID = cursor.SessionID();
  request.Buffer = scratch.data();
  request.AtBeginning = true;
  for (int64_t i = 1; i <= count; ++i) {
    if (useList) {
      request.RecordID = list.Get(i - 1);
      request.AtBeginning = request.AtEnd = false;
      request.Mode = nmCurrent;
    } else {
      // Each delete leaves the position on the deleted slot: "next" reaches
      // the following record.
      request.Mode = nmNext;
    }
    recordManager_->ReadRecord(request);
    if (request.Result != nrFound)
      KivRaiseFmt(11466, KivMsg::kCannotLoadRecord,
                  {request.RecordID.PageNo, static_cast<int>(request.RecordID.ItemNo), tableName_});
    if (HasIndexes()) DeleteIndexKeysOf(cursor, request.RecordID, scratch.data());
    recordManager_->DeleteRecord(request.RecordID, cursor.SessionID());
  }
  // The listed records are gone; the next read rebuilds the list.
  if (useList) list.Clear();
}
