// Common type of two operands, value comparison (on value objects and on
// encoded bytes in place) and the value hash.
//
// Comparison is on the path of every scan filter, index key and sort, so the
// same-type road reads the encoded bytes where they lie and allocates
// nothing; only a type conversion or a large object met by a text pays for a
// buffer, and those buffers die with the comparison. Neither operand is ever
// changed.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "platform/KivText.h"
#include "value/KivVariant.h"

// Encoded values are little-endian and read with memcpy into host integers.
static_assert(std::endian::native == std::endian::little);
// EXTENDED is stored as the 10 value bytes of the x87 80-bit format.
static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10);

namespace {

// ---------------------------------------------------------------------------
// Common base type. Row = left type, column = right type; kSame stands for
// "the right operand's type". The table is deliberately asymmetric (a
// SIGNEDINT8 meeting a CURRENCY becomes CURRENCY, the reverse SIGNEDINT8);
// callers that need symmetry must not swap operands to get it.
// ---------------------------------------------------------------------------
constexpr uint8_t kSame = 0xFF;
constexpr uint8_t S = kSame;
constexpr int kKnownTypes = 25;  // codes 0..24

// clang-format off
constexpr uint8_t kCommonType[kKnownTypes][kKnownTypes] = {
  // R:  0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24
  /* 0 unknown */
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  /* 1 CHAR */
        {0, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, S, S, S, 0, 1, 2, 1, 1, 0, 0},
  /* 2 WIDECHAR */
        {0, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, S, S, S, 0, 1, 2, 2, 2, 0, 0},
  /* 3 STRING */
        {0, 3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, S, S, S, 0, 1, 2, 3, 3, 0, 0},
  /* 4 WIDESTRING */
        {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, S, S, S, 0, 1, 2, 4, 4, 0, 0},
  /* 5 SIGNEDINT8 */
        {0, S, S, S, S, 5, 6, S, S, 6, S, S, S, S, S, S, S, S, 0, 0, 0, 5, S, 0, 0},
  /* 6 SIGNEDINT16 */
        {0, S, S, S, S, 6, 6, S, S, 6, S, S, S, S, S, S, S, S, 0, 0, 0, 6, S, 0, 0},
  /* 7 SIGNEDINT32 */
        {0, S, S, S, S, 7, 7, 7, 8, 7, 7, 8, S, S, S, S, S, S, 0, 0, 0, 7, S, 0, 0},
  /* 8 SIGNEDINT64 */
        {0, S, S, S, S, 8, 8, 8, 8, 8, 8, 8, S, S, S, S, S, S, 0, 0, 0, 8, S, 0, 0},
  /* 9 UNSIGNEDINT8 */
        {0, S, S, S, S, 6, 6, S, S, 9, S, S, S, S, S, S, S, S, 0, 0, 0, 9, S, 0, 0},
  /* 10 UNSIGNEDINT16 */
        {0, S, S, S, S, 7, 7, 7, S,10,10, S, S, S, S, S, S, S, 0, 0, 0,10, S, 0, 0},
  /* 11 UNSIGNEDINT32 */
        {0, S, S, S, S, 8, 8, 8, 8,11,11,11, S, S, S, S, S, S, 0, 0, 0,11, S, 0, 0},
  /* 12 SINGLE */
        {0, S, S, S, S,12,12,12,12,12,12,12,12, S, S, S, S, S, 0, 0, 0,12, S, 0, 0},
  /* 13 FLOAT */
        {0, S, S, S, S,13,13,13,13,13,13,13,13,13, S, S, S, S, 0, 0, 0,13, S, 0, 0},
  /* 14 EXTENDED */
        {0, S, S, S, S,14,14,14,14,14,14,14,14,14,14, S, S, S, 0, 0, 0,14, S, 0, 0},
  /* 15 DATE */
        {0,15,15,15,15,15,15,15,15,15,15,15,15,15,15,15,17,15, 0, 0, 0, 0, 0, 0, 0},
  /* 16 TIME */
        {0,16,16,16,16,16,16,16,16,16,16,16,16,16,16,17,16,16, 0, 0, 0, 0, 0, 0, 0},
  /* 17 DATETIME */
        {0,17,17,17,17,17,17,17,17,17,17,17,17,17,17,15,16,17, 0, 0, 0, 0, 0, 0, 0},
  /* 18 BLOB */
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  /* 19 MEMO */
        {0, S, S, S, S, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, S, S, 0, 0, 0, 0},
  /* 20 WIDEMEMO */
        {0, 2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,20,20, 0, 0, 0, 0},
  /* 21 LOGICAL */
        {0, S, S, S, S, S, S, S, S, S, S, S, S, S, S, 0, 0, 0, 0, 0, 0,21, 0, 0, 0},
  /* 22 CURRENCY */
        {0, S, S, S, S, S, S, S, S, S, S, S, S, S, S, 0, 0, 0, 0, 0, 0, 0,22, 0, 0},
  /* 23 BYTES */
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  /* 24 VARBYTES */
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// clang-format on

// ---------------------------------------------------------------------------
// Value hash: CRC-32 table update (reflected polynomial EDB88320) without the
// usual pre- and post-inversion, so the seed is the whole starting state.
// ---------------------------------------------------------------------------
constexpr uint32_t kHashSeed = 0xDE3C6A08u;
constexpr uint32_t kNullHash = 0x73B58EAFu;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

uint32_t CrcUpdate(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

// ---------------------------------------------------------------------------
// Encoded operands
// ---------------------------------------------------------------------------

// One side of a comparison: encoded bytes of `type`. size is the number of
// readable bytes, or -1 for an encoded buffer, whose texts are bounded only
// by their terminator (the record layout guarantees one).
struct TOperand {
  uint8_t type;
  const uint8_t* data;
  int32_t size;
};

template <typename T>
T Load(const TOperand& op) {
  KIV_ASSERT(op.size < 0 || static_cast<size_t>(op.size) >= sizeof(T));
  T v;
  std::memcpy(&v, op.data, sizeof v);
  return v;
}

long double LoadExtended(const TOperand& op) {
  KIV_ASSERT(op.size < 0 || op.size >= 10);
  long double v = 0;
  std::memcpy(&v, op.data, 10);
  return v;
}

// A number of any numeric type, exactly (64-bit integers and doubles fit
// the extended type's 64-bit mantissa). REQUIRES: IsNumericType(op.type).
long double NumberValue(const TOperand& op) {
  switch (op.type) {
    case bftSignedInt8:
      return Load<int8_t>(op);
    case bftSignedInt16:
      return Load<int16_t>(op);
    case bftSignedInt32:
      return Load<int32_t>(op);
    case bftSignedInt64:
      return static_cast<long double>(Load<int64_t>(op));
    case bftUnsignedInt8:
      return Load<uint8_t>(op);
    case bftUnsignedInt16:
      return Load<uint16_t>(op);
    case bftUnsignedInt32:
      return Load<uint32_t>(op);
    case bftSingle:
      return Load<float>(op);
    case bftExtended:
      return LoadExtended(op);
    default:  // FLOAT, CURRENCY
      KIV_ASSERT(op.type == bftFloat || op.type == bftCurrency);
      return Load<double>(op);
  }
}

// Bytes of an 8-bit text before its terminator (or its end), cut to `limit`
// characters when limit >= 0.
std::string_view AnsiText(const TOperand& op, int32_t limit) {
  const char* p = reinterpret_cast<const char*>(op.data);
  size_t n;
  if (op.size < 0) {
    n = std::strlen(p);
  } else {
    const void* zero = std::memchr(p, 0, static_cast<size_t>(op.size));
    n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p)
             : static_cast<size_t>(op.size);
  }
  if (limit >= 0) n = std::min(n, static_cast<size_t>(limit));
  return {p, n};
}

// Code units of a UTF-16 text before its terminator (or its end).
size_t WideUnitCount(const uint8_t* p, int32_t size) {
  const size_t maxUnits =
      size < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(size) / 2;
  size_t n = 0;
  while (n < maxUnits && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

// A UTF-16 text in aligned storage. Value data sits at any byte offset (after
// the memory manager's block header, inside record buffers), so the code
// units are copied out rather than read through a misaligned char16_t*.
// Texts up to kLocalUnits stay on the stack; longer ones take a heap string.
class TWideText {
 public:
  TWideText(const TOperand& op, int32_t limit) {
    size_t n = WideUnitCount(op.data, op.size);
    if (limit >= 0) n = std::min(n, static_cast<size_t>(limit));
    char16_t* out = local_.data();
    if (n > local_.size()) {
      heap_.resize(n);
      out = heap_.data();
    }
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<char16_t>(op.data[2 * i] | (op.data[2 * i + 1] << 8));
    view_ = std::u16string_view(out, n);
  }
  TWideText(const TWideText&) = delete;
  TWideText& operator=(const TWideText&) = delete;

  std::u16string_view View() const { return view_; }

 private:
  static constexpr size_t kLocalUnits = 128;
  std::array<char16_t, kLocalUnits> local_;
  std::u16string heap_;
  std::u16string_view view_;
};

// The collation answers -1/0/+1; anything else means it failed.
TKivCompareResult CollationResult(int answer, int32_t nativeError) {
  switch (answer) {
    case -1:
      return crLess;
    case 0:
      return crEqual;
    case 1:
      return crGreater;
    default:
      KivRaiseFmt(nativeError, KivMsg::kUnknownReturnCode, {answer});
  }
}

template <typename T>
TKivCompareResult Order(T a, T b) {
  // "Neither less nor greater" is equal, which also settles NaN for floats.
  if (a < b) return crLess;
  if (b < a) return crGreater;
  return crEqual;
}

// Both operands are of `type`. limit >= 0 cuts texts to that many characters.
TKivCompareResult CompareSameType(uint8_t type, const TOperand& l, const TOperand& r,
                                  bool ignoreCase, int32_t limit) {
  switch (type) {
    case bftChar:
    case bftString:
    case bftMemo:
      return CollationResult(
          KivPlatform::AnsiCompare(AnsiText(l, limit), AnsiText(r, limit), ignoreCase), 30045);
    case bftWideChar:
    case bftWideString:
    case bftWideMemo: {
      const TWideText a(l, limit);
      const TWideText b(r, limit);
      return CollationResult(KivPlatform::WideCompare(a.View(), b.View(), ignoreCase), 30046);
    }
    case bftSignedInt8:
      return Order(Load<int8_t>(l), Load<int8_t>(r));
    case bftSignedInt16:
      return Order(Load<int16_t>(l), Load<int16_t>(r));
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return Order(Load<int32_t>(l), Load<int32_t>(r));
    case bftSignedInt64:
      return Order(Load<int64_t>(l), Load<int64_t>(r));
    case bftUnsignedInt8:
      return Order(Load<uint8_t>(l), Load<uint8_t>(r));
    case bftUnsignedInt16:
      return Order(Load<uint16_t>(l), Load<uint16_t>(r));
    case bftUnsignedInt32:
      return Order(Load<uint32_t>(l), Load<uint32_t>(r));
    case bftDateTime: {
      const TKivDateTimeRec a = Load<TKivDateTimeRec>(l);
      const TKivDateTimeRec b = Load<TKivDateTimeRec>(r);
      const TKivCompareResult byDay = Order(a.Date, b.Date);
      return byDay != crEqual ? byDay : Order(a.Time, b.Time);
    }
    case bftSingle:
      return Order(Load<float>(l), Load<float>(r));
    case bftFloat:
    case bftCurrency:
      return Order(Load<double>(l), Load<double>(r));
    case bftExtended:
      return Order(LoadExtended(l), LoadExtended(r));
    case bftLogical:
      // Any non-zero word is true, so 1 and -1 are the same value.
      return Order(Load<int16_t>(l) != 0, Load<int16_t>(r) != 0);
    default:
      KivRaiseFmt(30047, KivMsg::kUnknownDataType, {BaseTypeName(type)});
  }
}

// Everything of a comparison after the NULL test: the large-object rule, the
// common type with the conversions, then the comparison in that type.
TKivCompareResult CompareOperands(TOperand l, TOperand r, bool ignoreCase, int32_t limit) {
  // A large object met by a plain text is read as text of the text's type;
  // its content carries no terminator, so it gets one in a buffer of its own.
  TKivMemBlock lobText;
  const bool leftLob = IsLargeObjectType(l.type);
  if (leftLob != IsLargeObjectType(r.type)) {
    TOperand& lob = leftLob ? l : r;
    const uint8_t textType = leftLob ? r.type : l.type;
    if (IsStringType(textType)) {
      KIV_ASSERT(lob.size >= 0);
      const size_t content = static_cast<size_t>(lob.size);
      // A wide terminator must start on a code-unit boundary.
      const size_t terminator = IsWideStringType(textType) ? 2 + (content & 1u) : 1;
      lobText = TKivMemBlock(content + terminator, true);
      if (content > 0) std::memcpy(lobText.data(), lob.data, content);
      lob = {textType, lobText.data(), static_cast<int32_t>(content + terminator)};
    }
  }

  // Converted copies live here for the rest of the comparison; the operands
  // themselves are only read.
  TKivVariant leftConverted;
  TKivVariant rightConverted;
  if (l.type != r.type) {
    const uint8_t common = CommonBaseType(l.type, r.type);
    if (common == bftUnknown)
      KivRaiseFmt(30044, KivMsg::kIncompatibleCompare,
                  {BaseTypeName(l.type), BaseTypeName(r.type)});
    for (auto [op, converted] : {std::pair{&l, &leftConverted}, std::pair{&r, &rightConverted}}) {
      if (op->type == common) continue;
      *converted = ConvertValue(op->type, op->data, op->size, common);
      if (converted->IsNull()) KivRaise(30140, KivMsg::kValueIsNull);
      *op = {common, converted->Data(), converted->DataSize()};
    }
  }
  return CompareSameType(l.type, l, r, ignoreCase, limit);
}

// Encoded size of a value in a buffer, for the types that have one there.
// REQUIRES: type is a string (not a large object) or a fixed-size type.
int32_t EncodedSize(uint8_t type, const uint8_t* data) {
  if (IsWideStringType(type)) return static_cast<int32_t>(2 * (WideUnitCount(data, -1) + 1));
  if (IsStringType(type))
    return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(data)) + 1);
  return BaseTypeFixedSize(type);
}

}  // namespace

TKivBaseFieldType CommonBaseType(uint8_t leftType, uint8_t rightType) {
  if (leftType >= kKnownTypes || rightType >= kKnownTypes) return bftUnknown;
  const uint8_t common = kCommonType[leftType][rightType];
  return static_cast<TKivBaseFieldType>(common == kSame ? rightType : common);
}

TKivCompareResult TKivVariant::Compare(const TKivVariant& other, bool rawNull, bool prefix,
                                       bool ignoreCase) const {
  const bool leftNull = IsNull();
  const bool rightNull = other.IsNull();
  if (leftNull && rightNull) return rawNull ? crBothNull : crEqual;
  if (leftNull) return rawNull ? crLeftNull : crLess;
  if (rightNull) return rawNull ? crRightNull : crGreater;

  // Both lengths are taken before any conversion; a non-text side answers -1,
  // which leaves the texts whole.
  const int32_t limit = prefix ? std::min(StringLength(), other.StringLength()) : -1;
  // Equal types, the per-row case, need neither the large-object rule nor
  // the conversion holders.
  if (dataType_ == other.dataType_)
    return CompareSameType(dataType_, {dataType_, data_, dataSize_},
                           {other.dataType_, other.data_, other.dataSize_}, ignoreCase, limit);
  return CompareOperands({dataType_, data_, dataSize_},
                         {other.dataType_, other.data_, other.dataSize_}, ignoreCase, limit);
}

int TKivVariant::CompareEncoded(uint8_t leftType, const void* leftData, bool leftNull,
                                uint8_t rightType, const void* rightData, bool rightNull,
                                bool ignoreCase, int32_t length) {
  if (leftNull || rightNull) return leftNull == rightNull ? 0 : (leftNull ? -1 : 1);

  const auto* l = static_cast<const uint8_t*>(leftData);
  const auto* r = static_cast<const uint8_t*>(rightData);
  // A large object in a buffer is a reference without its content's size.
  for (uint8_t type : {leftType, rightType})
    if (IsLargeObjectType(type)) KivRaiseFmt(30047, KivMsg::kUnknownDataType, {BaseTypeName(type)});

  TKivCompareResult result;
  if (leftType == rightType) {
    result = CompareSameType(leftType, {leftType, l, -1}, {rightType, r, -1}, ignoreCase, length);
  } else {
    // Sizes exist only for types that have a common type with something, so
    // the incompatible pairs (BYTES, unknown codes) are refused first.
    if (CommonBaseType(leftType, rightType) == bftUnknown)
      KivRaiseFmt(30044, KivMsg::kIncompatibleCompare,
                  {BaseTypeName(leftType), BaseTypeName(rightType)});
    result = CompareOperands({leftType, l, EncodedSize(leftType, l)},
                             {rightType, r, EncodedSize(rightType, r)}, ignoreCase, length);
  }
  return result == crEqual ? 0 : (result == crLess ? -1 : 1);
}

std::string_view TKivVariant::HashedBytes() const {
  if (IsNull()) return {};
  size_t count = static_cast<size_t>(std::max<int32_t>(dataSize_, 0));
  // Texts hash their characters only, so equal texts hash equally whatever
  // lies after the terminator in a borrowed buffer; large objects hash their
  // whole content, zero bytes included.
  if (IsStringType(dataType_) && !IsLargeObjectType(dataType_)) {
    const TOperand op{dataType_, data_, dataSize_};
    count =
        IsWideStringType(dataType_) ? 2 * WideUnitCount(data_, dataSize_) : AnsiText(op, -1).size();
  }
  return {reinterpret_cast<const char*>(data_), count};
}

uint32_t TKivVariant::Hash() const {
  if (IsNull()) return kNullHash;
  // Zeros of either sign and the true words are each one value to Compare,
  // so they hash as one: a float's zero as +0, a true LOGICAL as the word 1.
  const TOperand op{dataType_, data_, dataSize_};
  switch (dataType_) {
    case bftSingle:
      if (Load<float>(op) == 0) {
        const float zero = 0;
        return CrcUpdate(kHashSeed, reinterpret_cast<const uint8_t*>(&zero), sizeof zero);
      }
      break;
    case bftFloat:
    case bftCurrency:
      if (Load<double>(op) == 0) {
        const double zero = 0;
        return CrcUpdate(kHashSeed, reinterpret_cast<const uint8_t*>(&zero), sizeof zero);
      }
      break;
    case bftExtended:
      if (LoadExtended(op) == 0) {
        const uint8_t zero[10] = {};
        return CrcUpdate(kHashSeed, zero, sizeof zero);
      }
      break;
    case bftLogical:
      if (Load<int16_t>(op) != 0) {
        const uint8_t word[2] = {1, 0};
        return CrcUpdate(kHashSeed, word, sizeof word);
      }
      break;
    default:
      break;
  }
  const std::string_view bytes = HashedBytes();
  return CrcUpdate(kHashSeed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint32_t TKivVariant::KeyHash() const {
  if (IsNull() || !IsNumericType(dataType_)) return Hash();
  double d = static_cast<double>(NumberValue({dataType_, data_, dataSize_}));
  if (d == 0) d = 0;  // -0 is 0
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return CrcUpdate(kHashSeed, reinterpret_cast<const uint8_t*>(&bits), sizeof bits);
}

bool KivSameKey(const TKivVariant& a, const TKivVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.DataType() == b.DataType()) return a.Compare(b, false, false, false) == crEqual;
  if (!IsNumericType(a.DataType()) || !IsNumericType(b.DataType())) return false;
  // Numbers of two types meet in the extended type, which holds every one
  // of them exactly, so no conversion can fail or make two numbers one.
  return NumberValue({a.DataType(), a.Data(), a.DataSize()}) ==
         NumberValue({b.DataType(), b.Data(), b.DataSize()});
}
