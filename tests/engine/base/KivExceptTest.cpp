/*
 * Checks how engine exceptions build their text. Create and CreateFmt append " - Native error: "
 * and the number to the message, KivFormat fills printf-style conversions from a list of typed
 * arguments, and the raise helpers throw the exception these build. A format whose arguments do
 * not fit gives the format text followed by "Arguments are invalid!" instead of failing. Each test
 * compares the whole what() text, so the spacing and padding of the number are part of what is
 * checked.
 */
#include "base/KivExcept.h"

#include <gtest/gtest.h>

#include <string>

#include "base/KivConst.h"

namespace {

// Create pads a number shorter than five digits with zeros, so 7 becomes 00007. A longer number,
// such as 123456, is written whole. An empty message still keeps the leading " - ".
TEST(KivExcept, CreatePadsTheNumberWithZeros) {
  struct Case {
    int32_t native;
    std::string_view message;
    const char* expected;
  } const kCases[] = {
      {30146, KivMsg::kBlankSqlCommand, "Blank SQL command - Native error: 30146"},
      {2156, "x", "x - Native error: 02156"},
      {7, "", " - Native error: 00007"},
      {123456, "big", "big - Native error: 123456"},
  };
  for (const Case& c : kCases) {
    EKivException e = EKivException::Create(c.native, c.message);
    EXPECT_STREQ(e.what(), c.expected);
    EXPECT_EQ(e.NativeError(), c.native);
  }
}

// Unlike Create, CreateFmt pads the number to five places with blanks, so 2156 becomes " 2156".
// 30154 already fills the width and gets no padding.
TEST(KivExcept, CreateFmtFillsTheFormatAndPadsWithBlanks) {
  EKivException e = EKivException::CreateFmt(30154, KivMsg::kSqlTokenExpected, {"update2", 1, 1});
  EXPECT_STREQ(e.what(),
               "SQL token expected, but 'update2' found at line 1, column 1 - Native error: 30154");

  EKivException small = EKivException::CreateFmt(2156, KivMsg::kFieldNameExpected, {")", 3, 14});
  EXPECT_STREQ(small.what(),
               "Field name expected, but ')' found at line 3, column 14 - Native error:  2156");
  EXPECT_EQ(small.NativeError(), 2156);
}

// Every mismatch, whatever its kind, ends in the same text: the format as given and unfilled, then
// " Arguments are invalid!" and the number. The last case has eight %s for a single argument.
TEST(KivExcept, CreateFmtWithArgumentsThatDoNotFit) {
  struct Case {
    std::string_view format;
    std::initializer_list<TKivFormatArg> args;
  };
  // Too few arguments, a text where an integer is asked for, the reverse,
  // an unknown conversion, a format ending in '%'.
  const Case kCases[] = {
      {KivMsg::kSqlTokenExpected, {"update2", 1}},
      {KivMsg::kSqlTokenExpected, {"update2", "1", 1}},
      {KivMsg::kTableDoesNotExist, {42}},
      {"value %q", {1}},
      {"dangling %", {}},
      {"%s %s %s %s %s %s %s %s", {"a"}},
  };
  for (const Case& c : kCases) {
    EKivException e = EKivException::CreateFmt(30154, c.format, c.args);
    EXPECT_EQ(std::string(e.what()),
              std::string(c.format) + " Arguments are invalid! - Native error: 30154")
        << c.format;
  }
}

// KivFormat answers an optional, and each case here must give a value. %.5d zero-fills 2156 to
// 02156, %u shows -1 as 4294967295, %% yields one percent sign, and a char can fill %s. Arguments
// beyond the conversions are dropped.
TEST(KivExcept, FormatConversions) {
  struct Case {
    std::string_view format;
    std::initializer_list<TKivFormatArg> args;
    const char* expected;
  } const kCases[] = {
      {"%d|%5d|%-5d|%.5d", {-12, 42, 42, 2156}, "-12|   42|42   |02156"},
      {"%s and %s", {"a", 'b'}, "a and b"},
      {"%x %X %u", {255, 255, -1}, "ff FF 4294967295"},
      {"100%% of %d", {3}, "100% of 3"},
      {"%.2s", {"abcdef"}, "ab"},
      {"extra args are ignored", {1, "x"}, "extra args are ignored"},
      {"%d", {static_cast<long long>(INT64_MIN)}, "-9223372036854775808"},
  };
  for (const Case& c : kCases) {
    std::optional<std::string> out = KivFormat(c.format, c.args);
    ASSERT_TRUE(out.has_value()) << c.format;
    EXPECT_EQ(*out, c.expected);
  }
}

// A width far beyond any buffer must still format. The result is held to at most 5000 characters
// rather than padded to the asked width.
TEST(KivExcept, HugeWidthIsCapped) {
  std::optional<std::string> out = KivFormat("%999999999999d", {1});
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(out->size(), 5000u);
}

// KivRaiseFmt and KivRaise throw the text that CreateFmt and Create would build. The second catch
// goes through std::runtime_error, so the exception must be catchable as that base.
TEST(KivExcept, RaiseHelpersThrowWithTheSiteNumber) {
  try {
    KivRaiseFmt(30061, KivMsg::kUnterminatedString, {2, 7});
    FAIL() << "no exception";
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 30061);
    EXPECT_STREQ(e.what(), "Unterminated string at line 2, column 7 - Native error: 30061");
  }
  try {
    KivRaise(30146, KivMsg::kBlankSqlCommand);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {  // catchable as the standard base
    EXPECT_STREQ(e.what(), "Blank SQL command - Native error: 30146");
  }
}

// Catalogue texts may hold CR LF pairs. The six arguments fill their places in order, the line
// breaks pass through unchanged, and the number comes after the last argument.
TEST(KivExcept, MultiLineCatalogueText) {
  EKivException e =
      EKivException::CreateFmt(10303, KivMsg::kCannotOpenTableOrSubQuery,
                               {"GCD", "MEMORY", "Default", 1, "select * from gcd", "boom"});
  EXPECT_STREQ(e.what(),
               "Cannot open table or sub-query. \r\nTableName = GCD\r\nDatabaseName = MEMORY\r\n"
               "SessionName = Default\r\nInMemory = 1\r\nQuery SQL: \r\nselect * from gcd\r\n"
               "Error: \r\nboom - Native error: 10303");
}

}  // namespace
