// The dataset layer's own variant (TKivPlatformVariant) and the bridge
// between engine values (TKivVariant) and dataset fields: AssignToField,
// ToPlatformVariant, FromPlatformVariant. The value object itself knows
// nothing of fields; the dataset components own this seam.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class TKivVariant;
class TKivField;

// A NULL (as opposed to the empty, unassigned variant).
struct TKivPlatformNull {
  friend bool operator==(const TKivPlatformNull&, const TKivPlatformNull&) = default;
};
// Doubles that say what they stand for.
struct TKivPlatformCurrency {
  double Value = 0;
  friend bool operator==(const TKivPlatformCurrency&, const TKivPlatformCurrency&) = default;
};
// Days since 30 December 1899; the fraction is the time of day.
struct TKivPlatformDateTime {
  double Value = 0;
  friend bool operator==(const TKivPlatformDateTime&, const TKivPlatformDateTime&) = default;
};

// Kinds of a platform variant. The number of a kind is its position in
// TKivPlatformVariant::TValue (error 30113 prints it), so the two lists
// must stay in step.
enum TKivPlatformVariantKind : uint8_t {
  pvkEmpty = 0,
  pvkNull = 1,
  pvkShortInt = 2,     // int8_t
  pvkSmallInt = 3,     // int16_t
  pvkInteger = 4,      // int32_t
  pvkInt64 = 5,        // int64_t
  pvkByte = 6,         // uint8_t
  pvkWord = 7,         // uint16_t
  pvkLongWord = 8,     // uint32_t
  pvkSingle = 9,       // float
  pvkDouble = 10,      // double
  pvkCurrency = 11,    // TKivPlatformCurrency
  pvkDateTime = 12,    // TKivPlatformDateTime
  pvkBoolean = 13,     // bool
  pvkString = 14,      // 8-bit text
  pvkWideString = 15,  // UTF-16 text
  pvkByteArray = 16,   // raw bytes
};

// ---------------------------------------------------------------------------
// TKivPlatformVariant: a plain value type (copyable) with one of the kinds
// above. A default-constructed variant is empty.
// ---------------------------------------------------------------------------
class TKivPlatformVariant {
 public:
  using TValue =
      std::variant<std::monostate, TKivPlatformNull, int8_t, int16_t, int32_t, int64_t, uint8_t,
                   uint16_t, uint32_t, float, double, TKivPlatformCurrency, TKivPlatformDateTime,
                   bool, std::string, std::u16string, std::vector<uint8_t>>;

  TKivPlatformVariant() = default;
  template <class T>
  explicit TKivPlatformVariant(T value) : value_(std::move(value)) {}

  static TKivPlatformVariant Null() { return TKivPlatformVariant(TKivPlatformNull{}); }

  TKivPlatformVariantKind Kind() const {
    return static_cast<TKivPlatformVariantKind>(value_.index());
  }
  bool IsEmpty() const { return Kind() == pvkEmpty; }
  bool IsNull() const { return Kind() == pvkNull; }
  const TValue& Value() const { return value_; }
  template <class T>
  const T& Get() const {
    return std::get<T>(value_);
  }

  friend bool operator==(const TKivPlatformVariant&, const TKivPlatformVariant&) = default;

 private:
  TValue value_;
};

// The value as a platform variant, by its base type: CHAR, STRING and BLOB as
// 8-bit text; WIDECHAR and WIDESTRING as wide text; each integer type as the
// integer kind of its width and signedness; SINGLE, FLOAT, EXTENDED,
// CURRENCY as a double, DATE and TIME as a double holding the floating
// date-time; DATETIME as a date-time; LOGICAL as a boolean; BYTES as a byte
// array (a NULL BYTES as the empty variant); a NULL of any other type as the
// null variant. MEMO, WIDEMEMO, VARBYTES and unknown types with a value fail
// with 30114.
TKivPlatformVariant ToPlatformVariant(const TKivVariant& value);

// Stores the variant with the value's typed setter of its kind, so a typed
// value converts it into its own type (the null variant: a NULL of the own
// type; a byte array: BYTES). The empty variant and 8-bit signed integers
// fail with 30113 (the kind's number).
void FromPlatformVariant(TKivVariant& value, const TKivPlatformVariant& variant);

// Stores the value into a dataset field: a NULL clears it; date and time
// fields take the floating date-time, a bytes field the raw bytes, a
// large-integer field the 64-bit integer, every other field the platform
// variant (which the field converts to its own type). BLOB-family fields are
// refused (plain error): the dataset fields have no BLOB streams. Without a
// value: 30359.
void AssignToField(const TKivVariant* value, TKivField& field);
