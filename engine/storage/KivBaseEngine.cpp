// Table data core: creation, metadata, attached cursors, constraints and
// record initialisation. Reading and counting are in KivBaseEngineScan.cpp.
#include "storage/KivBaseEngine.h"

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"
#include "value/KivVariant.h"

namespace {

// Builds the 256-entry lookup table of a reflected CRC-32 at compile time: entry i is what is left
// after byte value i is shifted right eight times, with the polynomial XORed in each time the bit
// shifted out is 1.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}
// As a constexpr variable the table is filled before any dynamic initialisation runs, so NameHash
// works at any point of startup.
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Generated names only need to differ from the names already taken; the
// numbers need not be unpredictable.
uint32_t RandomBelow(uint32_t limit) {
  // One generator per thread, seeded once from std::random_device on that thread's first call, so
  // concurrent creations share no generator state and need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  // Answers a value in 0..limit-1; the callers pass 65535 and 2147483647. With limit 0 the upper
  // bound wraps to the largest uint32_t.
  return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator);
}

// The sequence manager of a table: the last value issued goes to the
// session object, which keeps one entry per sequence name.
class TKivTableSequenceManager : public TKivBaseSequenceManager {
 public:
  using TKivBaseSequenceManager::TKivBaseSequenceManager;

 protected:
  // Without a session the issued value is not recorded; with one it replaces that session's entry
  // for the sequence name.
  void RememberIssuedValue(TKivBaseSession* session, const std::string& sequenceName,
                           int64_t value) override {
    if (session != nullptr) session->SetSequenceValue(sequenceName, value);
  }
};

}  // namespace

uint32_t NameHash(std::string_view name) {
  // Upper-casing first makes the hash ignore case: "Orders" and "ORDERS" hash alike, which matters
  // because databases find tables by the hash alone.
  const std::string upper = KivPlatform::AnsiUpperCase(name);
  uint32_t crc = 0;
  // One table step per byte: the low byte of crc XOR the name byte picks the entry, which is XORed
  // with crc shifted right by 8.
  for (unsigned char b : upper) crc = kCrcTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return crc;
}

std::string_view TableLockModeName(TKivTableLockMode mode) {
  switch (mode) {
    case tlmShared:
      return "S";
    case tlmIntentReadWrite:
      return "IRW";
    case tlmReadWrite:
      return "RW";
  }
  // Reached only for a value outside the three enumerators, such as a byte cast to the enum;
  // leaving out a default lets compilers warn when an enumerator is added.
  return "?";
}

// --- identity -----------------------------------------------------------------

TKivTableData::TKivTableData(TKivDatabaseData* database) : database_(database) {}

// The explicit resets fix the order: record storage, then indexes, constraints and fields, and
// last the sequence manager that the field manager was given a pointer to.
TKivTableData::~TKivTableData() {
  // Record storage and index objects go before the metadata they describe.
  recordManager_.reset();
  indexManager_.reset();
  constraintManager_.reset();
  fieldManager_.reset();
  sequenceManager_.reset();
}

std::string TKivTableData::TableName() const {
  // Copying under nameMutex_ keeps a concurrent SetTableName swap from changing the string while
  // it is copied.
  TKivMutexLock guard(nameMutex_);
  return tableName_;
}

namespace {
std::atomic<uint64_t> definitionGeneration{0};
}  // namespace

uint64_t KivDefinitionGeneration() {
  // A caller compares this with a value it saved earlier; any difference means at least one
  // definition change was announced in between.
  return definitionGeneration.load(std::memory_order_acquire);
}

void KivDefinitionsChanged() {
  definitionGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TKivTableData::SetTableName(std::string_view name) {
  // Temporary result tables are renamed without a bump, so cached parsed statements survive them.
  // The bump comes before the name changes.
  if (!isTemporary_) KivDefinitionsChanged();
  // The copy and the hash are made before the mutex is taken. Because copy is declared before
  // guard, the old name it receives from the swap is freed after the guard has released the mutex.
  std::string copy(name);
  const uint32_t hash = NameHash(name);
  TKivMutexLock guard(nameMutex_);
  tableName_.swap(copy);
  // Stored while the name mutex is held, so a thread that takes that mutex afterwards sees the new
  // name and the new hash together.
  nameHash_.store(hash, std::memory_order_release);
}

bool TKivTableData::HasIndexes() const {
  // Before creation there is no index manager, which counts as having no indexes.
  return indexManager_ != nullptr && indexManager_->IndexDefs().Count() > 0;
}

int32_t TKivTableData::RecordSize() const {
  // Raises 10131 both before creation (no field manager) and for an empty field list, so no caller
  // ever sees the size of a record without fields.
  if (fieldManager_ == nullptr || fieldManager_->FieldDefs().Count() == 0)
    KivRaise(10131, KivMsg::kCreateTableNoFields);
  return fieldManager_->FieldDefs().RecordSize();
}

int32_t TKivTableData::AttachedCursorCount() const {
  TKivMutexLock guard(cursorsMutex_);
  // The count may be stale once returned; drop, empty and rename rely on the database lock to keep
  // cursors from attaching in between.
  return static_cast<int32_t>(attachedCursors_.size());
}

bool TKivTableData::IsAttached(const TKivCursor& cursor) const {
  TKivMutexLock guard(cursorsMutex_);
  // Compares addresses only: two cursor objects on the same session are different entries.
  for (const TKivCursor* c : attachedCursors_)
    if (c == &cursor) return true;
  return false;
}

// Each Lock needs exactly one Unlock on the same thread; Unlock ends that thread's latest hold
// whatever its mode, so the pairs must nest.
void TKivTableData::Lock(bool exclusive) {
  if (exclusive)
    lock_.BeginWrite();
  else
    lock_.BeginRead();
}

void TKivTableData::Unlock() {
  lock_.Release();
}

void TKivTableData::GetBufferInfo(TKivCursor& cursor) {
  // The null flags come first in the buffer, so their size for this field count is where the first
  // field starts. Requires the field manager, i.e. a created table.
  cursor.SetBufferInfo(NullFlagsSize(fieldManager_->FieldDefs().Count()), RecordSize());
}

void TKivTableData::ResetRecordManager(std::unique_ptr<TKivBaseRecordManager> manager) {
  // Replacing the pointer frees the previous record storage at once.
  recordManager_ = std::move(manager);
}

// --- creation -------------------------------------------------------------------

void TKivTableData::AssignObjectIDs(TKivMetaObjectDefs& defs) {
  KIV_ASSERT(database_ != nullptr);
  // IDs are drawn in definition order, so the first definition gets the lowest new ID.
  for (int32_t i = 0; i < defs.Count(); ++i) defs.Get(i)->ObjectID = database_->NextObjectID();
}

void TKivTableData::CheckCreationDefinitions(const TKivFieldDefs& fieldDefs,
                                             const TKivIndexDefs& indexDefs,
                                             const TKivConstraintDefs& constraintDefs) const {
  if (fieldDefs.Count() == 0)
    KivRaiseFmt(11429, KivMsg::kCreateTableNoFieldsDefined, {TableName()});
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const std::string& name = fieldDefs.Get(i)->Name;
    if (name.empty()) KivRaiseFmt(11432, KivMsg::kCreateTableUnnamedFields, {TableName()});
    // IndexOfName answers the first position holding that name, so any other answer means an
    // earlier field has the same name: for fields A, B, A the check at i = 2 gets 0 and raises
    // 11430 naming A.
    if (fieldDefs.IndexOfName(name) != i)
      KivRaiseFmt(11430, KivMsg::kCreateTableDuplicateField, {TableName(), name});
  }
  int primaries = 0;
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    const TKivIndexDef& def = *indexDefs.GetIndexDef(i);
    if (def.Name.empty()) KivRaiseFmt(11433, KivMsg::kCreateTableUnnamedIndexes, {TableName()});
    if (def.ColumnCount() == 0)
      KivRaiseFmt(11434, KivMsg::kCreateTableNoIndexFields, {TableName(), def.Name});
    if (indexDefs.IndexOfName(def.Name) != i)
      KivRaiseFmt(11428, KivMsg::kCreateTableDuplicateIndex, {TableName(), def.Name});
    // The counter is incremented only for primary indexes, so the second primary index raises
    // 11427.
    if (def.Primary && ++primaries > 1)
      KivRaiseFmt(11427, KivMsg::kCreateTableMultiplePrimary, {TableName()});
  }
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const std::string& name = constraintDefs.Get(i)->Name;
    // Unnamed constraints are skipped here; CreateConstraintManager gives them generated names.
    if (!name.empty() && constraintDefs.IndexOfName(name) != i)
      KivRaiseFmt(11431, KivMsg::kCreateTableDuplicateConstraint, {TableName(), name});
  }
}

void TKivTableData::CreateIndexManager(TKivIndexDefs& indexDefs) {
  AssignObjectIDs(indexDefs);
  // The page manager comes from the storage's own GetPageManager.
  indexManager_ = std::make_unique<TKivBaseIndexManager>(this, GetPageManager());
  indexManager_->AssignIndexDefs(indexDefs);
}

std::string TKivTableData::UniqueConstraintName(const std::string& base) const {
  const TKivConstraintDefs& defs = constraintManager_->ConstraintDefs();
  std::string name = base;
  while (defs.IndexOfName(name) >= 0) name = base + std::to_string(RandomBelow(65535));
  return name;
}

void TKivTableData::CreateConstraintManager(TKivConstraintDefs& constraintDefs) {
  AssignObjectIDs(constraintDefs);
  constraintManager_ = std::make_unique<TKivBaseConstraintManager>(this);
  constraintManager_->AssignConstraintDefs(constraintDefs);
  // Requires the field and index managers to exist already, which RunCreationSequence ensures by
  // creating them first.
  const TKivFieldDefs& fields = fieldManager_->FieldDefs();
  const TKivIndexDefs& indexes = indexManager_->IndexDefs();
  TKivConstraintDefs& defs = constraintManager_->ConstraintDefs();

  // Resolves a column name to the field's ObjectID; the caller's native code tells which
  // constraint kind named a missing field.
  auto fieldID = [&](const std::string& name, int32_t native) {
    const TKivMetaObjectDef* field = fields.FindByName(name);
    if (field == nullptr) KivRaiseFmt(native, KivMsg::kFieldNamedNotFound, {name});
    return field->ObjectID;
  };

  for (int32_t i = 0; i < defs.Count(); ++i) {
    TKivConstraintDef& def = *defs.GetConstraintDef(i);
    switch (def.Kind()) {
      case ckPrimary:
      case ckUnique: {
        auto& unique = static_cast<TKivConstraintDefUnique&>(def);
        // Primary and unique constraints get no generated name: an unnamed one is refused with
        // 30038.
        if (unique.Name.empty()) KivRaise(30038, KivMsg::kNotImplementedYet);
        const TKivIndexDef* index = indexes.FindByName(unique.IndexName);
        if (index == nullptr)
          KivRaiseFmt(def.Kind() == ckPrimary ? 30325 : 30326, KivMsg::kIndexNamedNotFound,
                      {unique.IndexName});
        unique.IndexID = index->ObjectID;
        // Cleared before refilling so that the list holds exactly one ID per column, in column
        // order.
        unique.ColumnFieldIDs.clear();
        for (const std::string& column : unique.Columns)
          unique.ColumnFieldIDs.push_back(fieldID(column, 30331));
        break;
      }
      case ckNotNull: {
        auto& notNull = static_cast<TKivConstraintDefNotNull&>(def);
        // The field is resolved before the name is generated, so a missing field raises 30332
        // before any name is made.
        notNull.FieldID = fieldID(notNull.FieldName, 30332);
        if (notNull.Name.empty())
          notNull.Name =
              UniqueConstraintName("$C_NotNull$" + TableName() + "$" + notNull.FieldName);
        break;
      }
      case ckCheck: {
        auto& check = static_cast<TKivConstraintDefCheck&>(def);
        check.FieldID = fieldID(check.FieldName, 11419);
        if (check.Name.empty())
          check.Name = UniqueConstraintName("$C_Check$" + TableName() + "$" + check.FieldName);
        break;
      }
      case ckForeignKey:
        if (def.Name.empty())
          def.Name = UniqueConstraintName("FOREIGN_KEY_" + std::to_string(RandomBelow(2147483647)));
        break;
      default:
        break;
    }
  }
}

void TKivTableData::CreateAutoincSequences() {
  // The editable list is needed because each autoinc field receives its sequence's ObjectID.
  TKivFieldDefs& fields = fieldManager_->EditFieldDefs();
  TKivSequenceDefs& sequences = sequenceManager_->SequenceDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TKivFieldDef& field = *fields.GetFieldDef(i);
    if (!IsAutoincFieldType(field.FieldType())) continue;
    const std::string base = "$S_Autoinc$" + TableName() + "$" + field.Name;
    std::string name = base;
    while (sequences.IndexOfName(name) >= 0) name = base + std::to_string(RandomBelow(65535));
    TKivSequenceDef& sequence = sequences.InternalAddCreated();
    sequence.Name = name;
    sequence.ObjectID = database_->NextObjectID();
    sequence.DataType = field.DataType();
    sequence.MinValue = field.AutoincMinValue;
    sequence.MaxValue = field.AutoincMaxValue;
    // The sequence starts at the field's initial value and takes over the field's bounds, step and
    // cycling.
    sequence.CurrentValue = field.AutoincInitialValue;
    sequence.Increment = field.AutoincIncrement;
    sequence.Cycled = field.AutoincCycled;
    field.SequenceID = sequence.ObjectID;
  }
}

void TKivTableData::RunCreationSequence(TKivCursor& cursor, TKivFieldDefs& fieldDefs,
                                        TKivConstraintDefs& constraintDefs,
                                        TKivIndexDefs& indexDefs) {
  // The whole creation runs under the table's write lock, so no reader sees a half-built table.
  TKivWriteLockGuard guard(lock_);
  // Set first so that every error raised by the checks below quotes the table's name.
  SetTableName(cursor.TableName);
  // All definitions are checked before any manager is built.
  CheckCreationDefinitions(fieldDefs, indexDefs, constraintDefs);

  // Created before the field manager, which takes a pointer to it.
  sequenceManager_ = std::make_unique<TKivTableSequenceManager>(this, database_);

  AssignObjectIDs(fieldDefs);
  fieldManager_ = std::make_unique<TKivBaseFieldManager>(this, sequenceManager_.get());
  fieldManager_->AssignFieldDefs(fieldDefs);
  hasBlobFields_ = false;
  const TKivFieldDefs& fields = fieldManager_->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TKivFieldDef& field = *fields.GetFieldDef(i);
    if (!IsLargeObjectType(field.DataType())) continue;
    hasBlobFields_ = true;
    // A large-object field with block size 0 raises 10421; hasBlobFields_ is true once any such
    // field is seen.
    if (field.BlobBlockSize == 0) KivRaiseFmt(10421, KivMsg::kInvalidBlobBlockSize, {field.Name});
  }

  // Order matters: unique constraints look up index ObjectIDs, and the constraint and autoinc
  // steps read the field manager.
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateAutoincSequences();
  // The local storages keep no foreign keys: there is no referenced table
  // to check them against.
  if (constraintManager_->ConstraintDefs().HasForeignKeys())
    KivRaise(30038, KivMsg::kNotImplementedYet);

  // The record storage comes last, after the field layout is final; the cursor then learns its
  // buffer layout.
  CreateRecordManager();
  GetBufferInfo(cursor);
}

// --- removal and renaming ---------------------------------------------------------

void TKivTableData::AlterFields(TKivCursor& /*cursor*/, const TKivFieldDefs& /*fields*/,
                                const std::vector<int32_t>& /*sources*/,
                                const std::vector<std::string>& /*notNull*/) {
  // Always raises: altering is not supported by the base.
  KivRaise(11394, KivMsg::kOperationNotSupported);
}

void TKivTableData::DropTable(TKivBaseSession* /*session*/, bool ignoreReferences, bool force) {
  // force skips only the open-cursor check, not the reference check.
  if (!force && AttachedCursorCount() > 0)
    KivRaiseFmt(20017, KivMsg::kCannotDeleteOpenTable, {TableName()});
  // A table that was never created has no constraint manager and passes this check.
  if (!ignoreReferences && constraintManager_ != nullptr) {
    const TKivConstraintDefs& defs = constraintManager_->ConstraintDefs();
    if (defs.HasForeignKeys() || defs.HasForeignKeyActions())
      KivRaiseFmt(11481, KivMsg::kCannotDeleteReferencedTable, {TableName()});
  }
}

void TKivTableData::EmptyTable(TKivCursor& cursor) {
  if (AttachedCursorCount() > 0) KivRaiseFmt(10072, KivMsg::kCannotEmptyOpenTable, {TableName()});
  // In the base only the indexes are emptied, for the cursor's session.
  EmptyIndexes(cursor.SessionID());
}

void TKivTableData::RenameTable(TKivCursor& /*cursor*/, std::string_view newName) {
  if (AttachedCursorCount() > 0) KivRaiseFmt(10150, KivMsg::kCannotRenameOpenTable, {TableName()});
  // The caller holds the database's write lock: lookups by name see the old
  // name or the new one, never half of each.
  SetTableName(newName);
}

// --- cursors ----------------------------------------------------------------------

void TKivTableData::AttachCursor(TKivCursor& cursor) {
  TKivMutexLock guard(cursorsMutex_);
  // No duplicate check: attaching the same cursor twice lists it twice.
  attachedCursors_.push_back(&cursor);
}

void TKivTableData::DetachCursor(TKivCursor& cursor) {
  // A session is required because sibling cursors are matched by SessionID.
  if (cursor.Session == nullptr) KivRaise(11631, KivMsg::kNilPointer);
  bool sessionStillHere = false;
  {
    TKivMutexLock guard(cursorsMutex_);
    for (const TKivCursor* other : attachedCursors_)
      if (other != &cursor && other->SessionID() == cursor.SessionID()) sessionStillHere = true;
  }
  if (!sessionStillHere) {
    // Open index objects hold the session's cached key paths; they are
    // reopened on demand. Whether there are indexes is read under the lock
    // too: another cursor may be adding or dropping one.
    TKivWriteLockGuard guard(lock_);
    // The write lock is taken only when this was the session's last cursor on the table.
    if (HasIndexes()) indexManager_->ReleaseAllOpenIndexes();
  }
  // Unlisted last: while this cursor is listed no drop can free the table,
  // and after this step the table is not touched again.
  TKivMutexLock guard(cursorsMutex_);
  // Removes only the first entry with this address; a cursor that is not listed is passed over
  // silently.
  for (auto it = attachedCursors_.begin(); it != attachedCursors_.end(); ++it) {
    if (*it == &cursor) {
      attachedCursors_.erase(it);
      break;
    }
  }
}

// --- records ----------------------------------------------------------------------

void TKivTableData::InitRecord(TKivCursor& cursor, uint8_t* buffer, bool forInsert) {
  // Issuing a sequence value changes the table's metadata.
  TKivWriteLockGuard guard(lock_);
  // Only inserts announce a table change to the database, with the cursor's session.
  if (forInsert) database_->BeforeTableChange(*this, cursor.Session);
  // Defaults are written into the caller's buffer, under the write lock taken above.
  fieldManager_->ApplyDefaults(cursor.Session, buffer, forInsert);
}

bool TKivTableData::IsRecordValid(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  // A table without record storage answers false.
  return recordManager_ != nullptr &&
         recordManager_->IsRecordValid(cursor.RecordID(), cursor.SessionID());
}

void TKivTableData::BeginTableRead(TKivSessionID /*session*/) {
  // The counters are not kept per session: any session's begin and end move the same count.
  ++tableReadCount_;
}

void TKivTableData::EndTableRead(TKivSessionID /*session*/) {
  --tableReadCount_;
}

// --- constraints ------------------------------------------------------------------

void TKivTableData::CheckConstraints(TKivCursor& cursor, TKivBaseSession* /*session*/,
                                     TKivRecordID /*recordID*/, bool forInsert,
                                     const uint8_t* oldBuffer, const uint8_t* newBuffer) {
  // Checked before the lock is taken, so a table without constraints costs no locking.
  if (constraintManager_ == nullptr || constraintManager_->NoConstraints()) return;
  TKivReadLockGuard guard(lock_);
  const TKivFieldDefs& fields = fieldManager_->FieldDefs();
  const TKivConstraintDefs& defs = constraintManager_->ConstraintDefs();

  auto fieldNoOf = [&](int32_t fieldID, int32_t native) {
    // Constraints keep field ObjectIDs; they are turned into current field positions here, raising
    // the caller's code when a field has gone.
    const int32_t fieldNo = fields.IndexOfObjectID(fieldID);
    if (fieldNo < 0) KivRaiseFmt(native, KivMsg::kFieldNumberNotFound, {fieldID});
    return fieldNo;
  };

  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TKivConstraintDef& def = *defs.GetConstraintDef(i);
    switch (def.Kind()) {
      case ckPrimary:
      case ckUnique: {
        const auto& unique = static_cast<const TKivConstraintDefUnique&>(def);
        if (def.Kind() == ckPrimary) {
          for (int32_t fieldID : unique.ColumnFieldIDs) {
            const int32_t fieldNo = fieldNoOf(fieldID, 30329);
            // Every column of a primary key must be non-NULL; 30330 names the constraint and the
            // field.
            if (IsNullFlagSet(fieldNo, newBuffer))
              KivRaiseFmt(30330, KivMsg::kConstraintNullValue,
                          {def.Name, fields.Get(fieldNo)->Name});
          }
        }
        // With no stored records every key is free, so the index lookup is skipped.
        // GetPhysicalRecordCount takes the read lock again, which the reentrant lock allows.
        if (GetPhysicalRecordCount() > 0 &&
            !IndexKeyIsFree(cursor, unique.IndexID, forInsert ? nullptr : oldBuffer, newBuffer)) {
          if (def.Kind() == ckPrimary) KivRaiseFmt(30319, KivMsg::kPrimaryKeyDuplicate, {def.Name});
          KivRaiseFmt(30320, KivMsg::kUniqueDuplicate, {def.Name});
        }
        break;
      }
      case ckNotNull: {
        const auto& notNull = static_cast<const TKivConstraintDefNotNull&>(def);
        const int32_t fieldNo = fieldNoOf(notNull.FieldID, 30024);
        if (IsNullFlagSet(fieldNo, newBuffer))
          KivRaiseFmt(30026, KivMsg::kConstraintNullValue, {def.Name, fields.Get(fieldNo)->Name});
        break;
      }
      case ckCheck: {
        const auto& check = static_cast<const TKivConstraintDefCheck&>(def);
        const int32_t fieldNo = fieldNoOf(check.FieldID, 30028);
        // A NULL value passes a check constraint.
        if (IsNullFlagSet(fieldNo, newBuffer)) break;
        const TKivFieldDef& field = *fields.GetFieldDef(fieldNo);
        const uint8_t* value = newBuffer + field.Offset();
        // Bounds are inclusive: only a value ordering below MinValue or above MaxValue raises.
        // With Min 1 and Max 10, 0 raises 30029, 10 passes and 11 raises 30030.
        if (!check.MinValue.IsNull() &&
            TKivVariant::CompareEncoded(field.DataType(), value, false, check.MinValue.DataType(),
                                        check.MinValue.Data(), false, false, -1) < 0)
          KivRaiseFmt(30029, KivMsg::kCheckBelowMin,
                      {def.Name, field.Name, check.MinValue.AsString()});
        if (!check.MaxValue.IsNull() &&
            TKivVariant::CompareEncoded(field.DataType(), value, false, check.MaxValue.DataType(),
                                        check.MaxValue.Data(), false, false, -1) > 0)
          KivRaiseFmt(30030, KivMsg::kCheckAboveMax,
                      {def.Name, field.Name, check.MaxValue.AsString()});
        break;
      }
      // Foreign key actions are not checked here.
      case ckForeignKeyAction:
        break;
      default:
        // Foreign keys are refused at creation; nothing else is known.
        KivRaise(30036, KivMsg::kNotImplementedYet);
    }
  }
}

// --- field ordinals -------------------------------------------------------------

bool KivHasFieldOrdinal(uint8_t dataType) {
  // Relies on the integer and float type codes forming one contiguous range.
  return dataType >= bftSignedInt8 && dataType <= bftFloat;
}

bool KivFieldOrdinal(uint8_t dataType, const uint8_t* data, int64_t& ordinal) {
  // memcpy into a value of the argument's type reads fields that may sit unaligned in the record
  // buffer.
  auto read = [data](auto value) {
    std::memcpy(&value, data, sizeof value);
    return value;
  };
  auto fromDouble = [&ordinal](double value) {
    if (std::isnan(value)) return false;
    if (value == 0) value = 0;  // -0 compares equal to +0
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Magnitudes order like their bit patterns; negatives turn around.
    ordinal = bits < 0 ? -(bits & INT64_MAX) : bits;
    return true;
  };
  switch (dataType) {
    case bftSignedInt8:
      // Signed types widen with sign extension, so an int8 byte of 0xFF gives -1.
      ordinal = read(int8_t{});
      return true;
    case bftSignedInt16:
      ordinal = read(int16_t{});
      return true;
    case bftSignedInt32:
      ordinal = read(int32_t{});
      return true;
    case bftSignedInt64:
      ordinal = read(int64_t{});
      return true;
    case bftUnsignedInt8:
      // Unsigned types up to 32 bits widen without sign, so the same byte gives 255.
      ordinal = read(uint8_t{});
      return true;
    case bftUnsignedInt16:
      ordinal = read(uint16_t{});
      return true;
    case bftUnsignedInt32:
      ordinal = read(uint32_t{});
      return true;
    case bftSingle:
      // A float widens exactly to double, so SINGLE and FLOAT values with equal numbers get equal
      // ordinals.
      return fromDouble(static_cast<double>(read(float{})));
    case bftFloat:
      return fromDouble(read(double{}));
    default:
      return false;
  }
}
