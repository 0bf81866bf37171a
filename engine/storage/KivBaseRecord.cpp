// Field access on a record buffer and the per-table managers; see KivBase.h.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "storage/KivBase.h"

namespace {

bool IsBlobFamilyField(uint8_t fieldType) {
  return fieldType >= aftBlob && fieldType <= aftWideMemo;
}
bool IsNarrowTextField(uint8_t fieldType) {
  return fieldType == aftChar || fieldType == aftVarchar;
}
bool IsWideTextField(uint8_t fieldType) {
  return fieldType == aftWideChar || fieldType == aftWideVarchar || fieldType == aftWideMemo;
}

// A slot that the layout placed behind the null flags and that holds at
// least `minSize` bytes. A list whose layout was never computed fails here.
bool SlotIsPlaced(const TKivFieldDefs& fields, const TKivFieldDef& field, int32_t minSize) {
  return field.Offset() >= NullFlagsSize(fields.Count()) && field.DataSize() >= minSize;
}

[[noreturn]] void CopyFailed(int32_t native, int32_t fieldNo, const TKivFieldDef& field) {
  KivRaiseFmt(native, KivMsg::kErrorGettingFieldData, {fieldNo, field.Offset(), field.DataSize()});
}

const TKivFieldDef& CheckedField(int32_t native, int32_t fieldNo, const TKivFieldDefs& fields) {
  if (fieldNo < 0 || fieldNo >= fields.Count())
    KivRaiseFmt(native, KivMsg::kInvalidFieldNumber, {fieldNo, fields.Count()});
  return *fields.GetFieldDef(fieldNo);
}

// Code units of a terminated text, counting at most `limit` of them (the
// text is cut there anyway). Wide units are read bytewise: the source need
// not be aligned.
size_t TextUnits(const uint8_t* text, int width, size_t limit) {
  size_t n = 0;
  if (width == 1) {
    while (n < limit && text[n] != 0) ++n;
  } else {
    while (n < limit && (text[2 * n] != 0 || text[2 * n + 1] != 0)) ++n;
  }
  return n;
}

}  // namespace

bool IsNullFlagSet(int32_t fieldNo, const uint8_t* buffer) {
  KIV_ASSERT(fieldNo >= 0 && buffer != nullptr);
  return ((buffer[fieldNo / 8] >> (fieldNo % 8)) & 1) != 0;
}

void SetNullFlag(bool setNull, int32_t fieldNo, uint8_t* buffer) {
  KIV_ASSERT(fieldNo >= 0 && buffer != nullptr);
  const auto bit = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (setNull) {
    buffer[fieldNo / 8] |= bit;
  } else {
    buffer[fieldNo / 8] &= static_cast<uint8_t>(~bit);
  }
}

bool GetFieldData(int32_t fieldNo, const TKivFieldDefs& fields, void* destination,
                  const uint8_t* buffer) {
  const TKivFieldDef& field = CheckedField(10000, fieldNo, fields);
  if (IsNullFlagSet(fieldNo, buffer)) return false;
  if (destination == nullptr) return true;
  const uint8_t fieldType = field.FieldType();
  if (IsBlobFamilyField(fieldType)) return true;
  const uint8_t* slot = buffer + field.Offset();
  if (IsWideTextField(fieldType)) {
    if (!SlotIsPlaced(fields, field, 2)) CopyFailed(10733, fieldNo, field);
    *static_cast<const uint8_t**>(destination) = slot;
    return true;
  }
  if (IsNarrowTextField(fieldType)) {
    if (!SlotIsPlaced(fields, field, 1)) CopyFailed(10733, fieldNo, field);
    const size_t length = TextUnits(slot, 1, static_cast<size_t>(field.DataSize()));
    // A slot without its terminator is not a text this layer wrote.
    if (length == static_cast<size_t>(field.DataSize())) CopyFailed(10733, fieldNo, field);
    std::memcpy(destination, slot, length + 1);
    return true;
  }
  if (!SlotIsPlaced(fields, field, 0)) CopyFailed(10002, fieldNo, field);
  std::memcpy(destination, slot, static_cast<size_t>(field.DataSize()));
  return true;
}

void SetFieldData(int32_t fieldNo, const TKivFieldDefs& fields, const void* source,
                  uint8_t* buffer) {
  const TKivFieldDef& field = CheckedField(10004, fieldNo, fields);
  if (source == nullptr) {
    SetNullFlag(true, fieldNo, buffer);
    return;
  }
  const uint8_t fieldType = field.FieldType();
  uint8_t* slot = buffer + field.Offset();
  if (fieldType >= aftChar && fieldType <= aftWideVarchar) {
    const int width = IsWideTextField(fieldType) ? 2 : 1;
    if (!SlotIsPlaced(fields, field, width)) CopyFailed(10734, fieldNo, field);
    const size_t room = static_cast<size_t>(field.DataSize() / width - 1);
    const size_t units = TextUnits(static_cast<const uint8_t*>(source), width, room);
    // An empty text is NULL, as everywhere in the engine; so is a text cut
    // to nothing by a slot of size 0, so no record holds a non-NULL "".
    SetNullFlag(units == 0, fieldNo, buffer);
    std::memcpy(slot, source, units * static_cast<size_t>(width));
    std::memset(slot + units * static_cast<size_t>(width), 0, static_cast<size_t>(width));
    return;
  }
  if (!SlotIsPlaced(fields, field, 0)) CopyFailed(10732, fieldNo, field);
  SetNullFlag(false, fieldNo, buffer);
  std::memcpy(slot, source, static_cast<size_t>(field.DataSize()));
}

// --- sequence manager ------------------------------------------------------

int64_t TKivBaseSequenceManager::NextValue(int32_t sequenceId, TKivBaseSession* session) {
  TKivSequenceDef* sequence = sequenceDefs_.FindByObjectID(sequenceId);
  if (sequence == nullptr) KivRaiseFmt(30010, KivMsg::kSequenceNotFound, {sequenceId});
  int64_t next = 0;
  // Past the 64-bit range the counter sticks at its end, so an uncycled
  // sequence keeps failing instead of wrapping to the other sign.
  const bool wrapped = __builtin_add_overflow(sequence->CurrentValue, sequence->Increment, &next);
  if (wrapped) next = sequence->Increment > 0 ? INT64_MAX : INT64_MIN;
  sequence->CurrentValue = next;  // stored before the test: an overflow stays
  if (wrapped || next > sequence->MaxValue) {
    if (!sequence->Cycled) KivRaiseFmt(30009, KivMsg::kSequenceOverflow, {sequence->Name});
    sequence->CurrentValue = sequence->MinValue;
  }
  RememberIssuedValue(session, sequence->Name, sequence->CurrentValue);
  return sequence->CurrentValue;
}

void TKivBaseSequenceManager::RememberIssuedValue(TKivBaseSession*, const std::string&, int64_t) {}

// --- field manager ---------------------------------------------------------

void TKivBaseFieldManager::AssignFieldDefs(const TKivFieldDefs& defs) {
  auto fresh = std::make_shared<TKivFieldDefs>();
  fresh->Assign(defs);
  fresh->ComputeLayout();
  for (int32_t i = 0; i < fresh->Count(); ++i) fresh->GetFieldDef(i)->BaseFieldNo = i;
  fieldDefs_ = std::move(fresh);
}

TKivFieldDefs& TKivBaseFieldManager::EditFieldDefs() {
  if (fieldDefs_.use_count() > 1) {
    auto copy = std::make_shared<TKivFieldDefs>();
    copy->Assign(*fieldDefs_);
    fieldDefs_ = std::move(copy);
  }
  return *fieldDefs_;
}

namespace {

// Writes a non-NULL value already in the field's data type into its slot.
void WriteFieldValue(int32_t fieldNo, const TKivFieldDefs& fields, const TKivVariant& value,
                     uint8_t* buffer) {
  const TKivFieldDef& field = *fields.GetFieldDef(fieldNo);
  if (IsStringType(field.DataType()) || value.DataSize() >= field.DataSize()) {
    SetFieldData(fieldNo, fields, value.Data(), buffer);
    return;
  }
  // A shorter byte string fills the front of its slot; the rest is zero.
  TKivMemBlock padded(static_cast<size_t>(field.DataSize()), true);
  std::memcpy(padded.data(), value.Data(), static_cast<size_t>(value.DataSize()));
  SetFieldData(fieldNo, fields, padded.data(), buffer);
}

}  // namespace

void TKivBaseFieldManager::ApplyDefaults(TKivBaseSession* session, uint8_t* buffer,
                                         bool forInsert) {
  if (!fieldDefs_->HasAutoincFields() && !fieldDefs_->HasDefaultValues()) return;
  const int32_t count = fieldDefs_->Count();
  for (int32_t i = 0; i < count; ++i) {
    const TKivFieldDef& field = *fieldDefs_->GetFieldDef(i);
    const TKivVariant& def = field.DefaultValue;
    // A BLOB slot refers to storage of its own; a default cannot go there.
    if (def.IsNull() || IsLargeObjectType(field.DataType())) continue;
    if (def.DataType() == field.DataType()) {
      WriteFieldValue(i, *fieldDefs_, def, buffer);
    } else {
      const TKivVariant converted =
          ConvertValue(def.DataType(), def.Data(), def.DataSize(), field.DataType());
      if (!converted.IsNull()) WriteFieldValue(i, *fieldDefs_, converted, buffer);
    }
  }
  if (!forInsert || !fieldDefs_->HasAutoincFields()) return;
  for (int32_t i = 0; i < count; ++i) {
    const TKivFieldDef& field = *fieldDefs_->GetFieldDef(i);
    if (!IsAutoincFieldType(field.FieldType())) continue;
    KIV_ASSERT(sequences_ != nullptr);
    const int64_t value = sequences_->NextValue(field.SequenceID, session);
    // The low DataSize bytes, little-endian: a 4-byte field gets the value
    // cut to 32 bits.
    uint8_t bytes[8];
    for (int k = 0; k < 8; ++k)
      bytes[k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
    const int32_t size = std::min<int32_t>(field.DataSize(), 8);
    if (!SlotIsPlaced(*fieldDefs_, field, size)) CopyFailed(10732, i, field);
    std::memcpy(buffer + field.Offset(), bytes, static_cast<size_t>(size));
    SetNullFlag(false, i, buffer);
  }
}

// --- index manager ---------------------------------------------------------

TKivIndex* TKivBaseIndexManager::OpenIndex(int32_t i) const {
  KIV_ASSERT(i >= 0 && i < OpenIndexCount());
  return openIndexes_[static_cast<size_t>(i)].get();
}

void TKivBaseIndexManager::AddOpenIndex(TKivIndexPtr index) {
  KIV_ASSERT(index != nullptr);
  openIndexes_.push_back(std::move(index));
}

void TKivBaseIndexManager::ReleaseOpenIndex(int32_t i) {
  KIV_ASSERT(i >= 0 && i < OpenIndexCount());
  openIndexes_.erase(openIndexes_.begin() + i);
}
