// Table data core: reading records, match lists, scans (stepping through
// the records, or reading one index range), counts, record numbers and the
// record-by-record delete-all.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBTree.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"

void TKivTableData::ReadRecord(TKivNavigationRequest& request) {
  if (request.IndexID >= 0 && request.Mode != nmCurrent) {
    ReadRecordByIndex(request);
    return;
  }
  recordManager_->ReadRecord(request);
}

void TKivTableData::ReadRecordLocked(TKivNavigationRequest& request) {
  TKivReadLockGuard guard(lock_);
  ReadRecord(request);
}

TKivNavigationResult TKivTableData::GetRecord(TKivCursor& cursor, TKivNavigationMode mode) {
  // The count is read under the lock too: a rollback in another session
  // replaces the record storage under the write lock and frees the old one.
  TKivReadLockGuard guard(lock_);
  // An empty table answers without touching the cursor.
  if (GetPhysicalRecordCount() == 0) return nrEnd;
  SetCurrentSession(cursor.SessionID());
  if (cursor.CurrentBuffer == nullptr)
    KivRaiseFmt(11646, KivMsg::kNoRecordBuffer, {cursor.TableName});

  if (cursor.HasConditions()) {
    if (!cursor.MatchList().Active()) BuildMatchList(cursor);
    // The list was built at some earlier moment; since then other cursors
    // may have changed a listed record so that the conditions reject it, or
    // deleted it and given its slot to a new record. Such entries are
    // stepped over (a "current" read of one finds nothing), so the cursor
    // shows only records that pass its conditions now. Without a write
    // since the list was built, every listed record still passes.
    const bool recheck = cursor.MatchList().BuiltAt() != lock_.WriteHoldsEnded();
    for (;;) {
      TKivRecordID id = cursor.RecordID();
      TKivNavigationResult result = MoveInMatchList(cursor, mode, id);
      if (result != nrFound) return result;
      TKivNavigationRequest request;
      request.SessionID = cursor.SessionID();
      request.Mode = nmCurrent;
      request.RecordID = id;
      request.Buffer = cursor.CurrentBuffer;
      recordManager_->ReadRecord(request);
      const bool same = request.Result == nrFound && request.RecordID == id;
      if (same && (!recheck || PassesCursorConditions(cursor))) {
        cursor.SetPosition(id, false, false);
        return nrFound;
      }
      if (mode == nmCurrent) return same ? nrError : request.Result;
      cursor.SetPosition(id, false, false);
    }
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

namespace {

// Whether a record passes one end of a key range, given the comparison of
// the range key with the record's key.
bool PassesRangeStart(int keyVsRecord, bool exclusive) {
  return keyVsRecord < 0 || (keyVsRecord == 0 && !exclusive);
}
bool PassesRangeEnd(int keyVsRecord, bool exclusive) {
  return keyVsRecord > 0 || (keyVsRecord == 0 && !exclusive);
}

// Whether an entry whose key compares so with a condition's key satisfies
// the condition, in index order.
bool Satisfies(TKivScanConditionKind kind, int recordVsKey) {
  switch (kind) {
    case sckEqual:
      return recordVsKey == 0;
    case sckBeforeKey:
      return recordVsKey < 0;
    case sckAfterKey:
      return recordVsKey > 0;
    case sckBeforeOrAt:
      return recordVsKey <= 0;
    case sckAtOrAfter:
      return recordVsKey >= 0;
    default:
      return true;
  }
}

bool IsKeyKind(TKivScanConditionKind kind) {
  return kind >= sckEqual && kind <= sckAtOrAfter;
}

// Gives the conditions that handed key conditions to a scan their
// comparisons back when the scan ends, on every exit path. Declared after
// the arrays it names, so they still exist while the conditions restore.
class TScanConditionsLease {
 public:
  TScanConditionsLease() = default;
  ~TScanConditionsLease() {
    for (size_t i = count_; i-- > 0;) taken_[i]->RestoreScanConditions();
  }
  TScanConditionsLease(const TScanConditionsLease&) = delete;
  TScanConditionsLease& operator=(const TScanConditionsLease&) = delete;

  // The condition is recorded before it is asked, so a condition that
  // fails half-way through handing over is restored as well.
  void Take(TKivRecordCondition& condition, const TKivIndexDefs& indexes,
            const TKivFieldDefs& fields, TKivScanSearchConditionArray& out) {
    KIV_ASSERT(count_ < taken_.size());
    taken_[count_++] = &condition;
    condition.TakeScanConditions(indexes, fields, out);
  }

 private:
  std::array<TKivRecordCondition*, 3> taken_{};
  size_t count_ = 0;
};

}  // namespace

// What one scan knows about its key conditions: the ones the conditions
// handed over (each in its own array, which nothing else appends to while
// the condition may point into it), the cursor's range and the not-NULL
// bounds made here, and the index range chosen to read.
struct TKivTableData::TScanPlan {
  enum TSource : uint8_t {
    sExpression,  // handed over by a condition (its SqlNulls says how NULL compares)
    sRangeStart,  // the cursor's key range: compared in index order
    sRangeEnd,
    sNotNull,  // made here: implied by the SQL-rule expression terms of its index
  };
  struct TTerm {
    const TKivScanSearchCondition* Condition = nullptr;  // in Taken or Own
    TKivIndex* Index = nullptr;                          // not owned; open until the index changes
    TSource Source = sExpression;
    bool Served = false;              // the chosen range guarantees the comparison
    std::vector<int32_t> NullFields;  // SQL rules: fields of the compared columns
  };

  std::array<TKivScanSearchConditionArray, 3> Taken;  // filter, condition expression, argument
  TKivScanSearchConditionArray Own;
  std::vector<TTerm> Terms;
  bool NeverTrue = false;      // an SQL-rule expression term compares with a NULL key
  TKivIndex* Index = nullptr;  // the index whose range is read; null: step through records
  const TKivScanSearchCondition* Lower = nullptr;  // in index order; null: from the first entry
  const TKivScanSearchCondition* Upper = nullptr;  // null: to the last entry
  bool RangeStartServed = false;
  bool RangeEndServed = false;
};

bool TKivTableData::PassesCursorConditions(TKivCursor& cursor, const uint8_t* buffer) {
  const uint8_t* record = buffer != nullptr ? buffer : cursor.CurrentBuffer;
  const TKivRangeKey& start = cursor.RangeStart();
  if (start.Buffer &&
      !PassesRangeStart(CompareIndexKeys(cursor, start.Buffer.data(), start.FieldCount, record),
                        start.Exclusive))
    return false;
  const TKivRangeKey& end = cursor.RangeEnd();
  if (end.Buffer &&
      !PassesRangeEnd(CompareIndexKeys(cursor, end.Buffer.data(), end.FieldCount, record),
                      end.Exclusive))
    return false;
  if (TKivRecordCondition* filter = cursor.FilterExpression();
      filter != nullptr && !filter->IsConstantTrue() && !filter->IsTrueFor(record))
    return false;
  if (TKivRecordCondition* condition = cursor.ConditionExpression();
      condition != nullptr && !condition->IsConstantTrue() && !condition->IsTrueFor(record))
    return false;
  if (cursor.FilterCallback() && !cursor.FilterCallback()(record)) return false;
  return true;
}

bool TKivTableData::PassesScanConditions(TKivCursor& cursor, TKivRecordCondition* condition,
                                         const TScanPlan& plan, const uint8_t* record) {
  const TKivRangeKey& start = cursor.RangeStart();
  if (start.Buffer && !plan.RangeStartServed &&
      !PassesRangeStart(CompareIndexKeys(cursor, start.Buffer.data(), start.FieldCount, record),
                        start.Exclusive))
    return false;
  const TKivRangeKey& end = cursor.RangeEnd();
  if (end.Buffer && !plan.RangeEndServed &&
      !PassesRangeEnd(CompareIndexKeys(cursor, end.Buffer.data(), end.FieldCount, record),
                      end.Exclusive))
    return false;
  // The comparisons the conditions handed over, unless the range read
  // guarantees them; the NULL test of SQL rules stays, as index order puts
  // NULL keys inside ranges that such a comparison excludes.
  for (const TScanPlan::TTerm& term : plan.Terms) {
    if (term.Source != TScanPlan::sExpression) continue;
    for (int32_t field : term.NullFields)
      if (IsNullFlagSet(field, record)) return false;
    if (term.Served) continue;
    const TKivScanSearchCondition& key = *term.Condition;
    const int cmp =
        term.Index->CompareRecordKeys(record, key.KeyBuffer.data(), key.KeyColumnCount);
    if (!Satisfies(key.Kind, cmp)) return false;
  }
  for (TKivRecordCondition* c :
       {cursor.FilterExpression(), cursor.ConditionExpression(), condition})
    if (c != nullptr && !c->IsConstantTrue() && !c->IsTrueFor(record)) return false;
  if (cursor.FilterCallback() && !cursor.FilterCallback()(record)) return false;
  return true;
}

void TKivTableData::PlanIndexScan(TKivCursor& cursor, bool chooseRange, TScanPlan& plan) {
  const TKivFieldDefs& fields = fieldManager_->FieldDefs();
  const TKivIndexDefs& indexes = indexManager_->IndexDefs();
  const size_t recordSize = static_cast<size_t>(RecordSize());

  // Expression terms, and the indexes of those under SQL NULL rules (for
  // the not-NULL bounds).
  std::vector<int32_t> sqlNullIndexes;
  for (TKivScanSearchConditionArray& taken : plan.Taken) {
    for (int32_t i = 0; i < taken.Count(); ++i) {
      const TKivScanSearchCondition& key = taken.Get(i);
      if (!IsKeyKind(key.Kind)) continue;  // the condition evaluates it itself
      KIV_ASSERT(key.KeyBuffer);
      TScanPlan::TTerm term;
      term.Condition = &key;
      term.Index = indexManager_->GetIndex(key.IndexID);
      plan.Terms.push_back(std::move(term));
      if (!key.SqlNulls) continue;
      TScanPlan::TTerm& added = plan.Terms.back();
      const TKivIndexDef& def = added.Index->IndexDef();
      const int32_t columns = key.KeyColumnCount > 0 && key.KeyColumnCount < def.ColumnCount()
                                  ? key.KeyColumnCount
                                  : def.ColumnCount();
      for (int32_t c = 0; c < columns; ++c) {
        // Opening the index object found every column's field.
        const int32_t fieldNo = fields.IndexOfName(def.Column(c).FieldName);
        KIV_ASSERT(fieldNo >= 0);
        added.NullFields.push_back(fieldNo);
        if (!key.KeyBuffer || IsNullFlagSet(fieldNo, key.KeyBuffer.data())) plan.NeverTrue = true;
      }
      if (std::find(sqlNullIndexes.begin(), sqlNullIndexes.end(), key.IndexID) ==
          sqlNullIndexes.end())
        sqlNullIndexes.push_back(key.IndexID);
    }
  }
  if (plan.NeverTrue) return;

  // The cursor's key range, as bounds in its index's order.
  const int32_t cursorIndex = cursor.IndexID();
  std::vector<TScanPlan::TSource> ownSources;
  auto addOwn = [&](TKivScanConditionKind kind, const uint8_t* source, int32_t columns,
                    int32_t indexID, TScanPlan::TSource what) {
    TKivScanSearchCondition key;
    key.Kind = kind;
    key.KeyBuffer = TKivMemBlock(recordSize, true);
    if (source != nullptr) std::memcpy(key.KeyBuffer.data(), source, recordSize);
    key.KeyColumnCount = columns;
    key.IndexID = indexID;
    plan.Own.Add(std::move(key));
    ownSources.push_back(what);
  };
  if (cursorIndex >= 0) {
    const TKivRangeKey& start = cursor.RangeStart();
    if (start.Buffer)
      addOwn(start.Exclusive ? sckAfterKey : sckAtOrAfter, start.Buffer.data(), start.FieldCount,
             cursorIndex, TScanPlan::sRangeStart);
    const TKivRangeKey& end = cursor.RangeEnd();
    if (end.Buffer)
      addOwn(end.Exclusive ? sckBeforeKey : sckBeforeOrAt, end.Buffer.data(), end.FieldCount,
             cursorIndex, TScanPlan::sRangeEnd);
  }
  // A comparison under SQL rules holds for no NULL key, yet index order
  // places NULL keys first (last on a descending column): a bound past them
  // keeps a range read from reading them.
  for (int32_t indexID : sqlNullIndexes) {
    const TKivIndexDef& def = *static_cast<const TKivIndexDef*>(indexes.FindByObjectID(indexID));
    const bool descending = def.Column(0).Descending;
    addOwn(descending ? sckBeforeKey : sckAfterKey, nullptr, 1, indexID, TScanPlan::sNotNull);
    SetNullFlag(true, fields.IndexOfName(def.Column(0).FieldName),
                plan.Own.Get(plan.Own.Count() - 1).KeyBuffer.data());
  }
  for (int32_t i = 0; i < plan.Own.Count(); ++i) {
    TScanPlan::TTerm term;
    term.Condition = &plan.Own.Get(i);
    term.Index = indexManager_->GetIndex(term.Condition->IndexID);
    term.Source = ownSources[static_cast<size_t>(i)];
    plan.Terms.push_back(std::move(term));
  }
  if (!chooseRange) return;

  // The bounds (one from below, one from above, in index order) with the
  // smallest estimated range; with the cursor in index order only its own
  // index keeps the order. Equal estimates: the pair with more bounds, then
  // the first found.
  const int64_t recordCount = GetPhysicalRecordCount();
  int64_t best = -1;
  int bestBounds = 0;
  for (int32_t d = 0; d < indexes.Count(); ++d) {
    const int32_t indexID = indexes.Get(d)->ObjectID;
    if (cursorIndex >= 0 && indexID != cursorIndex) continue;
    std::vector<const TScanPlan::TTerm*> lowers{nullptr};
    std::vector<const TScanPlan::TTerm*> uppers{nullptr};
    TKivIndex* index = nullptr;
    for (const TScanPlan::TTerm& term : plan.Terms) {
      if (term.Condition->IndexID != indexID) continue;
      index = term.Index;
      const int side = index->GetConditionSide(*term.Condition);
      if (side < 0 || term.Condition->Kind == sckEqual) lowers.push_back(&term);
      if (side > 0 || term.Condition->Kind == sckEqual) uppers.push_back(&term);
    }
    if (index == nullptr) continue;
    for (const TScanPlan::TTerm* lower : lowers) {
      for (const TScanPlan::TTerm* upper : uppers) {
        if (lower == nullptr && upper == nullptr) continue;
        // An equality bounds from both sides: alone on one side it would
        // be estimated as its own range but read as a half-open one.
        const bool lowerEqual = lower != nullptr && lower->Condition->Kind == sckEqual;
        const bool upperEqual = upper != nullptr && upper->Condition->Kind == sckEqual;
        if ((lowerEqual && upper == nullptr) || (upperEqual && lower == nullptr)) continue;
        const TKivScanSearchCondition* a = lower != nullptr ? lower->Condition : nullptr;
        const TKivScanSearchCondition* b = upper != nullptr ? upper->Condition : nullptr;
        const int64_t estimate = index->EstimateRangeCount(cursor.SessionID(), a, b, recordCount);
        const int bounds = (a != nullptr) + (b != nullptr);
        if (best >= 0 && (estimate > best || (estimate == best && bounds <= bestBounds))) continue;
        best = estimate;
        bestBounds = bounds;
        plan.Index = index;
        plan.Lower = a;
        plan.Upper = b;
      }
    }
  }
  if (plan.Index == nullptr) return;
  for (TScanPlan::TTerm& term : plan.Terms) {
    term.Served = term.Condition == plan.Lower || term.Condition == plan.Upper;
    if (!term.Served) continue;
    if (term.Source == TScanPlan::sRangeStart) plan.RangeStartServed = true;
    if (term.Source == TScanPlan::sRangeEnd) plan.RangeEndServed = true;
  }
}

bool TKivTableData::ScanIndexRange(TKivCursor& cursor, TKivRecordCondition* condition,
                                   const TScanPlan& plan, TKivRecordBitmap* matchList,
                                   TKivRecordID* found) {
  const TKivSessionID session = cursor.SessionID();
  // Read in the cursor's order when it is the index's; otherwise collected
  // and put into physical order afterwards.
  const bool inCursorOrder = cursor.IndexID() >= 0;
  std::vector<TKivRecordID> collected;
  std::unique_ptr<TKivScanPosition> position = plan.Index->CreateScanPosition();
  TKivNavigationRequest request;
  request.SessionID = session;
  request.Mode = nmCurrent;
  request.Buffer = cursor.WorkBuffer();
  for (bool restart = true;; restart = false) {
    TKivRecordID id;
    const bool more = plan.Index->FindNextInRange(session, restart, position.get(), id,
                                                  plan.Lower, plan.Upper, true);
    if (!more) break;
    request.RecordID = id;
    recordManager_->ReadRecord(request);
    // An entry whose record is gone is no match (a full scan would not see it).
    if (request.Result != nrFound || !PassesScanConditions(cursor, condition, plan, request.Buffer))
      continue;
    if (!inCursorOrder) {
      collected.push_back(id);
    } else if (matchList != nullptr) {
      matchList->Append(id);
    } else {
      if (found != nullptr) *found = id;
      return true;
    }
  }
  if (inCursorOrder) return false;
  std::sort(collected.begin(), collected.end(),
            [this](TKivRecordID a, TKivRecordID b) { return CompareRecordIDs(a, b) < 0; });
  if (matchList == nullptr) {
    if (collected.empty()) return false;
    if (found != nullptr) *found = collected.front();
    return true;
  }
  for (TKivRecordID id : collected) matchList->Append(id);
  return false;
}

bool TKivTableData::StepScan(TKivCursor& cursor, TKivRecordCondition* condition,
                             const TScanPlan& plan, TKivRecordBitmap* matchList,
                             TKivRecordID* found) {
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
  // In physical order the storage may pass over records that the
  // conditions' field bounds exclude (each remaining record is still
  // checked in full below, so the result is the same).
  TKivFieldBounds bounds;
  if (request.IndexID < 0) {
    const TKivFieldDefs& fields = fieldManager_->FieldDefs();
    for (TKivRecordCondition* c :
         {cursor.FilterExpression(), cursor.ConditionExpression(), condition})
      if (c != nullptr && !c->IsConstantTrue()) c->AddFieldBounds(fields, bounds);
  }
  for (;;) {
    request.Mode = nmNext;
    if (bounds.empty()) {
      ReadRecord(request);
    } else {
      recordManager_->ReadNextWithin(request, bounds);
    }
    if (request.Result != nrFound) return false;
    if (!PassesScanConditions(cursor, condition, plan, request.Buffer)) continue;
    if (matchList == nullptr) {
      if (found != nullptr) *found = request.RecordID;
      return true;
    }
    matchList->Append(request.RecordID);
  }
}

bool TKivTableData::SearchRecords(TKivCursor& cursor, TKivRecordCondition* condition,
                                  TKivRecordBitmap* matchList, TKivRecordID* found) {
  TKivReadLockGuard guard(lock_);
  TKivRecordCondition* const conditions[] = {cursor.FilterExpression(),
                                             cursor.ConditionExpression(), condition};
  for (TKivRecordCondition* c : conditions)
    if (c != nullptr && c->CanNeverBeTrue()) return false;

  TScanPlan plan;
  TScanConditionsLease lease;  // after plan: restores while the arrays exist
  if (HasIndexes()) {
    const TKivIndexDefs& indexes = indexManager_->IndexDefs();
    const TKivFieldDefs& fields = fieldManager_->FieldDefs();
    for (size_t i = 0; i < std::size(conditions); ++i)
      if (conditions[i] != nullptr && !conditions[i]->IsConstantTrue())
        lease.Take(*conditions[i], indexes, fields, plan.Taken[i]);
    // A range read starts at the beginning of the cursor's order; a search
    // from a position steps from there.
    const bool fromBeginning = matchList != nullptr || cursor.AtBeginning();
    PlanIndexScan(cursor, fromBeginning, plan);
    if (plan.NeverTrue) return false;
  }
  if (plan.Index != nullptr) return ScanIndexRange(cursor, condition, plan, matchList, found);
  return StepScan(cursor, condition, plan, matchList, found);
}

void TKivTableData::BuildMatchList(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  TKivRecordBitmap& list = cursor.MatchList();
  list.Clear();
  const int64_t count = GetPhysicalRecordCount();
  list.TuneGrowth(count);
  if (count > 0) SearchRecords(cursor, nullptr, &list, nullptr);
  list.SetActive(true);
  list.SetBuiltAt(lock_.WriteHoldsEnded());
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
      KivRaiseFmt(
          11466, KivMsg::kCannotLoadRecord,
          {request.RecordID.PageNo, static_cast<int>(request.RecordID.ItemNo), TableName()});
    if (cursor.StatementUndo != nullptr && SupportsStatementUndo())
      cursor.StatementUndo->NoteImage(TKivStatementUndo::ukDeleted, request.RecordID,
                                      scratch.data(), static_cast<size_t>(RecordSize()),
                                      KeepForUndo(*cursor.StatementUndo, request.RecordID));
    if (HasIndexes()) DeleteIndexKeysOf(cursor, request.RecordID, scratch.data());
    recordManager_->DeleteRecord(request.RecordID, cursor.SessionID());
  }
  // The listed records are gone; the next read rebuilds the list.
  if (useList) list.Clear();
}
