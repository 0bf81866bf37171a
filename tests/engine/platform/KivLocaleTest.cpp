/*
 * Tests the KivPlatform locale layer: formatting numbers and parsing them strictly under a chosen
 * decimal separator, currency text, a day-number calendar with date and time text, and reading the
 * decimal separator from the environment. The fixture saves the process-wide format settings and
 * resets them to defaults before each test, then restores them afterwards, so calls to
 * SetFormatSettings or SetDecimalSeparator cannot leak between tests. Environment tests set and
 * restore variables through ScopedEnv. CommaLocale supplies a decimal-comma locale, compiling one
 * with localedef when none is installed.
 */
#include "platform/KivLocale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_TEST_LSAN 1
#endif
#endif
#ifdef KIV_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace KivPlatform;

// Every test starts from the default settings and leaves the process-wide
// settings as it found them.
class KivLocale : public ::testing::Test {
 protected:
  // saved_ must be captured before the reset; resetting first would save only the defaults, and
  // TearDown could not restore the caller's settings.
  void SetUp() override {
    saved_ = FormatSettings();
    SetFormatSettings(TKivFormatSettings{});
  }
  void TearDown() override { SetFormatSettings(saved_); }

 private:
  TKivFormatSettings saved_;
};

// The cases show where the notation switches: 1e15 still prints in plain form while 1e16 becomes
// "1E16", and 0.00001 stays plain while 0.0000099 becomes "9.9E-6". Negative zero prints as "0",
// and NAN and INF contain no separator, so both columns agree.
TEST_F(KivLocale, FormatFloatGeneral) {
  struct Case {
    double value;
    const char* dot;
    const char* comma;
  } const kCases[] = {
      {123.4556, "123.4556", "123,4556"},
      {2.0, "2", "2"},
      {0.1 + 0.2, "0.3", "0,3"},
      {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
      {2.0 / 3.0, "0.666666666666667", "0,666666666666667"},
      {1e15, "1000000000000000", "1000000000000000"},
      {999999999999999.9, "1000000000000000", "1000000000000000"},  // rounds up to 1e15
      {123456789012345.6, "123456789012346", "123456789012346"},
      {1e16, "1E16", "1E16"},
      {123456789012345678.0, "1.23456789012346E17", "1,23456789012346E17"},
      {1.5e20, "1.5E20", "1,5E20"},
      {1.5e-7, "1.5E-7", "1,5E-7"},
      {-1.5e-7, "-1.5E-7", "-1,5E-7"},
      {1e-10, "1E-10", "1E-10"},
      {0.00001, "0.00001", "0,00001"},
      {0.000015, "0.000015", "0,000015"},
      {9.9999999999999999e-6, "0.00001", "0,00001"},  // notation chosen after rounding
      {0.0000099, "9.9E-6", "9,9E-6"},
      {-105.304, "-105.304", "-105,304"},
      {100.0, "100", "100"},
      {0.0, "0", "0"},
      {-0.0, "0", "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
      {std::numeric_limits<double>::infinity(), "INF", "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
  };
  // Each value is formatted under both separators, and the expected text is streamed so that a
  // failure names its row in the table.
  for (const Case& c : kCases) {
    SetDecimalSeparator('.');
    EXPECT_EQ(FormatFloatGeneral(c.value), c.dot) << c.dot;
    SetDecimalSeparator(',');
    EXPECT_EQ(FormatFloatGeneral(c.value), c.comma) << c.comma;
  }
}

TEST_F(KivLocale, FormatFloatGeneralWithOtherDigitCounts) {
  // Here the digit count and the separator are passed explicitly. 1234567 fits in 7 significant
  // digits and stays plain, while 123456789 needs 9, so it is rounded to 1.234568 and written with
  // the exponent E8.
  EXPECT_EQ(FormatFloatGeneral(1.0L / 3.0L, 18, '.'), "0.333333333333333333");
  // 0.1f widened to long double is not exactly 0.1, and rounding to 7 digits brings it back to
  // "0.1".
  EXPECT_EQ(FormatFloatGeneral(static_cast<long double>(0.1f), 7, '.'), "0.1");
  EXPECT_EQ(FormatFloatGeneral(1234567.0L, 7, '.'), "1234567");
  EXPECT_EQ(FormatFloatGeneral(123456789.0L, 7, '.'), "1.234568E8");
  EXPECT_EQ(FormatFloatGeneral(2.5L, 1, '.'), "2");  // one digit, ties to even
}

// The outer loop runs the whole table under both separators and expects identical results, so
// ParseFloatDot accepts only '.' whatever the setting. Surrounding blanks and tabs and one sign
// are allowed; hex, inf, nan, a bare exponent and an exponent that overflows double are refused.
TEST_F(KivLocale, ParseFloatDot) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } const kCases[] = {
      {"123.4556", 123.4556},
      {"-105.304", -105.304},
      {"+2", 2.0},
      {" 2 ", 2.0},
      {"1e3", 1000.0},
      {"1.5E-7", 1.5e-7},
      {".5", 0.5},
      {"5.", 5.0},
      {"0", 0.0},
      {"\t7\t", 7.0},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"123,4556", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"nan", std::nullopt},
      {"infinity", std::nullopt},
      {"1e", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e99999", std::nullopt},
  };
  for (char separator : {'.', ','}) {
    SetDecimalSeparator(separator);
    for (const Case& c : kCases) {
      // The value is preset to -1, which matches no expected value, so a success that left it
      // unwritten would show up as a mismatch.
      double value = -1;
      EXPECT_EQ(ParseFloatDot(c.text, value), c.value.has_value()) << '"' << c.text << '"';
      if (c.value) {
        EXPECT_EQ(value, *c.value) << c.text;
      }
      // The long double overload is checked only for success or failure here; its value is checked
      // on "0.1" below.
      long double extended = -1;
      EXPECT_EQ(ParseFloatDot(c.text, extended), c.value.has_value()) << '"' << c.text << '"';
    }
  }
  long double extended = 0;
  ASSERT_TRUE(ParseFloatDot("0.1", extended));
  EXPECT_EQ(extended, 0.1L);  // read at full extended precision, not via double
}

// One table drives both parsers, and a nullopt column means that parser must fail. For example,
// "2147483648" is INT32_MAX plus one and fails only the 32-bit parse, while "9223372036854775808"
// overflows both.
TEST_F(KivLocale, ParseIntegers) {
  struct Case {
    const char* text;
    std::optional<int64_t> value32;  // nullopt: ParseInt32 fails
    std::optional<int64_t> value64;
  } const kCases[] = {
      {"0", 0, 0},
      {" 42 ", 42, 42},
      {"+7", 7, 7},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, -2147483648LL},
      {"2147483648", std::nullopt, 2147483648LL},
      {"-2147483649", std::nullopt, -2147483649LL},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"- 1", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    // The preset 12345 is not an expected result in any row, so an unwritten output is caught.
    int32_t v32 = 12345;
    EXPECT_EQ(ParseInt32(c.text, v32), c.value32.has_value()) << '"' << c.text << '"';
    if (c.value32) {
      EXPECT_EQ(v32, *c.value32) << c.text;
    }
    int64_t v64 = 12345;
    EXPECT_EQ(ParseInt64(c.text, v64), c.value64.has_value()) << '"' << c.text << '"';
    if (c.value64) {
      EXPECT_EQ(v64, *c.value64) << c.text;
    }
  }
}

TEST_F(KivLocale, Currency) {
  SetDecimalSeparator(',');
  EXPECT_EQ(FormatCurrency(1.23456), "1,2346");
  EXPECT_EQ(FormatCurrency(2.5), "2,5");
  EXPECT_EQ(FormatCurrency(-0.00004), "0");
  EXPECT_EQ(FormatCurrency(1234567.891), "1234567,891");

  double amount = 0;
  ASSERT_TRUE(ParseCurrency(" 12,5 ", amount));
  EXPECT_EQ(amount, 12.5);
  ASSERT_TRUE(ParseCurrency("1,23456", amount));
  EXPECT_EQ(amount, 1.2346);
  EXPECT_FALSE(ParseCurrency("1.5", amount));  // the point is no separator here
  EXPECT_FALSE(ParseCurrency("", amount));
  EXPECT_FALSE(ParseCurrency("abc", amount));

  // With CurrencyString set, the symbol may follow the number when parsing, but the symbol alone
  // is not an amount.
  TKivFormatSettings settings;
  settings.DecimalSeparator = '.';
  settings.CurrencyString = "Ft";
  SetFormatSettings(settings);
  ASSERT_TRUE(ParseCurrency("1.5", amount));
  EXPECT_EQ(amount, 1.5);
  ASSERT_TRUE(ParseCurrency("99.25 Ft", amount));
  EXPECT_EQ(amount, 99.25);
  EXPECT_FALSE(ParseCurrency("Ft", amount));
  EXPECT_EQ(FormatCurrency(3.0), "3");  // no symbol in the text
}

// Walks every day number and compares DecodeDayNumber with std::chrono's civil calendar, then
// checks that EncodeDayNumber maps each decoded date back to the same day.
TEST_F(KivLocale, CalendarAgreesWithStdChrono) {
  using namespace std::chrono;
  // Day 1 is 1 January of the year 1; the whole range 1..9999 is walked.
  const int32_t kDayOf1970 = 719163;
  const int32_t last = EncodeDayNumber(9999, 12, 31);
  // 3652059 is the number of days in the years 1 to 9999: 9999 × 365 = 3649635, plus 2424 leap
  // days (2499 − 99 + 24).
  ASSERT_EQ(last, 3652059);
  for (int32_t dayNumber = 1; dayNumber <= last; ++dayNumber) {
    // Subtracting kDayOf1970 turns the day number into days since the sys_days epoch, so day
    // 719163 becomes days{0}, which is 1 January 1970.
    const year_month_day ymd{sys_days{days{dayNumber - kDayOf1970}}};
    int y = 0, m = 0, d = 0;
    DecodeDayNumber(dayNumber, y, m, d);
    ASSERT_EQ(y, static_cast<int>(ymd.year())) << dayNumber;
    ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month()))) << dayNumber;
    ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(ymd.day()))) << dayNumber;
    ASSERT_EQ(EncodeDayNumber(y, m, d), dayNumber);
  }
  struct Invalid {
    int y, m, d;
  } const kInvalid[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
                        {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  // Every invalid date encodes as 0. 1900 is not a leap year because it is divisible by 100 but
  // not by 400, and years 0 and 10000 fall outside 1 to 9999.
  for (const Invalid& c : kInvalid) EXPECT_EQ(EncodeDayNumber(c.y, c.m, c.d), 0);
  // 2000 is divisible by 400, so 29 February exists that year.
  EXPECT_EQ(EncodeDayNumber(2000, 2, 29), 730179);
  EXPECT_EQ(EncodeDayNumber(1899, 12, 30), 693594);
}

// Each order and separator pair is formatted and then parsed back. Years are padded to four digits
// and months and days to two, as "0001.01.01" shows; "dmy" with '/' writes "30/12/1899".
TEST_F(KivLocale, DateText) {
  struct Case {
    const char* order;
    char separator;
    int32_t dayNumber;
    const char* text;
  } const kCases[] = {
      {"ymd", '.', 693594, "1899.12.30"},  {"ymd", '.', 1, "0001.01.01"},
      {"ymd", '.', 3652059, "9999.12.31"}, {"ymd", '.', 738945, "2024.02.29"},
      {"dmy", '/', 693594, "30/12/1899"},  {"mdy", '-', 693594, "12-30-1899"},
  };
  for (const Case& c : kCases) {
    TKivFormatSettings settings;
    settings.DateOrder = c.order;
    settings.DateSeparator = c.separator;
    SetFormatSettings(settings);
    EXPECT_EQ(FormatDate(c.dayNumber), c.text);
    int32_t parsed = 0;
    ASSERT_TRUE(ParseDate(c.text, parsed)) << c.text;
    EXPECT_EQ(parsed, c.dayNumber);
  }
  SetFormatSettings(TKivFormatSettings{});

  // Parsing accepts surrounding blanks, one-digit fields and a single trailing separator. It
  // rejects a missing field, trailing text, a year above 9999, a three-digit month and a separator
  // other than the configured one.
  struct Parse {
    const char* text;
    int32_t dayNumber;  // 0: must fail
  } const kParses[] = {
      {" 2024.1.5 ", EncodeDayNumber(2024, 1, 5)},
      {"2024.01.15.", EncodeDayNumber(2024, 1, 15)},  // closing separator
      {"1.1.1", 1},
      {"1899.13.01", 0},
      {"1899.02.30", 0},
      {"1899.12", 0},
      {"1899.12.30x", 0},
      {"1899.12.30..", 0},
      {"10000.1.1", 0},
      {"1899-12-30", 0},
      {"1899.123.1", 0},
      {"", 0},
  };
  for (const Parse& c : kParses) {
    // The -7 preset matches no expected day, so a success that did not write the output is caught.
    int32_t parsed = -7;
    EXPECT_EQ(ParseDate(c.text, parsed), c.dayNumber != 0) << '"' << c.text << '"';
    if (c.dayNumber != 0) {
      EXPECT_EQ(parsed, c.dayNumber) << c.text;
    }
  }
}

// Times are milliseconds since midnight: 45296789 = 12×3600000 + 34×60000 + 56×1000 + 789. A
// negative time means no time of day, so FormatTime returns empty text and FormatDateTime writes
// the date alone.
TEST_F(KivLocale, TimeAndDateTimeText) {
  EXPECT_EQ(FormatTime(0), "00:00:00");
  EXPECT_EQ(FormatTime(45296789), "12:34:56");  // milliseconds are not printed
  EXPECT_EQ(FormatTime(86399999), "23:59:59");
  EXPECT_EQ(FormatTime(-1), "");
  EXPECT_EQ(FormatDateTime(693594, 45296000), "1899.12.30 12:34:56");
  EXPECT_EQ(FormatDateTime(693594, -1), "1899.12.30");

  // Seconds are optional ("12:34" gives 45240000), and a fraction of one to three digits is scaled
  // to milliseconds (".5" gives 500). The hour must be below 24 and the minutes and seconds below
  // 60. A trailing point or a fourth fraction digit fails.
  struct Parse {
    const char* text;
    int32_t ms;  // -1: must fail
  } const kParses[] = {
      {"12:34:56", 45296000},   {"12:34:56.789", 45296789},
      {"12:34:56.5", 45296500}, {"12:34", 45240000},
      {" 7:05:09 ", 25509000},  {"00:00:00", 0},
      {"24:00:00", -1},         {"12:60:00", -1},
      {"12:00:60", -1},         {"12", -1},
      {"12:34:56.", -1},        {"12:34:56.1234", -1},
      {"12.34.56", -1},         {"", -1},
  };
  for (const Parse& c : kParses) {
    int32_t ms = -7;
    EXPECT_EQ(ParseTime(c.text, ms), c.ms >= 0) << '"' << c.text << '"';
    if (c.ms >= 0) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }

  int32_t day = 0;
  int32_t ms = 0;
  ASSERT_TRUE(ParseDateTime("1899.12.30 12:34:56", day, ms));
  EXPECT_EQ(day, 693594);
  EXPECT_EQ(ms, 45296000);
  ASSERT_TRUE(ParseDateTime("1899.12.30", day, ms));
  EXPECT_EQ(day, 693594);
  EXPECT_EQ(ms, -1);  // no time of day, as FormatDateTime writes it
  // Only a blank may join the date and the time, and an invalid time fails the whole text.
  EXPECT_FALSE(ParseDateTime("1899.12.30x12:00", day, ms));
  EXPECT_FALSE(ParseDateTime("1899.12.30 25:00", day, ms));

  // Other separators follow the settings; ',' as decimal separator may start
  // the fraction.
  TKivFormatSettings settings;
  settings.TimeSeparator = '.';
  settings.DateSeparator = '-';
  settings.DecimalSeparator = ',';
  // The fraction ",25" adds 250 ms: 45296000 + 250 = 45296250.
  SetFormatSettings(settings);
  EXPECT_EQ(FormatDateTime(693594, 45296000), "1899-12-30 12.34.56");
  ASSERT_TRUE(ParseDateTime("1899-12-30 12.34.56,25", day, ms));
  EXPECT_EQ(ms, 45296250);
}

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a std::string because the pointer from getenv may be invalidated
  // by the setenv or unsetenv that follows. A null value unsets the variable. name_ is kept only
  // as a pointer, so the name must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Constructing std::locale from an unknown name throws std::runtime_error, which becomes false
// here.
bool LocaleInstalled(const char* name) {
  try {
    std::locale locale(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// glibc's newlocale leaks its copy of LOCPATH on every call while LOCPATH is
// set; the leak checker is paused for that time so it reports our leaks only.
class PauseLeakCheck {
 public:
#ifdef KIV_TEST_LSAN
  // Disabling and enabling are tied to the object's lifetime, and copying is deleted so that a
  // single pause cannot be ended twice.
  PauseLeakCheck() {
    __lsan_disable();
  }
  ~PauseLeakCheck() {
    __lsan_enable();
  }
#else
  PauseLeakCheck() = default;
#endif
  PauseLeakCheck(const PauseLeakCheck&) = delete;
  PauseLeakCheck& operator=(const PauseLeakCheck&) = delete;
};

// A locale whose decimal separator is ',': an installed one, else one
// compiled with localedef into a private directory that LOCPATH names for
// the lifetime of this object. Name() is empty when neither works.
class CommaLocale {
 public:
  // Installed names are tried first. Otherwise a unique directory is made and hu_HU is compiled
  // into it with output discarded. Only after that succeeds are leak checks paused and LOCPATH
  // set, and then the locale is tried. Any failure leaves name_ empty.
  CommaLocale() {
    for (const char* name : {"hu_HU.UTF-8", "hu_HU.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
      if (LocaleInstalled(name)) {
        name_ = name;
        return;
      }
    }
    char pattern[] = "/tmp/kivlocale_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string command =
        "localedef -i hu_HU -f UTF-8 " + dir_ + "/hu_HU.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    // The pause must begin before LOCPATH is set, since the leak described above happens on every
    // locale load while it is set.
    pause_.emplace();
    locpath_.emplace("LOCPATH", dir_.c_str());
    if (LocaleInstalled("hu_HU.UTF-8")) name_ = "hu_HU.UTF-8";
  }
  // LOCPATH is restored before leak checking resumes, so no load under LOCPATH runs with the
  // checker on; the directory is removed last.
  ~CommaLocale() {
    locpath_.reset();
    pause_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string dir_;
  std::optional<PauseLeakCheck> pause_;
  std::optional<ScopedEnv> locpath_;
};

// The three variables are cleared so the host environment cannot decide the result. With none set,
// with an unknown locale, or with C, the separator is '.'.
TEST_F(KivLocale, DecimalSeparatorFromEnvironment) {
  ScopedEnv lcAll("LC_ALL", nullptr);
  ScopedEnv lcNumeric("LC_NUMERIC", nullptr);
  ScopedEnv lang("LANG", nullptr);
  EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, '.');
  {
    ScopedEnv bad("LANG", "xx_NOWHERE.UTF-8");  // unknown locale: no throw, '.'
    EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, '.');
  }
  {
    ScopedEnv c("LC_NUMERIC", "C");
    EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, '.');
  }

  CommaLocale comma;
  if (comma.Name().empty()) GTEST_SKIP() << "no locale with a decimal comma available";
  // name points into comma's string and stays valid while comma lives, which is until the end of
  // the test.
  const char* name = comma.Name().c_str();
  {
    ScopedEnv n("LANG", name);
    EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, ',');
  }
  {
    // LC_ALL wins over LC_NUMERIC, which wins over LANG.
    ScopedEnv n("LANG", name);
    ScopedEnv c("LC_NUMERIC", "C");
    EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, '.');
    // Adding LC_ALL on top of LC_NUMERIC=C flips the result back to ','.
    ScopedEnv a("LC_ALL", name);
    EXPECT_EQ(FormatSettingsFromEnvironment().DecimalSeparator, ',');
  }
  // The settings in use are untouched by reading the environment.
  EXPECT_EQ(DecimalSeparator(), '.');
}

}  // namespace
