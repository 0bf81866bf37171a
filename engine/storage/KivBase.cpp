// Definitions and their collections; see KivBase.h.
#include "storage/KivBase.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"

// Returns the bytes a field takes in a record. A char or string of size 10 takes 11 bytes, a wide
// char or wide string of size 4 takes 10 bytes, and byte types take exactly size. Other known base
// types use their fixed size, and unknown codes raise an error.
int32_t FieldDataSize(uint8_t dataType, int32_t size) {
  KIV_ASSERT(size >= 0);
  switch (dataType) {
    case bftChar:
    case bftString:
      // These asserts keep size + 1 and the doubling below inside int32.
      KIV_ASSERT(size < INT32_MAX);
      return size + 1;
    case bftWideChar:
    case bftWideString:
      KIV_ASSERT(size < INT32_MAX / 2);
      return (size + 1) * 2;
    case bftBlob:
    case bftMemo:
    case bftWideMemo:
      return 8;  // the slot holds a reference to the content's block
    case bftBytes:
    case bftVarBytes:
      return size;
    default:
      // Only codes between bftUnknown and bftVarBytes have a fixed size; anything else falls
      // through to the error.
      if (dataType > bftUnknown && dataType <= bftVarBytes) return BaseTypeFixedSize(dataType);
      KivRaiseFmt(30050, KivMsg::kUnknownDataType, {"Unknown"});
  }
}

// --- definitions -----------------------------------------------------------

void TKivMetaObjectDef::Assign(const TKivMetaObjectDef& source) {
  // Copies only the common fields. Derived Assign methods call this first, then copy their own
  // fields.
  Name = source.Name;
  ObjectID = source.ObjectID;
}

namespace {

// The definition classes copy only from their own class (or a derived one).
template <class T>
const T& SameKind(const TKivMetaObjectDef& source) {
  // The class is checked at run time only by this assert; the static_cast relies on it.
  KIV_ASSERT(dynamic_cast<const T*>(&source) != nullptr);
  return static_cast<const T&>(source);
}

}  // namespace

void TKivFieldDef::Assign(const TKivMetaObjectDef& source) {
  const TKivFieldDef& s = SameKind<TKivFieldDef>(source);
  // Assigning an entry to itself returns early here and in every derived Assign.
  if (&s == this) return;
  TKivMetaObjectDef::Assign(s);
  dataType_ = s.dataType_;
  fieldType_ = s.fieldType_;
  size_ = s.size_;
  dataSize_ = s.dataSize_;
  offset_ = s.offset_;
  BaseFieldNo = s.BaseFieldNo;
  SequenceID = s.SequenceID;
  DefaultValue.Assign(s.DefaultValue, true);
  BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  BlobCompressionMode = s.BlobCompressionMode;
  BlobBlockSize = s.BlobBlockSize;
  AutoincIncrement = s.AutoincIncrement;
  AutoincInitialValue = s.AutoincInitialValue;
  AutoincMinValue = s.AutoincMinValue;
  AutoincMaxValue = s.AutoincMaxValue;
  AutoincCycled = s.AutoincCycled;
}

void TKivFieldDef::SetFieldType(uint8_t fieldType, int32_t size) {
  // The data size is computed before any member changes, so an unsupported type or size leaves the
  // definition as it was. The offset is not touched here; ComputeLayout sets it.
  const uint8_t dataType = AdvancedToBaseType(fieldType);
  if (dataType == bftUnknown) KivRaiseFmt(30007, KivMsg::kUnsupportedDataType, {"Unknown"});
  const int32_t dataSize = FieldDataSize(dataType, size);
  fieldType_ = fieldType;
  dataType_ = dataType;
  size_ = size;
  dataSize_ = dataSize;
}

void TKivIndexDef::Assign(const TKivMetaObjectDef& source) {
  const TKivIndexDef& s = SameKind<TKivIndexDef>(source);
  if (&s == this) return;
  TKivMetaObjectDef::Assign(s);
  IndexKind = s.IndexKind;
  Unique = s.Unique;
  Primary = s.Primary;
  RootPage = s.RootPage;
  Internal = s.Internal;
  columns_ = s.columns_;
}

void TKivIndexDef::SetColumnCount(int32_t n) {
  KIV_ASSERT(n >= 0);
  // Growing adds default columns; shrinking drops the trailing ones.
  columns_.resize(static_cast<size_t>(n));
}

TKivIndexColumn& TKivIndexDef::Column(int32_t i) {
  KIV_ASSERT(i >= 0 && i < ColumnCount());
  return columns_[static_cast<size_t>(i)];
}

const TKivIndexColumn& TKivIndexDef::Column(int32_t i) const {
  KIV_ASSERT(i >= 0 && i < ColumnCount());
  return columns_[static_cast<size_t>(i)];
}

void TKivConstraintDef::Assign(const TKivMetaObjectDef& source) {
  // Adds no fields of its own: after the kind check, only name and ID are copied.
  TKivMetaObjectDef::Assign(SameKind<TKivConstraintDef>(source));
}

namespace {

// The class of a known kind; none for unknown codes (callers raise their own
// error: reading a code and copying an entry are different sites).
std::unique_ptr<TKivConstraintDef> NewConstraintOfKind(uint8_t kind) {
  switch (kind) {
    case ckPrimary:
      return std::make_unique<TKivConstraintDefPrimary>();
    case ckForeignKey:
      return std::make_unique<TKivConstraintDefForeignKey>();
    case ckUnique:
      return std::make_unique<TKivConstraintDefUnique>();
    case ckNotNull:
      return std::make_unique<TKivConstraintDefNotNull>();
    case ckCheck:
      return std::make_unique<TKivConstraintDefCheck>();
    case ckForeignKeyAction:
      return std::make_unique<TKivConstraintDefForeignKeyAction>();
    default:
      return nullptr;
  }
}

}  // namespace

// Unlike the helper, this raises on an unknown kind code.
std::unique_ptr<TKivConstraintDef> TKivConstraintDef::CreateOfKind(uint8_t kind) {
  std::unique_ptr<TKivConstraintDef> def = NewConstraintOfKind(kind);
  if (!def) KivRaiseFmt(30316, KivMsg::kUnknownConstraintType, {static_cast<int>(kind)});
  return def;
}

void TKivConstraintDefUnique::Assign(const TKivMetaObjectDef& source) {
  const auto& s = SameKind<TKivConstraintDefUnique>(source);
  if (&s == this) return;
  TKivConstraintDef::Assign(s);
  IndexName = s.IndexName;
  IndexID = s.IndexID;
  Columns = s.Columns;
  ColumnFieldIDs = s.ColumnFieldIDs;
}

void TKivConstraintDefForeignKeyAction::Assign(const TKivMetaObjectDef& source) {
  const auto& s = SameKind<TKivConstraintDefForeignKeyAction>(source);
  if (&s == this) return;
  TKivConstraintDef::Assign(s);
  DeleteAction = s.DeleteAction;
  UpdateAction = s.UpdateAction;
  ReferencingTableName = s.ReferencingTableName;
  ReferencingConstraintName = s.ReferencingConstraintName;
}

void TKivConstraintDefForeignKey::Assign(const TKivMetaObjectDef& source) {
  const auto& s = SameKind<TKivConstraintDefForeignKey>(source);
  if (&s == this) return;
  // The foreign key derives from the action class, so the parent Assign copies the action fields
  // before the key's own fields.
  TKivConstraintDefForeignKeyAction::Assign(s);
  Columns = s.Columns;
  ReferencedTableName = s.ReferencedTableName;
  ReferencedColumns = s.ReferencedColumns;
  MatchKind = s.MatchKind;
}

void TKivConstraintDefNotNull::Assign(const TKivMetaObjectDef& source) {
  const auto& s = SameKind<TKivConstraintDefNotNull>(source);
  if (&s == this) return;
  TKivConstraintDef::Assign(s);
  FieldName = s.FieldName;
  FieldID = s.FieldID;
}

void TKivConstraintDefCheck::Assign(const TKivMetaObjectDef& source) {
  const auto& s = SameKind<TKivConstraintDefCheck>(source);
  if (&s == this) return;
  TKivConstraintDef::Assign(s);
  FieldName = s.FieldName;
  FieldID = s.FieldID;
  MinValue.Assign(s.MinValue, true);
  MaxValue.Assign(s.MaxValue, true);
}

void TKivSequenceDef::Assign(const TKivMetaObjectDef& source) {
  const TKivSequenceDef& s = SameKind<TKivSequenceDef>(source);
  if (&s == this) return;
  TKivMetaObjectDef::Assign(s);
  DataType = s.DataType;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  CurrentValue = s.CurrentValue;
  Increment = s.Increment;
  Cycled = s.Cycled;
}

// --- collections -----------------------------------------------------------

int32_t TKivMetaObjectDefs::Count() const {
  return static_cast<int32_t>(items_.size());
}

// The entry must be of a kind that IsOwnKind accepts. While Assign is batching, EntriesChanged is
// deferred to the end of the copy.
void TKivMetaObjectDefs::Add(std::unique_ptr<TKivMetaObjectDef> def) {
  KIV_ASSERT(def != nullptr && IsOwnKind(*def));
  items_.push_back(std::move(def));
  if (!batching_) EntriesChanged();
}

TKivMetaObjectDef& TKivMetaObjectDefs::InternalAddCreated() {
  // Raises unless overridden. Overrides create an entry of their own class, add it, and return it.
  KivRaiseFmt(30339, KivMsg::kMethodNotOverridden, {"InternalAddCreated", ClassName()});
}

void TKivMetaObjectDefs::CheckNotDuplicate(const TKivMetaObjectDef& source) const {
  // Unnamed entries never count as duplicates. The name match is case-insensitive.
  if (!source.Name.empty() && IndexOfName(source.Name) >= 0)
    KivRaiseFmt(10424, KivMsg::kDuplicateFieldName, {source.Name});
}

void TKivMetaObjectDefs::Assign(const TKivMetaObjectDefs& other) {
  if (&other == this) return;
  // Cursors copy their table's definitions on every open, so this runs for
  // every statement: entries already held are overwritten in place, new ones
  // are appended without refreshing the summaries per entry, and the
  // summaries are refreshed once the copying stops, whichever way it stops.
  const size_t count = other.items_.size();
  // Trims surplus entries first, so the result always ends with exactly other's count.
  if (items_.size() > count) items_.resize(count);
  items_.reserve(count);
  // reused is the number of existing entries that can still be overwritten in place.
  size_t reused = items_.size();
  size_t copied = 0;
  batching_ = true;
  try {
    for (; copied < count; ++copied) {
      const TKivMetaObjectDef& source = *other.items_[copied];
      // Compares only with entries already copied in this call, ignoring case. The error is raised
      // before the entry is touched, so the catch keeps just the copied prefix.
      if (!source.Name.empty()) {
        for (size_t k = 0; k < copied; ++k) {
          if (KivPlatform::AnsiSameText(items_[k]->Name, source.Name))
            KivRaiseFmt(10424, KivMsg::kDuplicateFieldName, {source.Name});
        }
      }
      // For example, holding [field, field, other] while copying three fields: at index 2 the
      // class differs, items_ shrinks to 2, and the third entry is created fresh.
      if (copied < reused && typeid(*items_[copied]) != typeid(source)) {
        items_.resize(copied);  // an entry of another class cannot take the copy
        reused = copied;
      }
      if (copied < reused) {
        items_[copied]->Assign(source);
      } else {
        // InternalAddCreated goes through Add, which skips EntriesChanged while batching_ is set.
        InternalAddCreated().Assign(source);
      }
    }
  } catch (...) {
    // Drops any entry that failed partway through its copy, whether overwritten or newly created.
    // The entries already copied stay, and the summaries are refreshed before rethrowing.
    items_.resize(copied);
    batching_ = false;
    EntriesChanged();
    throw;
  }
  batching_ = false;
  EntriesChanged();
}

void TKivMetaObjectDefs::Delete(int32_t index) {
  KIV_ASSERT(index >= 0 && index < Count());
  // Every structural change refreshes the summaries at once.
  items_.erase(items_.begin() + index);
  EntriesChanged();
}

void TKivMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TKivMetaObjectDef> def) {
  KIV_ASSERT(index >= 0 && index <= Count());
  KIV_ASSERT(def != nullptr && IsOwnKind(*def));
  items_.insert(items_.begin() + index, std::move(def));
  EntriesChanged();
}

void TKivMetaObjectDefs::Move(int32_t from, int32_t to) {
  KIV_ASSERT(from >= 0 && from < Count() && to >= 0 && to < Count());
  if (from == to) return;
  // Moving from 0 to 2 in [A, B, C]: the erase gives [B, C], and the insert at 2 gives [B, C, A].
  std::unique_ptr<TKivMetaObjectDef> moving = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(moving));
  EntriesChanged();
}

void TKivMetaObjectDefs::Clear() {
  items_.clear();
  EntriesChanged();
}

TKivMetaObjectDef* TKivMetaObjectDefs::Get(int32_t index) const {
  KIV_ASSERT(index >= 0 && index < Count());
  return items_[static_cast<size_t>(index)].get();
}

void TKivMetaObjectDefs::Replace(int32_t index, std::unique_ptr<TKivMetaObjectDef> def) {
  KIV_ASSERT(index >= 0 && index < Count());
  KIV_ASSERT(def != nullptr && IsOwnKind(*def));
  // The replaced entry is destroyed here, because the collection owns its entries.
  items_[static_cast<size_t>(index)] = std::move(def);
  EntriesChanged();
}

int32_t TKivMetaObjectDefs::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Case-insensitive; the first match wins.
    if (KivPlatform::AnsiSameText(items_[i]->Name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

TKivMetaObjectDef* TKivMetaObjectDefs::FindByName(std::string_view name) const {
  const int32_t i = IndexOfName(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

int32_t TKivMetaObjectDefs::IndexOfObjectID(int32_t id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // The first entry with this ID wins; -1 when none has it.
    if (items_[i]->ObjectID == id) return static_cast<int32_t>(i);
  }
  return -1;
}

TKivMetaObjectDef* TKivMetaObjectDefs::FindByObjectID(int32_t id) const {
  const int32_t i = IndexOfObjectID(id);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

bool TKivMetaObjectDefs::IsOwnKind(const TKivMetaObjectDef&) const {
  // The base collection accepts any definition; the typed collections narrow this.
  return true;
}

// Field definitions.

const std::shared_ptr<const TKivFieldDefs>& KivNoFieldDefs() {
  // One shared empty collection, created on the first call. C++11 makes this initialisation
  // thread-safe.
  static const std::shared_ptr<const TKivFieldDefs> empty = std::make_shared<TKivFieldDefs>();
  return empty;
}

TKivFieldDef& TKivFieldDefs::InternalAddCreated() {
  auto def = std::make_unique<TKivFieldDef>();
  TKivFieldDef& created = *def;
  Add(std::move(def));
  // The reference stays valid only while the entry remains in the collection.
  return created;
}

TKivFieldDef& TKivFieldDefs::AddFieldDef(std::string_view name, uint8_t fieldType, int32_t size) {
  auto def = std::make_unique<TKivFieldDef>();
  def->Name = std::string(name);
  // SetFieldType runs before Add, so an unsupported type raises and nothing is added.
  def->SetFieldType(fieldType, size);
  TKivFieldDef& added = *def;
  Add(std::move(def));
  return added;
}

TKivFieldDef& TKivFieldDefs::AddDatasetField(std::string_view name,
                                             TKivPlatformFieldType platformType, int32_t size) {
  return AddFieldDef(name, PlatformToAdvancedType(platformType), size);
}

TKivFieldDef* TKivFieldDefs::GetFieldDef(int32_t index) const {
  return static_cast<TKivFieldDef*>(Get(index));
}

TKivFieldDef* TKivFieldDefs::FindByName(std::string_view name) const {
  return static_cast<TKivFieldDef*>(TKivMetaObjectDefs::FindByName(name));
}

void TKivFieldDefs::ComputeLayout() {
  // The null flags come first and each field follows at the running offset. With a flag area of F
  // bytes, a size-10 string sits at F and a size-4 wide string at F + 11, giving a record size of
  // F + 21.
  int64_t offset = NullFlagsSize(Count());
  for (const auto& item : items_) {
    auto& field = static_cast<TKivFieldDef&>(*item);
    // The offset is held in int64 so this check can see an overflow before the cast.
    KIV_ASSERT(offset + field.DataSize() <= INT32_MAX);
    field.offset_ = static_cast<int32_t>(offset);
    offset += field.DataSize();
  }
  ComputeFlags();
}

void TKivFieldDefs::EntriesChanged() {
  // Offsets are not recomputed here. After fields are added, removed or moved, ComputeLayout must
  // run before Offset or RecordSize can be relied on.
  ComputeFlags();
}

void TKivFieldDefs::ComputeFlags() {
  hasVariableFields_ = hasAutoincFields_ = hasDefaultValues_ = false;
  for (const auto& item : items_) {
    const auto& field = static_cast<const TKivFieldDef&>(*item);
    const uint8_t t = field.DataType();
    // Strings, wide strings and large-object types mark the record as having variable fields.
    if (t == bftString || t == bftWideString || IsLargeObjectType(t)) hasVariableFields_ = true;
    if (IsAutoincFieldType(field.FieldType())) hasAutoincFields_ = true;
    if (!field.DefaultValue.IsNull()) hasDefaultValues_ = true;
  }
}

int32_t TKivFieldDefs::RecordSize() const {
  // An empty collection has size 0. Otherwise the size comes from the last field's offset and
  // size, as set by ComputeLayout.
  if (items_.empty()) return 0;
  const TKivFieldDef& last = *GetFieldDef(Count() - 1);
  return last.Offset() + last.DataSize();
}

bool TKivFieldDefs::IsOwnKind(const TKivMetaObjectDef& def) const {
  return dynamic_cast<const TKivFieldDef*>(&def) != nullptr;
}

// Index definitions.

TKivIndexDef& TKivIndexDefs::InternalAddCreated() {
  auto def = std::make_unique<TKivIndexDef>();
  TKivIndexDef& created = *def;
  Add(std::move(def));
  return created;
}

TKivIndexDef* TKivIndexDefs::GetIndexDef(int32_t index) const {
  return static_cast<TKivIndexDef*>(Get(index));
}

void TKivIndexDefs::SetIndexDef(int32_t index, std::unique_ptr<TKivIndexDef> def) {
  Replace(index, std::move(def));
}

TKivIndexDef* TKivIndexDefs::FindPrimary() const {
  for (const auto& item : items_) {
    auto* def = static_cast<TKivIndexDef*>(item.get());
    // Returns the first index marked Primary, or null when none is.
    if (def->Primary) return def;
  }
  return nullptr;
}

TKivIndexDef* TKivIndexDefs::FindByName(std::string_view name) const {
  return static_cast<TKivIndexDef*>(TKivMetaObjectDefs::FindByName(name));
}

bool TKivIndexDefs::IsOwnKind(const TKivMetaObjectDef& def) const {
  return dynamic_cast<const TKivIndexDef*>(&def) != nullptr;
}

// Constraint definitions.

void TKivConstraintDefs::Assign(const TKivMetaObjectDefs& other) {
  // Rebuilds from scratch rather than overwriting in place. Each entry becomes a new object of the
  // source's kind, and an unknown kind raises. Add refreshes the flags per entry, and an error
  // leaves the entries added so far in place.
  if (&other == this) return;
  Clear();
  for (int32_t i = 0; i < other.Count(); ++i) {
    const auto& source = static_cast<const TKivConstraintDef&>(*other.Get(i));
    // Checks against the entries added so far in this copy, ignoring case.
    CheckNotDuplicate(source);
    std::unique_ptr<TKivConstraintDef> copy = NewConstraintOfKind(source.Kind());
    if (!copy) KivRaise(30035, KivMsg::kNotImplementedYet);
    copy->Assign(source);
    Add(std::move(copy));
  }
}

TKivConstraintDef* TKivConstraintDefs::GetConstraintDef(int32_t index) const {
  return static_cast<TKivConstraintDef*>(Get(index));
}

TKivConstraintDef* TKivConstraintDefs::FindByName(std::string_view name) const {
  return static_cast<TKivConstraintDef*>(TKivMetaObjectDefs::FindByName(name));
}

bool TKivConstraintDefs::IsOwnKind(const TKivMetaObjectDef& def) const {
  return dynamic_cast<const TKivConstraintDef*>(&def) != nullptr;
}

void TKivConstraintDefs::EntriesChanged() {
  // Both flags are recomputed from every entry after each change.
  hasForeignKeys_ = hasForeignKeyActions_ = false;
  for (const auto& item : items_) {
    const uint8_t kind = static_cast<const TKivConstraintDef&>(*item).Kind();
    if (kind == ckForeignKey) hasForeignKeys_ = true;
    if (kind == ckForeignKeyAction) hasForeignKeyActions_ = true;
  }
}

// Sequence definitions.

TKivSequenceDef& TKivSequenceDefs::InternalAddCreated() {
  auto def = std::make_unique<TKivSequenceDef>();
  TKivSequenceDef& created = *def;
  Add(std::move(def));
  return created;
}

TKivSequenceDef* TKivSequenceDefs::GetSequenceDef(int32_t index) const {
  return static_cast<TKivSequenceDef*>(Get(index));
}

TKivSequenceDef* TKivSequenceDefs::FindByName(std::string_view name) const {
  return static_cast<TKivSequenceDef*>(TKivMetaObjectDefs::FindByName(name));
}

TKivSequenceDef* TKivSequenceDefs::FindByObjectID(int32_t id) const {
  return static_cast<TKivSequenceDef*>(TKivMetaObjectDefs::FindByObjectID(id));
}

bool TKivSequenceDefs::IsOwnKind(const TKivMetaObjectDef& def) const {
  return dynamic_cast<const TKivSequenceDef*>(&def) != nullptr;
}
