// Changing the fields of an in-memory table in place: every record is
// rewritten to the new layout.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivMemEngine.h"

// Rebuilds every record into a new record manager laid out by `fields`. Each entry of `sources`
// names the old field that feeds the new field at that position, or is negative for a field filled
// only from defaults. Constraints on dropped fields are removed, each name in `notNull` gains a
// NOT NULL constraint, and indexes are rebuilt.
void TKivMemoryTableData::AlterFields(TKivCursor& cursor, const TKivFieldDefs& fields,
                                      const std::vector<int32_t>& sources,
                                      const std::vector<std::string>& notNull) {
  KivDefinitionsChanged();
  // Attached cursors hold buffers of the old record size.
  if (AttachedCursorCount() > 0)
    KivRaiseFmt(31230, KivMsg::kCannotAlterOpenTable, {TableName()});
  TKivWriteLockGuard guard(lock_);
  database_->BeforeTableChange(*this, cursor.Session);
  // One source entry per new field, checked before any definition is changed.
  KIV_ASSERT(static_cast<int32_t>(sources.size()) == fields.Count());
  TKivMemoryRecordManager& old = RequireRecordManager(10009);

  TKivFieldDefs oldFields;
  oldFields.Assign(fieldManager_->FieldDefs());
  TKivConstraintDefs oldConstraints;
  oldConstraints.Assign(constraintManager_->ConstraintDefs());
  TKivIndexDefs indexes;
  indexes.Assign(indexManager_->IndexDefs());
  TKivFieldDefs newFields;
  newFields.Assign(fields);
  // An ObjectID of 0 marks a field new to the table, which gets a fresh ID here.
  for (int32_t i = 0; i < newFields.Count(); ++i)
    if (newFields.Get(i)->ObjectID == 0) newFields.Get(i)->ObjectID = database_->NextObjectID();

  const TKivSessionID session = cursor.SessionID();
  std::unique_ptr<TKivBaseRecordManager> previous;
  try {
    // The new layout is assigned before the fresh record manager is built, so RecordSize() and the
    // offsets in `laid` follow it.
    fieldManager_->AssignFieldDefs(newFields);
    const TKivFieldDefs& laid = fieldManager_->FieldDefs();
    auto fresh = std::make_unique<TKivMemoryRecordManager>(this, RecordSize(), allocBy_);
    fresh->ContinueItemNumbersOf(old);
    TKivMemBlock buffer(static_cast<size_t>(RecordSize()));
    old.ForEachRecord([&](const uint8_t* record) {
      std::memset(buffer.data(), 0, static_cast<size_t>(RecordSize()));
      // Every field starts null and then takes its default.
      for (int32_t i = 0; i < laid.Count(); ++i) SetNullFlag(true, i, buffer.data());
      fieldManager_->ApplyDefaults(cursor.Session, buffer.data(), false);
      for (int32_t i = 0; i < laid.Count(); ++i) {
        const int32_t from = sources[static_cast<size_t>(i)];
        if (from < 0) continue;
        // A mapped field is made null again, so a null source stays null instead of keeping the
        // default.
        SetNullFlag(true, i, buffer.data());
        if (IsNullFlagSet(from, record)) continue;
        const TKivFieldDef& to = *laid.GetFieldDef(i);
        const TKivFieldDef& source = *oldFields.GetFieldDef(from);
        // Copies the smaller of the two sizes: a 4-byte source into an 8-byte field fills only its
        // first 4 bytes.
        std::memcpy(buffer.data() + to.Offset(), record + source.Offset(),
                    static_cast<size_t>(std::min(to.DataSize(), source.DataSize())));
        SetNullFlag(false, i, buffer.data());
      }
      TKivRecordID id;
      if (!fresh->InsertRecord(buffer.data(), id, session))
        KivRaiseFmt(31232, KivMsg::kErrorAddingRecord, {TableName(), "-1", "0"});
    });
    // Swapped only after every record was copied; from here on, a failure must put `previous`
    // back.
    previous = std::move(recordManager_);
    ResetRecordManager(std::move(fresh));

    TKivConstraintDefs& constraints = constraintManager_->ConstraintDefs();
    // Walks backwards so that Delete(i) does not shift entries still to be visited.
    for (int32_t i = constraints.Count() - 1; i >= 0; --i) {
      const TKivConstraintDef& def = *constraints.GetConstraintDef(i);
      int32_t fieldID = -1;
      if (def.Kind() == ckNotNull)
        fieldID = static_cast<const TKivConstraintDefNotNull&>(def).FieldID;
      else if (def.Kind() == ckCheck)
        fieldID = static_cast<const TKivConstraintDefCheck&>(def).FieldID;
      // A field ID missing from the new layout means the field was dropped.
      if (fieldID >= 0 && laid.IndexOfObjectID(fieldID) < 0) constraints.Delete(i);
    }
    for (const std::string& name : notNull) {
      const TKivMetaObjectDef* field = laid.FindByName(name);
      KIV_ASSERT(field != nullptr);
      auto constraint = std::make_unique<TKivConstraintDefNotNull>();
      constraint->FieldName = name;
      constraint->FieldID = field->ObjectID;
      constraint->ObjectID = database_->NextObjectID();
      constraint->Name = "$C_NotNull$" + TableName() + "$" + name;
      constraints.Add(std::move(constraint));
    }
    RebuildIndexes(indexes, session);
  } catch (...) {
    fieldManager_->AssignFieldDefs(oldFields);
    constraintManager_->AssignConstraintDefs(oldConstraints);
    // Before the swap the old records are still in place, so only a completed swap needs undoing
    // and the indexes rebuilt over the old records.
    if (previous != nullptr) {
      ResetRecordManager(std::move(previous));
      RebuildIndexes(indexes, session);
    }
    throw;
  }
}
