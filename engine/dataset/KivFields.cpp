// Field and index definitions, field objects.
#include "dataset/KivFields.h"

#include <cmath>
#include <limits>

#include "base/KivConst.h"
#include "dataset/KivDataSet.h"
#include "platform/KivLocale.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

// --- lists ---------------------------------------------------------------

std::vector<std::string> KivSplitFieldList(std::string_view list) {
  // Splits a ';'-separated list into trimmed names, dropping empty parts; an empty list gives an
  // empty vector.
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs while start <= size so that the part after the last ';' is read, or the whole
  // list when it has no ';'. Example "A; B;;": parts "A", " B" trimmed to "B", then "" and ""
  // dropped; start ends at 7 and the loop stops.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view part = list.substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    // Empty parts are skipped, so "a;;b" and "a;b" both give two names.
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string KivJoinFieldList(const std::vector<std::string>& names) {
  // Joins with a bare ';'. KivSplitFieldList gives back the same names only when none is empty,
  // contains ';' or has leading or trailing blanks or tabs.
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

namespace {

// Float text with `digits` significant digits (see KivFieldFloatText).
std::string FloatText(double value, int digits) {
  const char separator = KivPlatform::DecimalSeparator();
  std::string text = KivPlatform::FormatFloatGeneral(value, digits, separator);
  // The platform writes one more integer digit in fixed notation than a
  // field shows; such a value (10^digits <= |v| < 10^(digits+1) after
  // rounding, so no fraction) reads in scientific notation instead.
  if (text.find_first_of("EN") != std::string::npos) return text;  // scientific, NAN, INF
  // Integer digits are counted between the sign and the separator, or to the end when there is no
  // separator.
  const size_t sign = text[0] == '-' ? 1 : 0;
  const size_t point = text.find(separator);
  const size_t integerDigits = (point == std::string::npos ? text.size() : point) - sign;
  // Fixed notation is kept while the integer part has at most `digits` digits.
  if (integerDigits <= static_cast<size_t>(digits)) return text;
  std::string mantissa = text.substr(sign, integerDigits);
  // The exponent is taken before trailing zeros are trimmed, because trimming shortens the
  // mantissa. Example with digits 7 and text "-10000000": sign 1, 8 integer digits, exponent 7,
  // mantissa trimmed to "1", result "-1E7".
  const size_t exponent = mantissa.size() - 1;
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::string scientific = text.substr(0, sign) + mantissa[0];
  if (mantissa.size() > 1) scientific += separator + mantissa.substr(1);
  return scientific + "E" + std::to_string(exponent);
}

// A number text in the user's notation: the user's separator, not ".",
// unless "." is the user's separator.
bool ParseLocaleFloat(std::string_view text, double& value) {
  // In the user's notation a '.' is refused outright when the user's separator is something else.
  // Example with ',': "3,5" becomes "3.5" for ParseFloatDot; "3.5" fails.
  const char separator = KivPlatform::DecimalSeparator();
  std::string dotted(text);
  if (separator != '.') {
    if (dotted.find('.') != std::string::npos) return false;
    for (char& c : dotted)
      if (c == separator) c = '.';
  }
  return KivPlatform::ParseFloatDot(dotted, value);
}

int64_t RoundToInt64(double value, std::string_view textForError) {
  // nearbyint rounds in the current rounding mode, by default to nearest with ties to even, so 2.5
  // gives 2 and 45000.75 gives 45001.
  const double rounded = std::nearbyint(value);
  // -2^63 is exact in a double and 2^63 is just past the int64 range, so the lower bound is
  // inclusive and the upper exclusive. Written as a negated range test, it also rejects NaN. The
  // error shows textForError, not the rounded number.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    KivDatabaseErrorFmt(KivMsg::kInvalidIntegerText, {textForError});
  return static_cast<int64_t>(rounded);
}

bool ParseBooleanText(std::string_view text, bool& value) {
  // Only "True" and "False" are accepted, ignoring case through AnsiSameText; "1", "yes" or
  // blank-padded text fail.
  if (KivPlatform::AnsiSameText(text, "True")) {
    value = true;
    return true;
  }
  if (KivPlatform::AnsiSameText(text, "False")) {
    value = false;
    return true;
  }
  return false;
}

// Floating date-time of a date, time or date-time value.
double DateTimeFloat(const TKivVariant& value) {
  // The accessor is picked by the variant's own type; any type other than date or time goes
  // through AsDateTimeFloat.
  switch (value.DataType()) {
    case bftDate:
      return value.AsDateFloat();
    case bftTime:
      return value.AsTimeFloat();
    default:
      return value.AsDateTimeFloat();
  }
}

}  // namespace

std::string KivFieldFloatText(double value) {
  // Fifteen significant digits for double values; single values use 7 elsewhere.
  return FloatText(value, 15);
}

// --- definitions ------------------------------------------------------------------------

TKivDataFieldDef& TKivDataFieldDefs::Add(std::string_view name, TKivPlatformFieldType dataType,
                                         int32_t size, bool required) {
  // No duplicate check: a second field of the same name is appended, and IndexOf keeps finding the
  // first one.
  items_.push_back(TKivDataFieldDef{std::string(name), dataType, size, required});
  return items_.back();
}

int32_t TKivDataFieldDefs::IndexOf(std::string_view name) const {
  // A linear search ignoring case; -1 when no definition has that name.
  for (size_t i = 0; i < items_.size(); ++i)
    if (KivPlatform::AnsiSameText(items_[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

TKivDataIndexDef& TKivDataIndexDefs::Add(std::string_view name, std::string_view fields) {
  TKivDataIndexDef def;
  def.Name = std::string(name);
  def.Fields = std::string(fields);
  items_.push_back(std::move(def));
  return items_.back();
}

int32_t TKivDataIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (KivPlatform::AnsiSameText(items_[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

const TKivDataIndexDef* TKivDataIndexDefs::FindForFields(std::string_view fields) const {
  // Both lists go through KivSplitFieldList, so blanks around names and empty parts do not matter,
  // but order does. Example: "Name; City" matches an index on "name;city" but not one on
  // "City;Name". The first matching index wins.
  const std::vector<std::string> wanted = KivSplitFieldList(fields);
  for (const TKivDataIndexDef& def : items_) {
    const std::vector<std::string> have = KivSplitFieldList(def.Fields);
    if (have.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < have.size() && same; ++i)
      same = KivPlatform::AnsiSameText(have[i], wanted[i]);
    if (same) return &def;
  }
  return nullptr;
}

// --- fields -----------------------------------------------------------------------------

TKivField::TKivField(TKivDataSet& dataSet, int32_t index, std::string name,
                     TKivPlatformFieldType dataType, int32_t size, bool required,
                     uint8_t engineType)
    : dataSet_(dataSet),
      index_(index),
      name_(std::move(name)),
      dataType_(dataType),
      size_(size),
      required_(required),
      engineType_(engineType) {}

bool TKivField::IsStringField() const {
  return dataType_ == ftString || dataType_ == ftFixedChar || dataType_ == ftWideString;
}

bool TKivField::IsIntegerField() const {
  return dataType_ == ftSmallint || dataType_ == ftInteger || dataType_ == ftWord ||
         dataType_ == ftAutoInc || dataType_ == ftLargeint;
}

bool TKivField::IsFloatField() const {
  return dataType_ == ftFloat || dataType_ == ftCurrency || dataType_ == ftBCD;
}

bool TKivField::IsDateTimeField() const {
  return dataType_ == ftDate || dataType_ == ftTime || dataType_ == ftDateTime ||
         dataType_ == ftTimeStamp;
}

bool TKivField::IsBlobField() const {
  // Blob detection goes by the engine type; the other type tests go by the platform field type.
  return IsLargeObjectType(engineType_);
}

void TKivField::CheckNotBlob() const {
  if (IsBlobField()) KivDatabaseErrorFmt(KivMsg::kBlobFieldNotSupported, {name_});
}

bool TKivField::Read(TKivVariant& value) const {
  // Every typed reader goes through here, so a blob field fails before any value is read.
  CheckNotBlob();
  // False, with a NULL in value, when the dataset has no record buffer for its state or the field
  // is NULL.
  return dataSet_.ReadFieldVariant(index_, value);
}

void TKivField::Write(const TKivVariant& value) {
  // 10051 is the native error passed on when the dataset has no cursor. Write itself does not
  // check for blobs; the setters do on entry.
  dataSet_.WriteFieldVariant(index_, value, 10051);
}

bool TKivField::IsNull() const {
  return dataSet_.FieldIsNull(index_);
}

std::string TKivField::AsString() const {
  TKivVariant value;
  // A NULL field, or no current record, reads as empty text.
  if (!Read(value)) return "";
  if (IsStringField()) {
    // Wide string values are converted to ANSI text.
    return IsWideStringType(value.DataType()) ? KivPlatform::WideToAnsi(value.AsWideString())
                                              : value.AsString();
  }
  if (IsIntegerField()) return std::to_string(value.AsLargeInt());
  // A single-precision value is shown with 7 significant digits, any other with 15.
  if (IsFloatField()) return FloatText(value.AsFloat(), value.DataType() == bftSingle ? 7 : 15);
  switch (dataType_) {
    case ftBoolean:
      return value.AsLogical() ? "True" : "False";
    case ftDate:
      return KivPlatform::FormatDate(value.AsDate());
    case ftTime:
      return KivPlatform::FormatTime(value.AsTime());
    case ftDateTime:
    case ftTimeStamp: {
      const TKivDateTimeRec rec = value.AsDateTime();
      return KivPlatform::FormatDateTime(rec.Date, rec.Time);
    }
    case ftBytes:
    case ftVarBytes:
      // The bytes are copied as they are, DataSize of them, embedded zeros included.
      return std::string(reinterpret_cast<const char*>(value.Data()),
                         static_cast<size_t>(value.DataSize()));
    default:
      return value.AsString();
  }
}

double TKivField::AsFloat() const {
  TKivVariant value;
  if (!Read(value)) return 0;
  if (IsStringField()) {
    // Text fields are parsed in the user's notation; AsString reads the field a second time.
    const std::string text = AsString();
    double parsed = 0;
    if (!ParseLocaleFloat(text, parsed)) KivDatabaseErrorFmt(KivMsg::kInvalidFloatText, {text});
    return parsed;
  }
  if (IsDateTimeField()) return DateTimeFloat(value);
  if (dataType_ == ftBoolean) return value.AsLogical() ? 1 : 0;
  return value.AsFloat();
}

int64_t TKivField::AsLargeInt() const {
  TKivVariant value;
  if (!Read(value)) return 0;
  if (IsStringField()) {
    const std::string text = AsString();
    int64_t parsed = 0;
    if (!KivPlatform::ParseInt64(text, parsed))
      KivDatabaseErrorFmt(KivMsg::kInvalidIntegerText, {text});
    return parsed;
  }
  // Float and date-time values are rounded to the nearest integer; an out-of-range value fails
  // with the field's text.
  if (IsFloatField() || IsDateTimeField()) return RoundToInt64(AsFloat(), AsString());
  if (dataType_ == ftBoolean) return value.AsLogical() ? 1 : 0;
  return value.AsLargeInt();
}

int32_t TKivField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // AsLargeInt's result must fit 32 bits; otherwise the error shows the field's text.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    KivDatabaseErrorFmt(KivMsg::kInvalidIntegerText, {AsString()});
  return static_cast<int32_t>(value);
}

bool TKivField::AsBoolean() const {
  TKivVariant value;
  if (!Read(value)) return false;
  if (dataType_ == ftBoolean) return value.AsLogical();
  if (IsStringField()) {
    const std::string text = AsString();
    bool parsed = false;
    if (!ParseBooleanText(text, parsed)) KivDatabaseErrorFmt(KivMsg::kInvalidBooleanText, {text});
    return parsed;
  }
  // Other types are true when their number is non-zero; date-time fields give their date-time
  // float.
  return AsFloat() != 0;
}

double TKivField::AsDateTime() const {
  TKivVariant value;
  if (!Read(value)) return 0;
  if (IsDateTimeField()) return DateTimeFloat(value);
  if (IsStringField()) {
    const std::string text = AsString();
    int32_t day = 0;
    int32_t milliseconds = 0;
    // Text is parsed into a day number and milliseconds, then turned into the date-time float
    // through a variant.
    if (!KivPlatform::ParseDateTime(text, day, milliseconds))
      KivDatabaseErrorFmt(KivMsg::kInvalidDateTimeText, {text});
    TKivVariant parsed(bftDateTime);
    parsed.SetAsDateTime(TKivDateTimeRec{day, milliseconds});
    return parsed.AsDateTimeFloat();
  }
  return AsFloat();
}

TKivPlatformVariant TKivField::Value() const {
  TKivVariant value;
  if (!Read(value)) return TKivPlatformVariant::Null();
  return ToPlatformVariant(value);
}

void TKivField::Clear() {
  Write(TKivVariant(engineType_));
}

void TKivField::SetAsString(std::string_view text) {
  CheckNotBlob();
  // Empty text clears the field instead of being parsed, so "" never fails on a number or date
  // field.
  if (text.empty()) {
    Clear();
    return;
  }
  if (IsStringField()) {
    TKivVariant value(bftString);
    value.SetAsString(text);
    Write(value);
    return;
  }
  if (IsIntegerField()) {
    int64_t parsed = 0;
    if (!KivPlatform::ParseInt64(text, parsed))
      KivDatabaseErrorFmt(KivMsg::kInvalidIntegerText, {text});
    SetAsLargeInt(parsed);
    return;
  }
  if (IsFloatField()) {
    double parsed = 0;
    if (!ParseLocaleFloat(text, parsed)) KivDatabaseErrorFmt(KivMsg::kInvalidFloatText, {text});
    SetAsFloat(parsed);
    return;
  }
  if (dataType_ == ftBoolean) {
    bool parsed = false;
    if (!ParseBooleanText(text, parsed)) KivDatabaseErrorFmt(KivMsg::kInvalidBooleanText, {text});
    SetAsBoolean(parsed);
    return;
  }
  if (IsDateTimeField()) {
    int32_t day = 0;
    // The date or time variant is retyped before being set, so a date field receives a date
    // variant and a time field a time variant. A parse failure raises before anything is written.
    int32_t milliseconds = -1;
    TKivVariant value(bftDateTime);
    bool ok = false;
    if (dataType_ == ftDate) {
      ok = KivPlatform::ParseDate(text, day);
      value.Clear(bftDate);
      if (ok) value.SetAsDate(day);
    } else if (dataType_ == ftTime) {
      ok = KivPlatform::ParseTime(text, milliseconds);
      value.Clear(bftTime);
      if (ok) value.SetAsTime(milliseconds);
    } else {
      ok = KivPlatform::ParseDateTime(text, day, milliseconds);
      if (ok) value.SetAsDateTime(TKivDateTimeRec{day, milliseconds});
    }
    if (!ok) KivDatabaseErrorFmt(KivMsg::kInvalidDateTimeText, {text});
    Write(value);
    return;
  }
  if (dataType_ == ftBytes || dataType_ == ftVarBytes) {
    // The text's bytes are stored as they are.
    SetAsBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    return;
  }
  // Remaining types take a string variant; converting it is left to the cursor's SetFieldValue.
  TKivVariant value(bftString);
  value.SetAsString(text);
  Write(value);
}

void TKivField::SetAsFloat(double value) {
  CheckNotBlob();
  if (IsStringField()) {
    SetAsString(KivFieldFloatText(value));
  } else if (IsIntegerField()) {
    // Integer fields take the rounded value; a range error carries the float's text.
    SetAsLargeInt(RoundToInt64(value, KivFieldFloatText(value)));
  } else if (IsDateTimeField()) {
    SetAsDateTime(value);
  } else if (dataType_ == ftBoolean) {
    SetAsBoolean(value != 0);
  } else {
    TKivVariant v(bftFloat);
    v.SetAsFloat(value);
    Write(v);
  }
}

void TKivField::SetAsLargeInt(int64_t value) {
  CheckNotBlob();
  if (IsStringField()) {
    SetAsString(std::to_string(value));
  } else if (IsFloatField() || IsDateTimeField()) {
    // The value goes through a double, so integers beyond 2^53 may lose their last digits.
    SetAsFloat(static_cast<double>(value));
  } else if (dataType_ == ftBoolean) {
    SetAsBoolean(value != 0);
  } else {
    TKivVariant v(bftSignedInt64);
    v.SetAsLargeInt(value);
    Write(v);
  }
}

void TKivField::SetAsBoolean(bool value) {
  CheckNotBlob();
  if (IsStringField()) {
    // "True" and "False" are the texts ParseBooleanText accepts, so AsBoolean reads them back.
    SetAsString(value ? "True" : "False");
  } else if (dataType_ == ftBoolean) {
    TKivVariant v(bftLogical);
    v.SetAsLogical(value);
    Write(v);
  } else {
    // Numeric and date fields take 1 or 0 through SetAsLargeInt, which a float field stores as 1.0
    // or 0.0.
    SetAsLargeInt(value ? 1 : 0);
  }
}

void TKivField::SetAsDateTime(double value) {
  CheckNotBlob();
  if (IsStringField()) {
    // A text field receives the value formatted as a date-time, not the raw float.
    TKivVariant v(bftDateTime);
    v.SetAsDateTimeFloat(value);
    const TKivDateTimeRec rec = v.AsDateTime();
    SetAsString(KivPlatform::FormatDateTime(rec.Date, rec.Time));
    return;
  }
  if (!IsDateTimeField()) {
    // Numeric fields take the float itself.
    SetAsFloat(value);
    return;
  }
  TKivVariant v(bftDateTime);
  if (dataType_ == ftDate) {
    v.Clear(bftDate);
    v.SetAsDateFloat(value);
  } else if (dataType_ == ftTime) {
    v.Clear(bftTime);
    v.SetAsTimeFloat(value);
  } else {
    v.SetAsDateTimeFloat(value);
  }
  Write(v);
}

void TKivField::SetAsBytes(const uint8_t* bytes, int32_t size) {
  CheckNotBlob();
  TKivVariant value(bftBytes);
  // A null pointer or a size of zero or less writes a bytes variant with no data set.
  if (bytes != nullptr && size > 0) value.SetData(bytes, size, bftBytes, true);
  Write(value);
}

void TKivField::SetValue(const TKivPlatformVariant& variant) {
  CheckNotBlob();
  // Empty and null variants clear the field; string variants are parsed by SetAsString whatever
  // the field's type.
  switch (variant.Kind()) {
    case pvkEmpty:
    case pvkNull:
      Clear();
      return;
    case pvkString:
      SetAsString(variant.Get<std::string>());
      return;
    case pvkWideString:
      SetAsString(KivPlatform::WideToAnsi(variant.Get<std::u16string>()));
      return;
    default:
      break;
  }
  if (IsStringField()) {
    // Numbers, truth values and dates become the text this field would show.
    switch (variant.Kind()) {
      case pvkSingle:
        // A single goes straight to 7-digit text; through SetAsFloat it would be widened and
        // printed with 15 digits, e.g. 0.1f as 0.100000001490116.
        SetAsString(FloatText(variant.Get<float>(), 7));
        return;
      case pvkDouble:
        SetAsFloat(variant.Get<double>());
        return;
      case pvkCurrency:
        SetAsFloat(variant.Get<TKivPlatformCurrency>().Value);
        return;
      case pvkDateTime:
        SetAsDateTime(variant.Get<TKivPlatformDateTime>().Value);
        return;
      case pvkBoolean:
        SetAsBoolean(variant.Get<bool>());
        return;
      case pvkByteArray: {
        const auto& bytes = variant.Get<std::vector<uint8_t>>();
        SetAsString(std::string(bytes.begin(), bytes.end()));
        return;
      }
      default: {
        TKivVariant value;
        // Other kinds, such as integers, are converted to an engine value and written as the text
        // of its integer.
        FromPlatformVariant(value, variant);
        SetAsLargeInt(value.AsLargeInt());
        return;
      }
    }
  }
  // A typed value converts the variant into the field's own type.
  TKivVariant value(engineType_);
  FromPlatformVariant(value, variant);
  Write(value);
}
