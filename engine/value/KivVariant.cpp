#include "value/KivVariant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "platform/KivText.h"

static_assert(std::endian::native == std::endian::little,
              "value encodings and the stream form are little-endian byte images");
static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10,
              "EXTENDED is stored as the first 10 bytes of an x87 80-bit long double");

// ---------------------------------------------------------------------------
// Type tables. The order of kSqlFieldTypes is part of the contract: every
// lookup answers the first matching row, so e.g. base FLOAT maps back to
// "Double" (row FLOAT) and ftSmallint to SIGNEDINT16, not SIGNEDINT8.
// ---------------------------------------------------------------------------
const TSQLFieldType kSqlFieldTypes[kSqlFieldTypeCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftVarchar, bftString, ftString},
    {"VARCHAR", aftVarchar, bftString, ftString},
    {"VARCHAR2", aftVarchar, bftString, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideVarchar, bftWideString, ftWideString},
    {"WIDEVARCHAR", aftWideVarchar, bftWideString, ftWideString},
    {"SIGNEDINT16", aftSmallInt, bftSignedInt16, ftSmallint},
    {"SMALLINT", aftSmallInt, bftSignedInt16, ftSmallint},
    {"SIGNEDINT8", aftShortInt, bftSignedInt8, ftSmallint},
    {"SHORTINT", aftShortInt, bftSignedInt8, ftSmallint},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT64", aftLargeInt, bftSignedInt64, ftLargeint},
    {"LARGEINT", aftLargeInt, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeInt, bftSignedInt64, ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortInt, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallInt, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeInt, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftFloat, ftFloat},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftFloat, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftMemo, ftMemo},
    {"CLOB", aftMemo, bftMemo, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftMemo, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideMemo, ftMemo},
    {"WIDECLOB", aftWideMemo, bftWideMemo, ftMemo},
};

const TKivFieldTypeDesc kAdvancedFieldTypes[35] = {
    {"Char", aftChar},
    {"Varchar", aftVarchar},
    {"WideChar", aftWideChar},
    {"WideVarchar", aftWideVarchar},
    {"ShortInt", aftShortInt},
    {"SmallInt", aftSmallInt},
    {"Integer", aftInteger},
    {"LargeInt", aftLargeInt},
    {"Byte", aftByte},
    {"Word", aftWord},
    {"Cardinal", aftCardinal},
    {"AutoInc", aftAutoInc},
    {"AutoIncShortInt", aftAutoIncShortInt},
    {"AutoIncSmallInt", aftAutoIncSmallInt},
    {"AutoIncInteger", aftAutoIncInteger},
    {"AutoIncLargeInt", aftAutoIncLargeInt},
    {"AutoIncByte", aftAutoIncByte},
    {"AutoIncWord", aftAutoIncWord},
    {"AutoIncCardinal", aftAutoIncCardinal},
    {"Single", aftSingle},
    {"Double", aftDouble},
    {"Extended", aftExtended},
    {"Boolean", aftBoolean},
    {"Currency", aftCurrency},
    {"Date", aftDate},
    {"Time", aftTime},
    {"DateTime", aftDateTime},
    {"TimeStamp", aftTimeStamp},
    {"Bytes", aftBytes},
    {"VarBytes", aftVarBytes},
    {"BLOB", aftBlob},
    {"Graphic", aftGraphic},
    {"Memo", aftMemo},
    {"FormattedMemo", aftFormattedMemo},
    {"WideMemo", aftWideMemo},
};

bool IsStringType(uint8_t t) {
  return (t >= bftChar && t <= bftWideString) || t == bftMemo || t == bftWideMemo;
}
bool IsWideStringType(uint8_t t) {
  return t == bftWideChar || t == bftWideString || t == bftWideMemo;
}
bool IsLargeObjectType(uint8_t t) {
  return t >= bftBlob && t <= bftWideMemo;
}
bool IsNumericType(uint8_t t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsIntegerType(uint8_t t) {
  return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}

int32_t BaseTypeFixedSize(uint8_t baseType) {
  switch (baseType) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftFloat:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    case bftChar:
    case bftWideChar:
    case bftString:
    case bftWideString:
    case bftBlob:
    case bftMemo:
    case bftWideMemo:
    case bftBytes:
    case bftVarBytes:
      return 0;
    default:
      KivRaiseFmt(30050, KivMsg::kUnknownDataType, {BaseTypeName(baseType)});
  }
}

std::string BaseTypeName(uint8_t baseType) {
  if (baseType != bftUnknown)
    for (const TSQLFieldType& row : kSqlFieldTypes)
      if (row.BaseType == baseType) return std::string(row.Name);
  return "UNKNOWN(" + std::to_string(baseType) + ")";
}

std::string_view AdvancedTypeName(uint8_t advancedType) {
  if (advancedType < 1 || advancedType > 35) return {};
  return kAdvancedFieldTypes[advancedType - 1].Name;
}

TKivAdvancedFieldType SqlTypeNameToAdvanced(std::string_view name) {
  for (const TSQLFieldType& row : kSqlFieldTypes)
    if (KivPlatform::AnsiSameText(row.Name, name)) return row.AdvancedType;
  return aftUnknown;
}

TKivBaseFieldType AdvancedToBaseType(uint8_t advancedType) {
  for (const TSQLFieldType& row : kSqlFieldTypes)
    if (row.AdvancedType == advancedType) return row.BaseType;
  return bftUnknown;
}

TKivAdvancedFieldType BaseToAdvancedType(uint8_t baseType) {
  for (const TSQLFieldType& row : kSqlFieldTypes)
    if (row.BaseType == baseType) return row.AdvancedType;
  return aftUnknown;
}

TKivAdvancedFieldType PlatformToAdvancedType(TKivPlatformFieldType platformType) {
  for (const TSQLFieldType& row : kSqlFieldTypes)
    if (row.PlatformType == platformType) return row.AdvancedType;
  KivRaiseFmt(30289, KivMsg::kUnknownDataType, {std::to_string(static_cast<int>(platformType))});
}

// ---------------------------------------------------------------------------
// Value object
// ---------------------------------------------------------------------------
namespace {

// Value data is reached through unaligned pointers (manager blocks carry a
// 9-byte header), so every multi-byte read and write goes through memcpy.
template <typename V>
V Load(const uint8_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Characters of a text before its terminator, never looking past `bytes`
// (a text without terminator counts up to the end of its data).
size_t TextUnits(const uint8_t* p, size_t bytes, bool wide) {
  if (p == nullptr) return 0;
  size_t n = 0;
  if (wide) {
    const size_t units = bytes / 2;
    while (n < units && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
  } else {
    while (n < bytes && p[n] != 0) ++n;
  }
  return n;
}

// Characters of a zero-terminated text of unknown length.
size_t TerminatedUnits(const uint8_t* p, bool wide) {
  if (p == nullptr) return 0;
  return TextUnits(p, std::numeric_limits<size_t>::max() / 4, wide);
}

// A buffer for copying a value; every failure to get one is the copy's
// failure (30054), whatever the manager said.
uint8_t* AllocateForCopy(size_t size) {
  try {
    return TKivMemoryManager::Instance().Allocate(size);
  } catch (const EKivException&) {
  } catch (const std::bad_alloc&) {
  }
  KivRaise(30054, KivMsg::kCannotCopyData);
}

bool IsFixedTextType(uint8_t t) {
  return IsStringType(t) && !IsLargeObjectType(t);
}

template <typename V>
V ReadFixed(const TKivVariant& self, uint8_t type) {
  TKivVariant r = self.GetAs(type);
  if (r.IsNull()) KivRaise(30016, KivMsg::kValueIsNull);
  // A raw value shorter than its type (SetData with a wrong size) must not be
  // read past its end.
  if (r.DataSize() < BaseTypeFixedSize(type))
    KivRaiseFmt(30051, KivMsg::kCannotCast, {BaseTypeName(self.DataType()), BaseTypeName(type)});
  V v{};
  std::memcpy(&v, r.Data(), static_cast<size_t>(BaseTypeFixedSize(type)));
  return v;
}

// Platform floating date-time: whole days since 30 December 1899; the
// fraction's magnitude is the time of day, also for dates before day 0.
// Milliseconds are rounded (the float cannot hold them exactly).
void SplitFloatDateTime(double v, uint8_t target, int32_t& day, int32_t& ms) {
  if (!std::isfinite(v))
    KivRaiseFmt(30051, KivMsg::kCannotCast, {BaseTypeName(bftFloat), BaseTypeName(target)});
  long double whole = std::trunc(static_cast<long double>(v));
  long double frac = std::fabs(static_cast<long double>(v) - whole);
  long double msRounded = std::round(frac * kMillisecondsPerDay);
  if (msRounded >= kMillisecondsPerDay) {
    msRounded = 0;
    whole += v < 0 ? -1 : 1;
  }
  const long double dayNumber = whole + kDateDelta;
  if (dayNumber < std::numeric_limits<int32_t>::min() ||
      dayNumber > std::numeric_limits<int32_t>::max())
    KivRaiseFmt(30051, KivMsg::kCannotCast, {BaseTypeName(bftFloat), BaseTypeName(target)});
  day = static_cast<int32_t>(dayNumber);
  ms = static_cast<int32_t>(msRounded);
}

}  // namespace

TKivVariant::TKivVariant(uint8_t dataType) : dataType_(dataType) {}

TKivVariant::~TKivVariant() {
  ReleaseData();
}

TKivVariant::TKivVariant(TKivVariant&& other) noexcept {
  TakeDataOf(other);
}

TKivVariant& TKivVariant::operator=(TKivVariant&& other) noexcept {
  if (this == &other) return *this;
  ReleaseData();
  TakeDataOf(other);
  return *this;
}

void TKivVariant::TakeDataOf(TKivVariant& other) {
  dataType_ = other.dataType_;
  dataSize_ = other.dataSize_;
  borrowed_ = other.borrowed_;
  nullFlag_ = other.nullFlag_;
  if (other.data_ == other.inline_) {
    std::memcpy(inline_, other.inline_, std::min(static_cast<size_t>(dataSize_), kInlineSize));
    data_ = inline_;
  } else {
    data_ = other.data_;
  }
  other.dataType_ = bftUnknown;
  other.dataSize_ = 0;
  other.data_ = nullptr;
  other.borrowed_ = false;
  other.nullFlag_ = 255;
}

void TKivVariant::ReleaseData() {
  if (data_ != nullptr && !borrowed_ && data_ != inline_) TKivMemoryManager::Instance().Free(data_);
  data_ = nullptr;
  borrowed_ = false;
}

uint8_t* TKivVariant::RoomForCopy(size_t size) {
  if (size <= kInlineSize && data_ != inline_) return inline_;
  return AllocateForCopy(size);
}

size_t TKivVariant::OwnedCapacity() const {
  if (data_ == nullptr || borrowed_) return 0;
  if (data_ == inline_) return kInlineSize;
  return TKivMemoryManager::BlockSize(data_);
}

void TKivVariant::Clear(uint8_t dataType) {
  ReleaseData();
  dataType_ = dataType;
  dataSize_ = 0;
  nullFlag_ = 255;
}

void TKivVariant::Allocate(int32_t size) {
  KIV_ASSERT(size >= 0);
  uint8_t* block = nullptr;
  if (size > 0) {
    block = static_cast<size_t>(size) <= kInlineSize && data_ != inline_
                ? inline_
                : TKivMemoryManager::Instance().Allocate(static_cast<size_t>(size));
  }
  ReleaseData();
  data_ = block;
  dataSize_ = block != nullptr ? size : 0;
  nullFlag_ = block != nullptr ? 0 : 255;
}

// The new block is filled before the old data goes, so `bytes` may point into
// this object's own data. Fixed-width texts are cut at their first zero and
// re-terminated; an empty one stores nothing.
void TKivVariant::StoreCopy(const void* bytes, int32_t size, uint8_t dataType) {
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  size_t payload = (src != nullptr && size > 0) ? static_cast<size_t>(size) : 0;
  size_t total = payload;
  if (IsFixedTextType(dataType)) {
    const bool wide = IsWideStringType(dataType);
    const size_t unit = wide ? 2 : 1;
    const size_t units = TextUnits(src, payload, wide);
    payload = units * unit;
    total = units == 0 ? 0 : payload + unit;
  }
  if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    KivRaise(30054, KivMsg::kCannotCopyData);
  // A block of our own that is large enough takes the copy in place, so a
  // value reused row after row (a scratch value, a node's result) allocates
  // only when a longer value comes. memmove: src may lie in that block.
  if (total > 0 && OwnedCapacity() >= total) {
    std::memmove(data_, src, payload);
    std::memset(data_ + payload, 0, total - payload);
    dataSize_ = static_cast<int32_t>(total);
    dataType_ = dataType;
    nullFlag_ = 0;
    return;
  }
  uint8_t* block = nullptr;
  if (total > 0) {
    block = RoomForCopy(total);
    std::memcpy(block, src, payload);
    std::memset(block + payload, 0, total - payload);
  }
  ReleaseData();
  data_ = block;
  dataSize_ = static_cast<int32_t>(total);
  dataType_ = dataType;
  nullFlag_ = block != nullptr ? 0 : 255;
}

void TKivVariant::Assign(const TKivVariant& source, bool copy) {
  if (&source == this) {
    // Assigning to itself can only mean "take your own copy".
    if (copy && borrowed_ && data_ != nullptr) {
      uint8_t* block = RoomForCopy(static_cast<size_t>(dataSize_));
      std::memcpy(block, data_, static_cast<size_t>(dataSize_));
      data_ = block;
      borrowed_ = false;
    }
    return;
  }
  const bool hasData = source.data_ != nullptr && source.dataSize_ > 0;
  if (!hasData) {
    ReleaseData();
  } else if (copy && data_ == inline_ && static_cast<size_t>(source.dataSize_) <= kInlineSize) {
    std::memmove(inline_, source.data_, static_cast<size_t>(source.dataSize_));
  } else if (copy) {
    uint8_t* block = RoomForCopy(static_cast<size_t>(source.dataSize_));
    std::memcpy(block, source.data_, static_cast<size_t>(source.dataSize_));
    ReleaseData();
    data_ = block;
  } else {
    ReleaseData();
    data_ = source.data_;
    borrowed_ = true;
  }
  dataType_ = source.dataType_;
  dataSize_ = hasData ? source.dataSize_ : 0;
  nullFlag_ = hasData ? source.nullFlag_ : 255;
}

// Raw bytes have no null state of their own: they are a value when present,
// except an empty fixed-width text, which the engine holds as NULL.
void TKivVariant::SetData(const void* bytes, int32_t size, uint8_t dataType, bool copy) {
  if (copy) {
    StoreCopy(bytes, size, dataType);
    return;
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  bool present = src != nullptr && size > 0;
  if (present && IsFixedTextType(dataType))
    present = TextUnits(src, static_cast<size_t>(size), IsWideStringType(dataType)) > 0;
  ReleaseData();
  dataType_ = dataType;
  if (!present) {
    dataSize_ = 0;
    nullFlag_ = 255;
    return;
  }
  // Borrowed data is never written through by this object; the record
  // buffer it points into belongs to the caller.
  data_ = const_cast<uint8_t*>(src);
  dataSize_ = size;
  borrowed_ = true;
  nullFlag_ = 0;
}

bool TKivVariant::GetData(void* buffer, int32_t bufferSize) const {
  if (IsNull()) return false;
  if (bufferSize != -1 && bufferSize < dataSize_) KivRaise(20056, KivMsg::kBufferSizeExceeded);
  std::memcpy(buffer, data_, static_cast<size_t>(dataSize_));
  return true;
}

void TKivVariant::SetAs(const void* value, uint8_t dataType) {
  const uint8_t* src = static_cast<const uint8_t*>(value);
  const bool text = IsStringType(dataType);
  int32_t fixedSize = 0;
  if (!text) {
    // BLOB, BYTES and VARBYTES carry no length of their own; they are stored
    // with SetData, never through a bare pointer.
    fixedSize = BaseTypeFixedSize(dataType);
    if (fixedSize == 0) KivRaiseFmt(30050, KivMsg::kUnknownDataType, {BaseTypeName(dataType)});
    KIV_ASSERT(src != nullptr);
  }

  // Same fixed-size type over owned data of exactly that size: overwrite.
  if (!text && dataType == dataType_ && data_ != nullptr && !borrowed_ && dataSize_ == fixedSize) {
    std::memmove(data_, src, static_cast<size_t>(fixedSize));
    nullFlag_ = 0;
    return;
  }

  const bool wide = IsWideStringType(dataType);
  const size_t unit = wide ? 2 : 1;
  const size_t units = text ? TerminatedUnits(src, wide) : 0;
  // Size of the value in the encoding of the type it is stored as: a large
  // object holds text without terminator.
  auto encodedSize = [&](uint8_t storedAs) -> int32_t {
    if (!text) return fixedSize;
    size_t n = IsLargeObjectType(storedAs) ? units * unit : (units + 1) * unit;
    if (units == 0) n = 0;
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      KivRaise(30054, KivMsg::kCannotCopyData);
    return static_cast<int32_t>(n);
  };

  if (IsLargeObjectType(dataType_)) {
    // No conversion into a large object: an empty one takes the bytes as its
    // content, one that held data is replaced by a value of the given type.
    const uint8_t storedAs = data_ != nullptr ? dataType : dataType_;
    StoreCopy(src, encodedSize(storedAs), storedAs);
    return;
  }

  const uint8_t target = dataType_ == bftUnknown ? dataType : dataType_;
  if (target == dataType) {
    StoreCopy(src, encodedSize(target), target);
    return;
  }
  // Converted first, replaced after: a failed conversion leaves the object
  // as it was.
  TKivVariant converted = ConvertValue(dataType, src, encodedSize(dataType), target);
  *this = std::move(converted);
}

TKivVariant TKivVariant::GetAs(uint8_t dataType) const {
  if (IsNull()) KivRaise(30016, KivMsg::kValueIsNull);
  TKivVariant result(dataType);
  if (dataType == dataType_ && !IsFixedTextType(dataType)) {
    result.SetData(data_, dataSize_, dataType, false);
    return result;
  }
  const bool sameWidthText = IsStringType(dataType) && IsStringType(dataType_) &&
                             IsWideStringType(dataType) == IsWideStringType(dataType_);
  if (sameWidthText && !IsLargeObjectType(dataType_)) {
    const bool wide = IsWideStringType(dataType_);
    const size_t unit = wide ? 2 : 1;
    const size_t units = TextUnits(data_, static_cast<size_t>(dataSize_), wide);
    if (IsLargeObjectType(dataType)) {
      result.SetData(data_, static_cast<int32_t>(units * unit), dataType, false);
      return result;
    }
    // Only a terminated text can be lent out as a fixed-width text.
    if ((units + 1) * unit <= static_cast<size_t>(dataSize_)) {
      result.SetData(data_, static_cast<int32_t>((units + 1) * unit), dataType, false);
      return result;
    }
  }
  // Everything else, a large object read as a fixed-width text included
  // (its content has no terminator), is a converted copy.
  return ConvertValue(dataType_, data_, dataSize_, dataType);
}

// --- typed accessors -------------------------------------------------------

int8_t TKivVariant::AsShortInt() const {
  return ReadFixed<int8_t>(*this, bftSignedInt8);
}
void TKivVariant::SetAsShortInt(int8_t v) {
  SetAs(&v, bftSignedInt8);
}
int16_t TKivVariant::AsSmallInt() const {
  return ReadFixed<int16_t>(*this, bftSignedInt16);
}
void TKivVariant::SetAsSmallInt(int16_t v) {
  SetAs(&v, bftSignedInt16);
}
int32_t TKivVariant::AsInteger() const {
  return ReadFixed<int32_t>(*this, bftSignedInt32);
}
void TKivVariant::SetAsInteger(int32_t v) {
  SetAs(&v, bftSignedInt32);
}
int64_t TKivVariant::AsLargeInt() const {
  return ReadFixed<int64_t>(*this, bftSignedInt64);
}
void TKivVariant::SetAsLargeInt(int64_t v) {
  SetAs(&v, bftSignedInt64);
}
uint8_t TKivVariant::AsByte() const {
  return ReadFixed<uint8_t>(*this, bftUnsignedInt8);
}
void TKivVariant::SetAsByte(uint8_t v) {
  SetAs(&v, bftUnsignedInt8);
}
uint16_t TKivVariant::AsWord() const {
  return ReadFixed<uint16_t>(*this, bftUnsignedInt16);
}
void TKivVariant::SetAsWord(uint16_t v) {
  SetAs(&v, bftUnsignedInt16);
}
uint32_t TKivVariant::AsCardinal() const {
  return ReadFixed<uint32_t>(*this, bftUnsignedInt32);
}
void TKivVariant::SetAsCardinal(uint32_t v) {
  SetAs(&v, bftUnsignedInt32);
}
float TKivVariant::AsSingle() const {
  return ReadFixed<float>(*this, bftSingle);
}
void TKivVariant::SetAsSingle(float v) {
  SetAs(&v, bftSingle);
}
double TKivVariant::AsFloat() const {
  return ReadFixed<double>(*this, bftFloat);
}
void TKivVariant::SetAsFloat(double v) {
  SetAs(&v, bftFloat);
}

// ReadFixed copies the 10 encoded bytes into a zeroed long double, which
// leaves its padding bytes zero.
long double TKivVariant::AsExtended() const {
  return ReadFixed<long double>(*this, bftExtended);
}
void TKivVariant::SetAsExtended(long double v) {
  SetAs(&v, bftExtended);
}

int32_t TKivVariant::AsDate() const {
  return ReadFixed<int32_t>(*this, bftDate);
}
void TKivVariant::SetAsDate(int32_t dayNumber) {
  SetAs(&dayNumber, bftDate);
}
int32_t TKivVariant::AsTime() const {
  return ReadFixed<int32_t>(*this, bftTime);
}
void TKivVariant::SetAsTime(int32_t milliseconds) {
  SetAs(&milliseconds, bftTime);
}

TKivDateTimeRec TKivVariant::AsDateTime() const {
  static_assert(sizeof(TKivDateTimeRec) == 8, "DATETIME is day number then milliseconds");
  return ReadFixed<TKivDateTimeRec>(*this, bftDateTime);
}
void TKivVariant::SetAsDateTime(TKivDateTimeRec v) {
  SetAs(&v, bftDateTime);
}

double TKivVariant::AsDateFloat() const {
  return static_cast<double>(static_cast<int64_t>(AsDate()) - kDateDelta);
}
void TKivVariant::SetAsDateFloat(double v) {
  int32_t day = 0;
  int32_t ms = 0;
  SplitFloatDateTime(std::trunc(v), bftDate, day, ms);
  SetAsDate(day);
}

double TKivVariant::AsTimeFloat() const {
  return static_cast<double>(AsTime()) / kMillisecondsPerDay;
}
void TKivVariant::SetAsTimeFloat(double v) {
  int32_t day = 0;
  int32_t ms = 0;
  SplitFloatDateTime(v - std::trunc(v), bftTime, day, ms);
  // A fraction that rounds up to a whole day is midnight again.
  SetAsTime(day == kDateDelta ? ms : 0);
}

double TKivVariant::AsDateTimeFloat() const {
  const TKivDateTimeRec rec = AsDateTime();
  // A missing day (-2147483648) or time of day (-1) adds nothing.
  const double days = rec.Date == std::numeric_limits<int32_t>::min()
                          ? 0.0
                          : static_cast<double>(static_cast<int64_t>(rec.Date) - kDateDelta);
  const double frac = rec.Time == -1 ? 0.0 : static_cast<double>(rec.Time) / kMillisecondsPerDay;
  return days < 0 ? days - frac : days + frac;
}
void TKivVariant::SetAsDateTimeFloat(double v) {
  TKivDateTimeRec rec;
  SplitFloatDateTime(v, bftDateTime, rec.Date, rec.Time);
  SetAsDateTime(rec);
}

bool TKivVariant::AsLogical() const {
  return ReadFixed<int16_t>(*this, bftLogical) != 0;
}
void TKivVariant::SetAsLogical(bool v) {
  const int16_t encoded = v ? -1 : 0;
  if (TryOverwriteFixed(&encoded, bftLogical, sizeof encoded)) return;
  SetAs(&encoded, bftLogical);
}

double TKivVariant::AsCurrency() const {
  return ReadFixed<double>(*this, bftCurrency);
}
void TKivVariant::SetAsCurrency(double v) {
  SetAs(&v, bftCurrency);
}

std::string TKivVariant::AsString() const {
  if (IsNull()) return {};
  // An 8-bit large object is delivered whole, whatever bytes it holds.
  if (dataType_ == bftMemo)
    return std::string(reinterpret_cast<const char*>(data_), static_cast<size_t>(dataSize_));
  TKivVariant r = GetAs(bftString);
  if (r.IsNull()) return {};
  const size_t n = TextUnits(r.Data(), static_cast<size_t>(r.DataSize()), false);
  return std::string(reinterpret_cast<const char*>(r.Data()), n);
}

void TKivVariant::SetAsString(std::string_view v) {
  // SetAs takes a terminated text; a string value ends at its first zero.
  const std::string text(v.substr(0, v.find('\0')));
  SetAs(text.c_str(), bftString);
}

std::u16string TKivVariant::AsWideString() const {
  if (IsNull()) return {};
  TKivVariant r = GetAs(bftWideString);
  if (r.IsNull()) return {};
  const size_t n = TextUnits(r.Data(), static_cast<size_t>(r.DataSize()), true);
  std::u16string out(n, u'\0');
  std::memcpy(out.data(), r.Data(), n * 2);
  return out;
}

void TKivVariant::SetAsWideString(std::u16string_view v) {
  const std::u16string text(v.substr(0, v.find(u'\0')));
  SetAs(text.c_str(), bftWideString);
}

// --- retyping ----------------------------------------------------------------

void TKivVariant::ConvertTo(uint8_t dataType) {
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  if (dataType == dataType_) return;
  TKivVariant converted = ConvertValue(dataType_, data_, dataSize_, dataType);
  *this = std::move(converted);
}

void TKivVariant::SetDataType(uint8_t dataType) {
  try {
    ConvertTo(dataType);
  } catch (const EKivException& e) {
    // Only "cannot convert" turns into a NULL; running out of memory stays a
    // failure.
    if (e.NativeError() != 30051 && e.NativeError() != 30052) throw;
    Clear(dataType);
  }
}

int32_t TKivVariant::StringLength() const {
  if (IsLargeObjectType(dataType_)) return dataSize_;
  if (IsNull() || !IsStringType(dataType_)) return -1;
  return static_cast<int32_t>(
      TextUnits(data_, static_cast<size_t>(dataSize_), IsWideStringType(dataType_)));
}

// --- stream form -------------------------------------------------------------

void TKivVariant::SaveToStream(std::ostream& stream) const {
  const bool isNull = IsNull();
  const char header[2] = {static_cast<char>(dataType_), static_cast<char>(isNull ? 255 : 0)};
  stream.write(header, 2);
  if (isNull) return;
  uint8_t size[4];
  std::memcpy(size, &dataSize_, 4);
  stream.write(reinterpret_cast<const char*>(size), 4);
  stream.write(reinterpret_cast<const char*>(data_), dataSize_);
}

void TKivVariant::LoadFromStream(std::istream& stream) {
  Clear();
  auto readExactly = [&stream](void* into, int64_t count) {
    stream.read(static_cast<char*>(into), static_cast<std::streamsize>(count));
    const int64_t got = stream.gcount();
    if (got != count)
      KivRaiseFmt(30055, KivMsg::kStreamReadError,
                  {static_cast<long long>(count), static_cast<long long>(got)});
  };

  uint8_t header[2];
  readExactly(header, 2);
  if (header[1] != 0) {
    Clear(header[0]);
    return;
  }
  uint8_t sizeBytes[4];
  readExactly(sizeBytes, 4);
  const int32_t size = Load<int32_t>(sizeBytes);
  if (size < 0) KivRaiseFmt(30055, KivMsg::kStreamReadError, {static_cast<long long>(size), 0LL});

  // A damaged size must not reserve memory the stream cannot fill: the block
  // grows with what actually arrives.
  constexpr int32_t kChunk = 64 * 1024;
  TKivMemBlock block;
  int32_t have = 0;
  while (have < size) {
    const int32_t want = std::min(size - have, kChunk);
    const size_t capacity = block.size();
    if (static_cast<size_t>(have) + static_cast<size_t>(want) > capacity) {
      const size_t grown = std::max<size_t>(capacity * 2, static_cast<size_t>(have) + want);
      const size_t next = std::min<size_t>(grown, static_cast<size_t>(size));
      if (!block)
        block = TKivMemBlock(next);
      else
        block.Resize(next, false);
    }
    stream.read(reinterpret_cast<char*>(block.data() + have), want);
    const int32_t got = static_cast<int32_t>(stream.gcount());
    if (got != want)
      KivRaiseFmt(30055, KivMsg::kStreamReadError,
                  {static_cast<long long>(size), static_cast<long long>(have + got)});
    have += want;
  }
  if (IsFixedTextType(header[0])) {
    // A text from outside gets its terminator back; StoreCopy re-terminates.
    StoreCopy(block.data(), size, header[0]);
    return;
  }
  dataType_ = header[0];
  if (size > 0) {
    data_ = block.Release();
    dataSize_ = size;
    nullFlag_ = 0;
  }
}
