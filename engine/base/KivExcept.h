// The engine's one exception type and the helpers every raise site goes
// through, so the native-number suffix is formatted in exactly one place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// One argument of a message format: an integer for %d/%u/%x, a text for %s
// (a single character is passed as a one-character text).
class TKivFormatArg {
 public:
  enum class Kind : uint8_t { kInteger, kText };

  TKivFormatArg(int v) : kind_(Kind::kInteger), integer_(v) {}
  TKivFormatArg(long v) : kind_(Kind::kInteger), integer_(v) {}
  TKivFormatArg(long long v) : kind_(Kind::kInteger), integer_(v) {}
  TKivFormatArg(unsigned v) : kind_(Kind::kInteger), integer_(v) {}
  TKivFormatArg(unsigned long v) : kind_(Kind::kInteger), integer_(static_cast<int64_t>(v)) {}
  TKivFormatArg(unsigned long long v) : kind_(Kind::kInteger), integer_(static_cast<int64_t>(v)) {}
  TKivFormatArg(char c) : kind_(Kind::kText), text_(1, c) {}
  TKivFormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  TKivFormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  TKivFormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_;
  int64_t integer_ = 0;
  std::string text_;
};

// Fills a message format with its arguments, in order. Understands
// %[-][width][.precision] followed by d, u, x, X or s, and %% for a percent
// sign. Answers nothing when the arguments do not fit the format (too few,
// an integer where a text is asked for or the reverse, an unknown
// conversion); surplus arguments are ignored. Never reads past the argument
// list or the format, whatever the input.
std::optional<std::string> KivFormat(std::string_view format,
                                     std::initializer_list<TKivFormatArg> args);

// Failure detected by the engine itself. NativeError names the raise site,
// not the kind of failure; the message already carries the number as a suffix.
class EKivException : public std::runtime_error {
 public:
  // message + " - Native error: " + the number with at least five digits,
  // zero-padded ("%.5d").
  static EKivException Create(int32_t nativeError, std::string_view message);

  // The format filled with the arguments (or, when they do not fit, the bare
  // format + " Arguments are invalid!") + " - Native error: " + the number
  // right-aligned in five positions, blank-padded ("%5d").
  static EKivException CreateFmt(int32_t nativeError, std::string_view format,
                                 std::initializer_list<TKivFormatArg> args);

  int32_t NativeError() const { return nativeError_; }

 private:
  EKivException(int32_t nativeError, const std::string& fullMessage)
      : std::runtime_error(fullMessage), nativeError_(nativeError) {}

  int32_t nativeError_;
};

// The raise helpers used at every site: message texts come from KivConst.
[[noreturn]] void KivRaise(int32_t nativeError, std::string_view message);
[[noreturn]] void KivRaiseFmt(int32_t nativeError, std::string_view format,
                              std::initializer_list<TKivFormatArg> args);

// The text of a failure caught as std::exception, for an error that carries
// it as its cause. std::bad_alloc (the C++ allocator out of memory) reads as
// the memory manager's own out-of-memory error (30015), so a caller sees one
// text for memory running out, whichever allocator ran out.
std::string KivCauseText(const std::exception& e);

// ---------------------------------------------------------------------------
// EKivDatabaseError: the dataset framework's plain error. It carries a
// message only (no native number); the engine's own failures stay
// EKivException. Raised by the dataset components and by the commands that
// write rows through them.
// ---------------------------------------------------------------------------
class EKivDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void KivDatabaseError(std::string_view message);
// The format filled with its arguments (the bare format when they do not fit).
[[noreturn]] void KivDatabaseErrorFmt(std::string_view format,
                                      std::initializer_list<TKivFormatArg> args);

// Debug-only invariant check for cheap REQUIRES conditions.
#ifdef NDEBUG
#define KIV_ASSERT(cond) ((void)0)
#else
#include <cassert>
#define KIV_ASSERT(cond) assert(cond)
#endif
