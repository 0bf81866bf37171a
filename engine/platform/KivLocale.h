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
// Default settings with the decimal separator of the locale that the first
// non-empty one of LC_ALL, LC_NUMERIC, LANG names ('.' when none is set or
// the locale is unknown). Reads the environment afresh on every call and
// never touches the C library's global locale.
TKivFormatSettings FormatSettingsFromEnvironment();
void SetFormatSettings(const TKivFormatSettings& settings);
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// General float text: the value rounded to at most `digits` significant
// digits (15 for doubles; clamped to 1..21), trailing zeros and an unneeded
// separator removed, the given separator, no thousands separators. Fixed
// notation when the rounded value's decimal exponent e (v = d.ddd * 10^e)
// lies in -5 <= e <= digits, so for 15 digits 0.00001 -> "0.00001" and
// 1e15 -> "1000000000000000"; scientific otherwise, with "E", an optional
// '-' and no leading zeros in the exponent ("1E16", "1.5E-7"). Zero, also
// negative zero, gives "0"; NaN and infinities give "NAN", "INF", "-INF".
std::string FormatFloatGeneral(long double value, int digits, char decimalSeparator);
inline std::string FormatFloatGeneral(double value) {
  return FormatFloatGeneral(value, 15, DecimalSeparator());
}

// Decimal text with "." as separator: optional blanks around, optional sign,
// digits with an optional fraction (".5" and "5." too), optional exponent.
// Anything else fails: a comma, hexadecimal, "inf", "nan", and values out of
// the type's range (overflow and underflow alike). Never touches the locale.
// Blanks are ' ' and '\t' here and in every parser of this file.
bool ParseFloatDot(std::string_view text, long double& value);
bool ParseFloatDot(std::string_view text, double& value);

// Integer text: optional blanks around, optional sign, decimal digits; fails
// on anything else or when the value does not fit.
bool ParseInt32(std::string_view text, int32_t& value);
bool ParseInt64(std::string_view text, int64_t& value);

// Currency text of an amount: rounded to 4 decimals, general form, the
// user's decimal separator, no symbol. Parsing takes the user's separator
// (a '.' fails when the separator is another character), accepts
// CurrencyString after the amount, and rounds to 4 decimals.
std::string FormatCurrency(double amount);
bool ParseCurrency(std::string_view text, double& amount);

// Dates are day numbers (day 1 = 1 January of year 1), times milliseconds
// since midnight. Text follows the settings: date in DateOrder with
// DateSeparator, four-digit year, two-digit day and month; time as
// hh<sep>nn<sep>ss; date-time as date, a blank, time. A time of day of -1
// (no time) prints the date alone; FormatTime of a negative time gives "".
// Milliseconds are not printed. Day numbers outside years 1..9999 print their
// proleptic year as it is ("-0001", "10000"), which the parsers refuse.
//
// Parsing accepts what formatting produces, with blanks around: a date of
// 1..4-digit year and 1..2-digit month and day in DateOrder, optionally
// closed by one more DateSeparator ("2024.01.15."); a time h:n or h:n:s with
// 1..2 digits each (hours 0..23), optionally followed by '.' or the decimal
// separator and 1..3 digits of a fraction of a second (".5" = 500 ms); a
// date-time as a date alone (milliseconds -1, as FormatDateTime writes it)
// or a date, blanks and a time. Invalid calendar dates fail.
std::string FormatDate(int32_t dayNumber);
std::string FormatTime(int32_t milliseconds);
std::string FormatDateTime(int32_t dayNumber, int32_t milliseconds);
bool ParseDate(std::string_view text, int32_t& dayNumber);
bool ParseTime(std::string_view text, int32_t& milliseconds);
bool ParseDateTime(std::string_view text, int32_t& dayNumber, int32_t& milliseconds);

// Calendar helpers (proleptic Gregorian).
// Encode takes years 1..9999 and answers 0 for an invalid date; Decode
// takes any day number.
int32_t EncodeDayNumber(int year, int month, int day);  // 0 when invalid
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

}  // namespace KivPlatform
