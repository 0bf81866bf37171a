// TKivVariant: the engine's self-describing value (a constant, an expression
// result, a field value read from or written to a cursor, a parameter), and
// the tables of data type codes that every layer shares.
//
// Files: KivVariant.cpp (type tables, value object, storing and reading),
// KivVariantConvert.cpp (the conversion matrix), KivVariantCompare.cpp
// (common type, comparison, hash), KivVariantArith.cpp (negation and the
// other arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Base field types: how a value is encoded. Codes are fixed (record layouts,
// streams and messages depend on them); 0 and 25..255 are unknown.
//
//   code type           encoding                                  size
//   1    CHAR           8-bit text + one zero byte                len + 1
//   2    WIDECHAR       UTF-16 code units + one zero unit         2 (len + 1)
//   3    STRING         as CHAR                                   len + 1
//   4    WIDESTRING     as WIDECHAR                               2 (len + 1)
//   5    SIGNEDINT8     two's complement                          1
//   6    SIGNEDINT16    little-endian                             2
//   7    SIGNEDINT32    little-endian                             4
//   8    SIGNEDINT64    little-endian                             8
//   9    UNSIGNEDINT8                                             1
//   10   UNSIGNEDINT16  little-endian                             2
//   11   UNSIGNEDINT32  little-endian                             4
//   12   SINGLE         IEEE binary32                             4
//   13   FLOAT          IEEE binary64                             8
//   14   EXTENDED       x87 80-bit extended                       10
//   15   DATE           int32 day number, day 1 = 1 Jan 1         4
//   16   TIME           int32 milliseconds since midnight         4
//   17   DATETIME       DATE day number, then TIME milliseconds   8
//   18   BLOB           content bytes                             content (8 in a record)
//   19   MEMO           8-bit text, compared/converted as CHAR    content (8 in a record)
//   20   WIDEMEMO       UTF-16 text, as WIDECHAR                  content (8 in a record)
//   21   LOGICAL        int16: 0 false, -1 written for true       2
//   22   CURRENCY       IEEE binary64 amount                      8
//   23   BYTES          raw bytes                                 declared length
//   24   VARBYTES       raw bytes                                 declared length
// ---------------------------------------------------------------------------
enum TKivBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftString = 3,
  bftWideString = 4,
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,
  bftFloat = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftMemo = 19,
  bftWideMemo = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
};

// Advanced field types: the base types plus auto-increment, date/time, memo
// and graphic flavours. Field definitions and expression nodes report these.
enum TKivAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftVarchar = 2,
  aftWideChar = 3,
  aftWideVarchar = 4,
  aftShortInt = 5,
  aftSmallInt = 6,
  aftInteger = 7,
  aftLargeInt = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortInt = 13,
  aftAutoIncSmallInt = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeInt = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
};

// Field types of the dataset layer (our own field objects). Only the kinds
// the SQL type table maps are listed; the numbering is ours and is what
// error 30289 prints.
enum TKivPlatformFieldType : uint8_t {
  ftUnknown = 0,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftTimeStamp,
};

// Description of an advanced type: its name ("Varchar") and code.
struct TKivFieldTypeDesc {
  std::string_view Name;
  TKivAdvancedFieldType Code;
};

// One row of the SQL type table (58 rows, in the fixed order the lookups
// depend on: first match wins).
struct TSQLFieldType {
  std::string_view Name;
  TKivAdvancedFieldType AdvancedType;
  TKivBaseFieldType BaseType;
  TKivPlatformFieldType PlatformType;
};

inline constexpr int kSqlFieldTypeCount = 58;
extern const TSQLFieldType kSqlFieldTypes[kSqlFieldTypeCount];
extern const TKivFieldTypeDesc kAdvancedFieldTypes[35];  // index = code - 1

// --- type classes (tests on the base type) ---
bool IsStringType(uint8_t baseType);       // 1, 2, 3, 4, 19, 20
bool IsWideStringType(uint8_t baseType);   // 2, 4, 20
bool IsLargeObjectType(uint8_t baseType);  // 18, 19, 20
bool IsNumericType(uint8_t baseType);      // 5..14, 22
bool IsIntegerType(uint8_t baseType);      // 5..11
// Largest value an integer type holds (for unsigned-range checks);
// REQUIRES: IsIntegerType(baseType).
uint64_t IntegerTypeMax(uint8_t baseType);

// Most characters the text of a value of a numeric or LOGICAL base type can
// have when converted to a string ("-2147483648", 15 significant digits of a
// float with sign, point and exponent, "False"); 0 when the text's length is
// not bounded by the type (texts, large objects) or depends on the locale
// (CURRENCY, dates and times).
int32_t MaxTextLength(uint8_t baseType);

// Fixed encoded size of a base type; 0 for the types whose size is the
// value's (texts, BYTES, VARBYTES, large objects outside a record).
// Unknown codes fail with 30050.
int32_t BaseTypeFixedSize(uint8_t baseType);
// Message name of a base type ("STRING"; "UNKNOWN(<code>)" for codes
// without a row, so messages about bad codes still read well).
std::string BaseTypeName(uint8_t baseType);
// Description name of an advanced type ("Varchar"); "" for unknown codes.
std::string_view AdvancedTypeName(uint8_t advancedType);

// The four lookups of the SQL type table.
// Case-insensitive name, first match; aftUnknown when none.
TKivAdvancedFieldType SqlTypeNameToAdvanced(std::string_view name);
// First row with that advanced type; bftUnknown when none.
TKivBaseFieldType AdvancedToBaseType(uint8_t advancedType);
// First row with that base type; aftUnknown when none.
TKivAdvancedFieldType BaseToAdvancedType(uint8_t baseType);
// First row with that platform type; fails with 30289 when none.
TKivAdvancedFieldType PlatformToAdvancedType(TKivPlatformFieldType platformType);

// Common base type of two operands (asymmetric: the left type is looked up
// first); 0 when they are incompatible.
TKivBaseFieldType CommonBaseType(uint8_t leftType, uint8_t rightType);

// Result codes of TKivVariant::Compare.
enum TKivCompareResult : uint8_t {
  crEqual = 0,
  crLess = 1,       // left is less
  crGreater = 2,    // left is greater
  crLeftNull = 3,   // only the left is NULL (raw-NULL mode only)
  crRightNull = 4,  // only the right is NULL (raw-NULL mode only)
  crBothNull = 5,   // both are NULL (raw-NULL mode only)
};

// Date and time as the value object stores them.
struct TKivDateTimeRec {
  int32_t Date = 0;  // day number
  int32_t Time = 0;  // milliseconds; -1 = no time of day
};

// Day number of 30 December 1899, day 0 of the platform's floating date-time.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMillisecondsPerDay = 86400000;

// ---------------------------------------------------------------------------
// TKivVariant
//
// Invariants:
//  - NULL when NullFlag != 0 or Data is null; a NULL keeps its DataType.
//  - An empty text (any string type) is stored as no data, i.e. NULL.
//  - String data always ends in its terminator (one zero byte, or one zero
//    code unit for wide types); readers stop at the first zero.
//  - Unless Borrowed, the object owns Data (a TKivMemoryManager block) and
//    frees it when cleared, retyped or destroyed. A borrowed value must not
//    outlive the buffer it points into (the cursor's record buffer decides).
// Not shared between threads: each expression node and operator owns its own.
// ---------------------------------------------------------------------------
class TKivVariant {
 public:
  explicit TKivVariant(uint8_t dataType = bftUnknown);  // Create: a NULL of that type
  ~TKivVariant();
  TKivVariant(const TKivVariant&) = delete;
  TKivVariant& operator=(const TKivVariant&) = delete;
  // Moves keep Borrowed; the source becomes an untyped NULL.
  TKivVariant(TKivVariant&& other) noexcept;
  TKivVariant& operator=(TKivVariant&& other) noexcept;

  uint8_t DataType() const { return dataType_; }
  int32_t DataSize() const { return dataSize_; }
  const uint8_t* Data() const { return data_; }
  uint8_t* Data() { return data_; }
  bool Borrowed() const { return borrowed_; }
  uint8_t NullFlag() const { return nullFlag_; }

  // Frees owned data, takes the given type, DataSize 0, not borrowed, NULL.
  void Clear(uint8_t dataType = bftUnknown);
  // Marks the value NULL; keeps data and type.
  void SetNull() { nullFlag_ = 255; }
  bool IsNull() const { return nullFlag_ != 0 || data_ == nullptr; }
  // An owned buffer of `size` bytes for the caller to fill; marks the value
  // present (size 0 only marks it NULL). Keeps the type.
  void Allocate(int32_t size);
  // Takes type, size and null state of the source: copied into an owned
  // buffer with `copy`, else pointing at the source's bytes (Borrowed).
  void Assign(const TKivVariant& source, bool copy);
  // As Assign, from raw encoded bytes.
  void SetData(const void* bytes, int32_t size, uint8_t dataType, bool copy);
  // Copies DataSize bytes; false for NULL. bufferSize -1 = unlimited; a
  // smaller buffer than DataSize fails with 20056.
  bool GetData(void* buffer, int32_t bufferSize = -1) const;

  // Stores a typed value (value points at the encoded value; for string
  // types at zero-terminated text). Keeps a typed object's type, converting.
  void SetAs(const void* value, uint8_t dataType);
  // SetAs for the step repeated row after row: an owned value of that very
  // fixed-size type is overwritten in place. False, changing nothing, for
  // any other value. REQUIRES: size is the type's fixed size.
  bool TryOverwriteFixed(const void* value, uint8_t dataType, int32_t size) {
    if (dataType != dataType_ || dataSize_ != size || data_ == nullptr || borrowed_) return false;
    std::memcpy(data_, value, static_cast<size_t>(size));
    nullFlag_ = 0;
    return true;
  }
  // The value read as that type: borrowed when delivered directly, an owned
  // converted copy otherwise; the object itself is not changed. A NULL fails
  // with 30016.
  TKivVariant GetAs(uint8_t dataType) const;

  // Typed accessors. Getters fail with 30016 on NULL, except the string
  // getters, which answer "" for NULL.
  int8_t AsShortInt() const;
  void SetAsShortInt(int8_t v);
  int16_t AsSmallInt() const;
  void SetAsSmallInt(int16_t v);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v);
  uint8_t AsByte() const;
  void SetAsByte(uint8_t v);
  uint16_t AsWord() const;
  void SetAsWord(uint16_t v);
  uint32_t AsCardinal() const;
  void SetAsCardinal(uint32_t v);
  float AsSingle() const;
  void SetAsSingle(float v);
  double AsFloat() const;
  void SetAsFloat(double v);
  long double AsExtended() const;
  void SetAsExtended(long double v);
  int32_t AsDate() const;  // day number
  void SetAsDate(int32_t dayNumber);
  int32_t AsTime() const;  // milliseconds
  void SetAsTime(int32_t milliseconds);
  TKivDateTimeRec AsDateTime() const;
  void SetAsDateTime(TKivDateTimeRec v);
  // Platform floating date-time forms: days since 30 December 1899, the
  // fraction being the time of day.
  double AsDateFloat() const;
  void SetAsDateFloat(double v);
  double AsTimeFloat() const;
  void SetAsTimeFloat(double v);
  double AsDateTimeFloat() const;
  void SetAsDateTimeFloat(double v);
  bool AsLogical() const;
  void SetAsLogical(bool v);
  double AsCurrency() const;
  void SetAsCurrency(double v);
  std::string AsString() const;  // as STRING
  void SetAsString(std::string_view v);
  std::u16string AsWideString() const;  // as WIDESTRING
  void SetAsWideString(std::u16string_view v);

  // Changes the value's own type in place; a NULL only changes its type. A
  // failure (30051/30052) leaves the object as it was.
  void ConvertTo(uint8_t dataType);
  // Tolerant ConvertTo: a value that cannot be converted becomes a NULL of
  // the new type.
  void SetDataType(uint8_t dataType);

  // Large objects: DataSize; NULL or non-string: -1; else the characters
  // before the terminator.
  int32_t StringLength() const;

  // Compares with `other` (this is the left operand); see TKivCompareResult.
  // rawNull keeps the NULL codes 3..5; prefix compares texts only up to the
  // shorter StringLength; ignoreCase folds letter case. Neither operand
  // changes; a same-type comparison allocates nothing.
  TKivCompareResult Compare(const TKivVariant& other, bool rawNull, bool prefix,
                            bool ignoreCase) const;
  // Compares two encoded values in place, NULLs first: -1, 0 or +1. length
  // limits texts to that many characters (-1 = whole texts). Allocates
  // nothing when both types are equal. Fails as Compare does.
  static int CompareEncoded(uint8_t leftType, const void* leftData, bool leftNull,
                            uint8_t rightType, const void* rightData, bool rightNull,
                            bool ignoreCase, int32_t length);

  // CRC-32 (reflected EDB88320 table) from DE3C6A08 over the value's bytes,
  // no final inversion; NULL hashes to 73B58EAF. Two values of one type that
  // Compare equal hash alike: a float's negative zero hashes as its zero, a
  // LOGICAL as 1 when true (any non-zero word). Allocates nothing.
  uint32_t Hash() const;
  // The hash of a key of DISTINCT, grouping and the set operations, agreeing
  // with KivSameKey: a number of any numeric type hashes its value as a
  // double (so 1, 1.0 and a SINGLE 1 meet, as do 0 and -0), every other
  // value as Hash. Allocates nothing.
  uint32_t KeyHash() const;
  // The bytes Hash runs over (none for a NULL): a text's characters before
  // its terminator, every other value's DataSize bytes. Two values of one
  // type with equal bytes here are the same value to DISTINCT.
  std::string_view HashedBytes() const;

  // Negates in place, keeping the type (30123 for non-numeric types; range
  // failures: see below).
  void Negate();

  // Arithmetic in place: this := this <op> other, in the common base type of
  // the two. A NULL operand makes the result a NULL. Add concatenates when
  // either operand is a string. Non-numeric operands fail with 30124;
  // division by zero with "Division error: %s" (30125); an integer result
  // that the common type cannot hold with 30127 (never wraps).
  // Negate: the most negative value of a signed integer type fails with
  // 30126, as an unsigned value whose negation its width cannot hold does.
  void Add(const TKivVariant& other);
  void Subtract(const TKivVariant& other);
  void Multiply(const TKivVariant& other);
  void Divide(const TKivVariant& other);
  void Modulo(const TKivVariant& other);
  void BitAnd(const TKivVariant& other);
  void BitOr(const TKivVariant& other);
  void BitXor(const TKivVariant& other);
  void ShiftLeft(const TKivVariant& other);
  void ShiftRight(const TKivVariant& other);

  // Stream form: DataType (1 byte), NullFlag (1 byte), and when NullFlag is
  // 0: DataSize (int32 little-endian) and DataSize bytes. Loading clears the
  // object first; a short stream fails with 30055.
  void SaveToStream(std::ostream& stream) const;
  void LoadFromStream(std::istream& stream);

  // The bridge to the dataset layer (AssignToField, ToPlatformVariant,
  // FromPlatformVariant) lives with the dataset components, which own the
  // field objects; it uses only the public operations above.

 private:
  // Values up to this size (numbers, dates, short texts) are held in the
  // object itself instead of a block of the memory manager.
  static constexpr size_t kInlineSize = 16;

  void ReleaseData();  // frees owned data; leaves data_ null, not borrowed
  // Stores `size` encoded bytes of `dataType` as owned data (empty text: none).
  void StoreCopy(const void* bytes, int32_t size, uint8_t dataType);
  // Room for `size` owned bytes that the current data does not occupy:
  // the inline buffer when it fits and is free, else a new block (30054
  // when none can be had). The caller fills it, releases the old data and
  // points data_ at it.
  uint8_t* RoomForCopy(size_t size);
  // Bytes the owned data may grow to in place; 0 for borrowed or no data.
  size_t OwnedCapacity() const;
  // After a move: data_ of `other` in its inline buffer moves with the bytes.
  void TakeDataOf(TKivVariant& other);

  uint8_t dataType_ = bftUnknown;
  int32_t dataSize_ = 0;
  // Owned (a memory-manager block or inline_) unless borrowed_. A borrowed
  // pointer into another value's inline_ is valid while that value stays
  // where it is; one into a block, until the block is freed.
  uint8_t* data_ = nullptr;
  bool borrowed_ = false;
  uint8_t nullFlag_ = 255;
  alignas(8) uint8_t inline_[kInlineSize];
};

// Whether two values are one key to DISTINCT, grouping and the set
// operations: a NULL equals a NULL whatever the types, never a value; two
// values of one type, or two numbers, are one key when Compare finds them
// equal (letter case counts); values of any other two types differ. Never
// fails; a same-type or a number pair allocates nothing.
bool KivSameKey(const TKivVariant& a, const TKivVariant& b);

// Converts `size` encoded bytes of type `sourceType` into a new value of
// `targetType` (algorithm of the conversion matrix). The result owns its
// data. Failures raise 30051 (failure inside, among them an integer that
// the target integer type cannot hold, whatever the source's signedness) or
// 30052 (no conversion for the pair). Used by SetAs, GetAs, ConvertTo and
// Compare.
TKivVariant ConvertValue(uint8_t sourceType, const void* sourceData, int32_t sourceSize,
                         uint8_t targetType);
