// The tool's message table: both languages of every message, the locale rule
// that picks one, and the filling of placeholders.
#include "ToolText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The "%s"/"%d" placeholders of a text in order ("%%" is no placeholder).
std::string Placeholders(std::string_view text) {
  std::string kinds;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == 's' || text[i + 1] == 'd') kinds += text[i + 1];
    ++i;
  }
  return kinds;
}

TEST(ToolText, EveryMessageHasBothLanguagesWithTheSamePlaceholders) {
  for (int i = 0; i < static_cast<int>(TToolMsg::Count); ++i) {
    const auto msg = static_cast<TToolMsg>(i);
    const std::string_view english = ToolText(msg, TToolLanguage::English);
    const std::string_view hungarian = ToolText(msg, TToolLanguage::Hungarian);
    EXPECT_FALSE(english.empty()) << i;
    EXPECT_NE(english, hungarian) << i << ": not translated";
    EXPECT_EQ(Placeholders(english), Placeholders(hungarian)) << english << "\n" << hungarian;
    // Native numbers and ranges written in a text read the same in both.
    for (const char* figure : {"255", "20", "-2147483648..2147483647", "*.tvx"}) {
      EXPECT_EQ(english.find(figure) == std::string_view::npos,
                hungarian.find(figure) == std::string_view::npos)
          << figure << " in " << english;
    }
  }
  EXPECT_EQ(Placeholders("a %d b %s c %% d %x"), "ds");
}

// Sets and restores the three variables of the locale rule.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::optional<std::string> saved_[3];
};

TEST(ToolText, TheFirstSetLocaleVariableDecidesTheLanguage) {
  LocaleVariables restore;
  const auto hu = TToolLanguage::Hungarian;
  const auto en = TToolLanguage::English;
  struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    TToolLanguage expected;
  } const kCases[] = {
      {nullptr, nullptr, nullptr, en},
      {nullptr, nullptr, "hu_HU.UTF-8", hu},
      {nullptr, nullptr, "hu", hu},
      {nullptr, nullptr, "hu_HU@euro", hu},
      {nullptr, nullptr, "C", en},
      {nullptr, nullptr, "C.UTF-8", en},
      {nullptr, nullptr, "de_DE.UTF-8", en},
      {nullptr, nullptr, "en_HU.UTF-8", en},
      {"C", nullptr, "hu_HU.UTF-8", en},
      {"hu_HU.UTF-8", nullptr, "en_US.UTF-8", hu},
      {"", "hu_HU.UTF-8", "C", hu},
      {"", "", "hu_HU.UTF-8", hu},
      {nullptr, "en_GB.UTF-8", "hu_HU.UTF-8", en},
      {"", "", "", en},
  };
  for (const auto& c : kCases) {
    LocaleVariables::Set("LC_ALL", c.lcAll);
    LocaleVariables::Set("LC_MESSAGES", c.lcMessages);
    LocaleVariables::Set("LANG", c.lang);
    EXPECT_EQ(ToolLanguageOfEnvironment(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(ToolText, FollowsTheLanguageSetAndFillsPlaceholdersInOrder) {
  const TToolLanguage before = ToolLanguage();
  SetToolLanguage(TToolLanguage::Hungarian);
  EXPECT_EQ(ToolText(TToolMsg::CliLogFile), "Naplóállomány: %s");
  EXPECT_EQ(ToolFormat(TToolMsg::CliToleranceNotNumber, {"--tol-2c", "1,5"}),
            "a(z) --tol-2c után legalább 0 értékű szám kell, nem '1,5'");
  SetToolLanguage(TToolLanguage::English);
  EXPECT_EQ(ToolFormat(TToolMsg::CliTwoFaceSummary, {"12", "6", "1", "_qa.qa.csv"}),
            "Two-face check: 12 targets checked, 6 flagged, 1 seen in one face only; report "
            "_qa.qa.csv");
  // An argument is never read as a format, and a missing one leaves its
  // placeholder for the reader to see.
  EXPECT_EQ(ToolFormat(TToolMsg::CliToleranceNotNumber, {"%s%d"}),
            "%s%d needs a number of at least 0, not '%s'");
  SetToolLanguage(before);
}

}  // namespace

// Outside input in a message: cut after 60 bytes with an ellipsis, control
// bytes escaped, the code page's letters kept.
TEST(ToolText, QuotedInputIsShortAndCannotDriveATerminal) {
  const std::string sixty(60, 'x');
  struct TCase {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {"12.3a", "12.3a"},
      {sixty, sixty},
      {sixty + "y", sixty + "…"},
      {std::string(1 << 20, 'z'), std::string(60, 'z') + "…"},
      {"\x1b[2Jabc", "\\x1b[2Jabc"},
      {std::string("a\0b\x7f\tc", 6), "a\\x00b\\x7f\\x09c"},
      {"F\xfb"
       "1",
       "F\xfb"
       "1"},  // CP1250 letters pass as they are
  };
  for (const TCase& c : cases) EXPECT_EQ(QuoteInput(c.input), c.quoted) << c.input.size();
  EXPECT_EQ(EscapeControlBytes("path/\x1b]0;x\x07 end\n"), "path/\\x1b]0;x\\x07 end\\x0a");
}
