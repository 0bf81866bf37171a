#include "platform/KivLocale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <system_error>

namespace KivPlatform {

namespace {

// The process-wide settings, read from the environment on first use (the
// function-local static makes that first read thread-safe).
TKivFormatSettings& Settings() {
  static TKivFormatSettings settings = FormatSettingsFromEnvironment();
  return settings;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Shared grammar of ParseFloatDot: blanks trimmed, one optional sign, then a
// digit or '.' must follow (this keeps "inf", "nan" and a second sign out,
// which std::from_chars would otherwise take), and the whole rest must be
// consumed by std::from_chars. Out-of-range values (overflow and underflow
// alike) fail.
template <typename TFloat>
bool ParseFloatDotImpl(std::string_view text, TFloat& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !(IsDigit(text.front()) || text.front() == '.')) return false;
  TFloat parsed{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return false;
  value = negative ? -parsed : parsed;
  return true;
}

template <typename TInt>
bool ParseIntImpl(std::string_view text, TInt& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !IsDigit(text.front())) return false;
  // Parsed as unsigned magnitude so that the most negative value fits.
  using TUnsigned = std::make_unsigned_t<TInt>;
  TUnsigned magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, 10);
  if (ec != std::errc() || ptr != end) return false;
  const TUnsigned limit = static_cast<TUnsigned>(std::numeric_limits<TInt>::max()) + negative;
  if (magnitude > limit) return false;
  value = negative ? static_cast<TInt>(TUnsigned{0} - magnitude) : static_cast<TInt>(magnitude);
  return true;
}

// Rounds to 4 decimals through the exact decimal expansion, so that 2.00005
// and similar halfway-looking values round as their binary value says.
bool RoundToFourDecimals(double value, double& rounded) {
  if (!std::isfinite(value)) {
    rounded = value;
    return true;
  }
  char buffer[400];
  auto [ptr, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  if (ec != std::errc()) return false;
  auto [end, ec2] = std::from_chars(buffer, ptr, rounded, std::chars_format::fixed);
  return ec2 == std::errc() && end == ptr;
}

void AppendPadded(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buffer[24];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes always hold an int64
  for (int64_t n = ptr - buffer; n < width; ++n) out.push_back('0');
  out.append(buffer, ptr);
}

// Reads 1 to maxDigits decimal digits from the front of text.
bool TakeNumber(std::string_view& text, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  while (n < static_cast<int>(text.size()) && IsDigit(text[n])) {
    if (n == maxDigits) return false;
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  text.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Day number of a valid proleptic Gregorian date (days since 0001-01-01,
// plus one). Howard Hinnant's days-from-civil, shifted from the 1970 epoch.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int64_t kDayNumberOf1970 = 719163;  // day number of 1 January 1970

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool ParseDatePart(std::string_view& text, int32_t& dayNumber) {
  const TKivFormatSettings& s = Settings();
  if (s.DateOrder.size() != 3) return false;
  int year = 0;
  int month = 0;
  int day = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0 && !TakeChar(text, s.DateSeparator)) return false;
    switch (s.DateOrder[i]) {
      case 'y':
        if (!TakeNumber(text, 4, year)) return false;
        break;
      case 'm':
        if (!TakeNumber(text, 2, month)) return false;
        break;
      case 'd':
        if (!TakeNumber(text, 2, day)) return false;
        break;
      default:
        return false;
    }
  }
  // Hungarian dates are often written with a closing separator ("2024.01.15.").
  TakeChar(text, s.DateSeparator);
  dayNumber = EncodeDayNumber(year, month, day);
  return dayNumber != 0;
}

bool ParseTimePart(std::string_view& text, int32_t& milliseconds) {
  const TKivFormatSettings& s = Settings();
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int fraction = 0;
  if (!TakeNumber(text, 2, hours) || !TakeChar(text, s.TimeSeparator) ||
      !TakeNumber(text, 2, minutes)) {
    return false;
  }
  if (TakeChar(text, s.TimeSeparator)) {
    if (!TakeNumber(text, 2, seconds)) return false;
    if (!text.empty() && (text.front() == '.' || text.front() == s.DecimalSeparator)) {
      text.remove_prefix(1);
      const size_t before = text.size();
      if (!TakeNumber(text, 3, fraction)) return false;
      // A fraction of a second: ".5" is 500 ms, ".05" 50 ms.
      for (size_t n = before - text.size(); n < 3; ++n) fraction *= 10;
    }
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return false;
  milliseconds = ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
  return true;
}

}  // namespace

TKivFormatSettings FormatSettingsFromEnvironment() {
  TKivFormatSettings settings;
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(variable);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  if (name == nullptr) return settings;
  try {
    // A named std::locale reads the locale's data without touching the C
    // library's global locale, which the window toolkit owns.
    const std::locale locale(name);
    const char point = std::use_facet<std::numpunct<char>>(locale).decimal_point();
    if (point != '\0') settings.DecimalSeparator = point;
  } catch (const std::exception&) {
    // Unknown or uninstalled locale: keep '.'.
  }
  return settings;
}

const TKivFormatSettings& FormatSettings() {
  return Settings();
}

void SetFormatSettings(const TKivFormatSettings& settings) {
  Settings() = settings;
}

char DecimalSeparator() {
  return Settings().DecimalSeparator;
}

void SetDecimalSeparator(char separator) {
  Settings().DecimalSeparator = separator;
}

std::string FormatFloatGeneral(long double value, int digits, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  digits = std::clamp(digits, 1, std::numeric_limits<long double>::max_digits10);

  // Rounded to `digits` significant digits first: the notation is chosen on
  // the rounded value, so 9.99999999999999999e-6 prints as 0.00001.
  char buffer[64];
  // A value that is a double (every field value is) takes the double form,
  // which gives the same digits (both round the exact binary value) without
  // the long double form's detour through printf.
  const auto asDouble = static_cast<double>(value);
  auto [end, ec] = static_cast<long double>(asDouble) == value
                       ? std::to_chars(buffer, buffer + sizeof buffer, asDouble,
                                       std::chars_format::scientific, digits - 1)
                       : std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific, digits - 1);
  if (ec != std::errc()) return "NAN";  // 64 bytes hold any such form; not reached

  // buffer: [-]d[.ddd]e(+|-)xx
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t ePos = text.find('e');
  std::string_view exponentText = text.substr(ePos + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  std::string mantissa;  // significant digits without the point or trailing zeros
  for (char c : text.substr(0, ePos)) {
    if (IsDigit(c)) mantissa.push_back(c);
  }
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  const int count = static_cast<int>(mantissa.size());
  if (exponent >= -5 && exponent <= digits) {
    if (exponent < 0) {
      out += '0';
      out += decimalSeparator;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += mantissa;
    } else if (exponent + 1 >= count) {
      out += mantissa;
      out.append(static_cast<size_t>(exponent + 1 - count), '0');
    } else {
      out.append(mantissa, 0, static_cast<size_t>(exponent + 1));
      out += decimalSeparator;
      out.append(mantissa, static_cast<size_t>(exponent + 1));
    }
  } else {
    out += mantissa[0];
    if (count > 1) {
      out += decimalSeparator;
      out.append(mantissa, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

bool ParseFloatDot(std::string_view text, long double& value) {
  return ParseFloatDotImpl(text, value);
}

bool ParseFloatDot(std::string_view text, double& value) {
  return ParseFloatDotImpl(text, value);
}

bool ParseInt32(std::string_view text, int32_t& value) {
  return ParseIntImpl(text, value);
}

bool ParseInt64(std::string_view text, int64_t& value) {
  return ParseIntImpl(text, value);
}

std::string FormatCurrency(double amount) {
  double rounded = amount;
  RoundToFourDecimals(amount, rounded);
  return FormatFloatGeneral(rounded, 15, DecimalSeparator());
}

bool ParseCurrency(std::string_view text, double& amount) {
  const TKivFormatSettings& s = Settings();
  text = TrimBlanks(text);
  // A currency symbol written after the amount is accepted, not required.
  const std::string_view symbol = s.CurrencyString;
  if (!symbol.empty() && text.size() > symbol.size() && text.ends_with(symbol)) {
    text.remove_suffix(symbol.size());
  }
  std::string dotted(text);
  for (char& c : dotted) {
    if (c == s.DecimalSeparator) {
      c = '.';
    } else if (c == '.') {
      return false;  // a point is no separator under this setting
    }
  }
  double parsed = 0;
  if (!ParseFloatDot(dotted, parsed) || !std::isfinite(parsed)) return false;
  return RoundToFourDecimals(parsed, amount);
}

int32_t EncodeDayNumber(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  if (day < 1 || day > DaysInMonth(year, month)) return 0;
  return static_cast<int32_t>(DaysFromCivil(year, month, day) + kDayNumberOf1970);
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  // Howard Hinnant's civil-from-days, on days since 1 January 1970.
  const int64_t z = int64_t{dayNumber} - kDayNumberOf1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

std::string FormatDate(int32_t dayNumber) {
  const TKivFormatSettings& s = Settings();
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  std::string out;
  for (size_t i = 0; i < s.DateOrder.size(); ++i) {
    if (i > 0) out += s.DateSeparator;
    switch (s.DateOrder[i]) {
      case 'y':
        AppendPadded(out, year, 4);
        break;
      case 'm':
        AppendPadded(out, month, 2);
        break;
      case 'd':
        AppendPadded(out, day, 2);
        break;
      default:
        break;
    }
  }
  return out;
}

std::string FormatTime(int32_t milliseconds) {
  if (milliseconds < 0) return std::string();
  const TKivFormatSettings& s = Settings();
  const int32_t seconds = milliseconds / 1000;
  std::string out;
  AppendPadded(out, seconds / 3600, 2);
  out += s.TimeSeparator;
  AppendPadded(out, seconds / 60 % 60, 2);
  out += s.TimeSeparator;
  AppendPadded(out, seconds % 60, 2);
  return out;
}

std::string FormatDateTime(int32_t dayNumber, int32_t milliseconds) {
  std::string out = FormatDate(dayNumber);
  if (milliseconds >= 0) {
    out += ' ';
    out += FormatTime(milliseconds);
  }
  return out;
}

bool ParseDate(std::string_view text, int32_t& dayNumber) {
  text = TrimBlanks(text);
  int32_t parsed = 0;
  if (!ParseDatePart(text, parsed) || !text.empty()) return false;
  dayNumber = parsed;
  return true;
}

bool ParseTime(std::string_view text, int32_t& milliseconds) {
  text = TrimBlanks(text);
  int32_t parsed = 0;
  if (!ParseTimePart(text, parsed) || !text.empty()) return false;
  milliseconds = parsed;
  return true;
}

bool ParseDateTime(std::string_view text, int32_t& dayNumber, int32_t& milliseconds) {
  text = TrimBlanks(text);
  int32_t day = 0;
  if (!ParseDatePart(text, day)) return false;
  int32_t time = -1;
  if (!text.empty()) {
    if (!IsBlank(text.front())) return false;
    text = TrimBlanks(text);
    if (!ParseTimePart(text, time) || !text.empty()) return false;
  }
  dayNumber = day;
  milliseconds = time;
  return true;
}

}  // namespace KivPlatform
