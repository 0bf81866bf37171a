// The user's number, date, time and currency formats, read from the
// environment's locale once at start-up and settable by tests. Numbers that
// the engine turns into text use these settings; numbers in SQL text are
// always read with "." (ParseFloatDot), whatever the settings say.
//
// The settings are process-wide. They are written at start-up (or by a test)
// before engine threads run and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KivPlatform {

struct TKivFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  // Day, month, year order of the short date: "ymd", "dmy" or "mdy".
  std::string DateOrder = "ymd";
  std::string CurrencyString;  // currency symbol appended to currency text ("" = none)
  int CurrencyDecimals = 2;
};

// The current settings; the first call reads the environment's locale
// (LC_ALL, LC_NUMERIC, LANG) for the decimal separator.
const TKivFormatSettings& FormatSettings();
void SetFormatSettings(const TKivFormatSettings& settings);
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// General float text: at most `digits` significant digits (15 for doubles),
// trailing zeros and an unneeded separator removed, the given separator;
// fixed notation when 1e-5 <= |v| and at most `digits` digits stand before
// the separator, scientific otherwise ("1.5E20", "1E-10"). NaN and
// infinities give "NAN", "INF", "-INF".
std::string FormatFloatGeneral(long double value, int digits, char decimalSeparator);
inline std::string FormatFloatGeneral(double value) {
  return FormatFloatGeneral(value, 15, DecimalSeparator());
}

// Decimal text with "." as separator: optional blanks around, optional sign,
// digits with an optional fraction, optional exponent. Anything else (a comma
// included) fails. Never touches the locale.
bool ParseFloatDot(std::string_view text, long double& value);
bool ParseFloatDot(std::string_view text, double& value);

// Integer text: optional blanks around, optional sign, decimal digits; fails
// on anything else or when the value does not fit.
bool ParseInt32(std::string_view text, int32_t& value);
bool ParseInt64(std::string_view text, int64_t& value);

// Currency text of an amount: rounded to 4 decimals, general form, the
// user's decimal separator, no symbol. Parsing takes the user's separator.
std::string FormatCurrency(double amount);
bool ParseCurrency(std::string_view text, double& amount);

// Dates are day numbers (day 1 = 1 January of year 1), times milliseconds
// since midnight. Text follows the settings: date in DateOrder with
// DateSeparator, four-digit year, two-digit day and month; time as
// hh<sep>nn<sep>ss; date-time as date, a blank, time. A time of day of -1
// (no time) prints the date alone.
std::string FormatDate(int32_t dayNumber);
std::string FormatTime(int32_t milliseconds);
std::string FormatDateTime(int32_t dayNumber, int32_t milliseconds);
bool ParseDate(std::string_view text, int32_t& dayNumber);
bool ParseTime(std::string_view text, int32_t& milliseconds);
bool ParseDateTime(std::string_view text, int32_t& dayNumber, int32_t& milliseconds);

// Calendar helpers (proleptic Gregorian).
int32_t EncodeDayNumber(int year, int month, int day);  // 0 when invalid
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

}  // namespace KivPlatform
