/*
 * Fills printf-like message formats and builds the engine's exception texts from them. KivFormat
 * walks the format once. For each directive it reads flags, width and precision into a
 * TFormatDirective, takes the next argument, renders it (integers through IntegerText), then pads
 * it to the width. Any mismatch makes it answer nullopt. Create and CreateFmt append the
 * native-number suffix through KivFormat, and the raise helpers throw what those build.
 */
#include "base/KivExcept.h"

#include <charconv>
#include <cstdio>
#include <new>

#include "base/KivConst.h"

namespace {

struct TFormatDirective {
  bool leftAlign = false;
  int width = 0;       // 0 = none
  int precision = -1;  // -1 = none
  char conversion = 0;
};

// Reads a decimal count of a width or precision; caps it so a hostile format
// cannot ask for gigabytes of padding.
int ReadCount(std::string_view f, size_t& i) {
  // Digits past the cap are still consumed, so the parse stays in step: "99999" reads 9, 99, 999,
  // 9999, stops growing and returns 4096.
  constexpr int kMaxCount = 4096;
  int n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (n < kMaxCount) n = n * 10 + (f[i] - '0');
    ++i;
  }
  return n < kMaxCount ? n : kMaxCount;
}

std::string IntegerText(const TKivFormatArg& arg, char conversion, int precision) {
  char buf[40];
  char* end = buf + sizeof buf;
  std::to_chars_result r{};
  bool negative = false;
  uint64_t magnitude;
  switch (conversion) {
    case 'd':
      negative = arg.integer() < 0;
      // Negating in unsigned arithmetic lets INT64_MIN give 9223372036854775808 without signed
      // overflow.
      magnitude = negative ? 0 - static_cast<uint64_t>(arg.integer())
                           : static_cast<uint64_t>(arg.integer());
      r = std::to_chars(buf, end, magnitude);
      break;
    case 'u':
      // %u keeps only the low 32 bits, so -1 prints as 4294967295.
      r = std::to_chars(buf, end, static_cast<uint32_t>(arg.integer()));
      break;
    default:  // 'x' / 'X'
      // A negative value prints as its 64-bit two's complement, so -1 gives ffffffffffffffff.
      r = std::to_chars(buf, end, static_cast<uint64_t>(arg.integer()), 16);
      if (conversion == 'X')
        for (char* p = buf; p != r.ptr; ++p)
          if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
      break;
  }
  std::string digits(buf, r.ptr);
  // Precision is a minimum digit count and the sign is added afterwards, so %.5d of -42 gives
  // "-00042".
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

}  // namespace

std::optional<std::string> KivFormat(std::string_view format,
                                     std::initializer_list<TKivFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A lone '%' at the end of the format counts as a mismatch.
    if (i >= format.size()) return std::nullopt;
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    TFormatDirective directive;
    if (format[i] == '-') {
      directive.leftAlign = true;
      ++i;
    }
    directive.width = ReadCount(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      directive.precision = ReadCount(format, i);
    }
    if (i >= format.size()) return std::nullopt;
    directive.conversion = format[i++];
    // Running out of arguments answers nullopt; leftover arguments are never looked at.
    if (next == args.end()) return std::nullopt;
    const TKivFormatArg& arg = *next++;
    std::string piece;
    switch (directive.conversion) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
        if (arg.kind() != TKivFormatArg::Kind::kInteger) return std::nullopt;
        piece = IntegerText(arg, directive.conversion, directive.precision);
        break;
      case 's':
        if (arg.kind() != TKivFormatArg::Kind::kText) return std::nullopt;
        piece = arg.text();
        // For text, precision truncates: %.3s of "abcdef" gives "abc".
        if (directive.precision >= 0 && piece.size() > static_cast<size_t>(directive.precision))
          piece.resize(static_cast<size_t>(directive.precision));
        break;
      default:
        return std::nullopt;
    }
    // Width counts the whole piece, sign included, so %5d of -42 gives "  -42" and %-5d gives "-42
    // ".
    if (piece.size() < static_cast<size_t>(directive.width)) {
      size_t pad = static_cast<size_t>(directive.width) - piece.size();
      if (directive.leftAlign)
        piece.append(pad, ' ');
      else
        piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  return out;
}

EKivException EKivException::Create(int32_t nativeError, std::string_view message) {
  std::string text(message);
  text += " - Native error: ";
  // The dereference relies on this fixed format always fitting one int, so 123 gives "00123".
  text += *KivFormat("%.5d", {nativeError});
  return EKivException(nativeError, text);
}

EKivException EKivException::CreateFmt(int32_t nativeError, std::string_view format,
                                       std::initializer_list<TKivFormatArg> args) {
  std::optional<std::string> filled = KivFormat(format, args);
  // When the arguments do not fit, the unfilled format is kept so the message is not lost.
  std::string text = filled ? std::move(*filled) : std::string(format) + " Arguments are invalid!";
  text += " - Native error: ";
  // Unlike Create, this pads with blanks: 123 gives "  123".
  text += *KivFormat("%5d", {nativeError});
  return EKivException(nativeError, text);
}

void KivRaise(int32_t nativeError, std::string_view message) {
  throw EKivException::Create(nativeError, message);
}

void KivRaiseFmt(int32_t nativeError, std::string_view format,
                 std::initializer_list<TKivFormatArg> args) {
  throw EKivException::CreateFmt(nativeError, format, args);
}

std::string KivCauseText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return EKivException::CreateFmt(30015, KivMsg::kGetMemError, {"out of memory"}).what();
  return e.what();
}

void KivDatabaseError(std::string_view message) {
  throw EKivDatabaseError(std::string(message));
}

void KivDatabaseErrorFmt(std::string_view format, std::initializer_list<TKivFormatArg> args) {
  // A failed fill falls back to the bare format instead of an "invalid" marker.
  throw EKivDatabaseError(KivFormat(format, args).value_or(std::string(format)));
}
