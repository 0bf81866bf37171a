// The date functions (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP,
// SYSDATE, NOW, TODATE, EXTRACT), the BLOB conversion TOBLOB and the system
// function LASTAUTOINC.
#include <chrono>
#include <ctime>
#include <string_view>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRowSet.h"
#include "platform/KivLocale.h"
#include "storage/KivLocalEngine.h"

namespace {

// The local clock as a day number and milliseconds since midnight.
void LocalNow(int32_t& day, int32_t& milliseconds) {
  // The clock is read once, so the day number and the milliseconds below describe the same
  // instant. The _r and _s forms fill a caller-owned tm rather than a shared one.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // to_time_t drops the fraction of a second, so it is taken from the same time point and added
  // back. Example: 14:05:09.250 gives ((14*60+5)*60+9)*1000+250 = 50709250.
  const auto sinceSecond =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets before encoding.
  day = KivPlatform::EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  milliseconds = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                 static_cast<int32_t>(sinceSecond.count());
}

// "yyyy-mm-dd" (the form every SQL text understands), or 0.
int32_t IsoDay(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // After the blanks are trimmed, only exactly ten characters with dashes at positions 4 and 7
  // pass. Anything else returns 0, which the callers read as "not this form" and hand to the
  // general conversion.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return 0;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  // Each group of four, two and two digits is built up in decimal, and any non-digit returns 0.
  // Month and day ranges are not checked here; EncodeDayNumber receives the digits as parsed.
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < lengths[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return 0;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  return KivPlatform::EncodeDayNumber(parts[0], parts[1], parts[2]);
}

// Indexed by the Sunday-based weekday 0..6 that EXTRACT computes.
constexpr std::string_view kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
// Indexed by month - 1; EXTRACT guards the range before indexing.
constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

}  // namespace

// Every result lands in value_ and a reference to it is returned. Evaluate routes DateFunction
// nodes and TOBLOB here; any other operator raises not-supported with the function's name.
const TKivVariant& TKivExprNodeFunction::EvaluateDateOrBlob() {
  switch (Operator) {
    case eocCurrentDate:
    case eocCurrentTime:
    case eocCurrentTimestamp:
    case eocSysDate:
    // All five clock functions share one reading. CURRENT_DATE keeps the day, CURRENT_TIME the
    // milliseconds, and the other three build a date-time from both.
    case eocNow: {
      int32_t day = 0;
      int32_t ms = 0;
      LocalNow(day, ms);
      if (Operator == eocCurrentDate) {
        value_.Clear(bftDate);
        value_.SetAsDate(day);
      } else if (Operator == eocCurrentTime) {
        value_.Clear(bftTime);
        value_.SetAsTime(ms);
      } else {
        value_.Clear(bftDateTime);
        value_.SetAsDateTime(TKivDateTimeRec{day, ms});
      }
      return value_;
    }
    case eocToDate: {
      const TKivVariant& v = Operand(0)->Evaluate();
      // A NULL argument answers a NULL of type date, so the result type does not depend on the
      // row.
      if (v.IsNull()) {
        value_.Clear(bftDate);
        return value_;
      }
      // ISO text is encoded directly. Other text, for which IsoDay gives 0, falls through to
      // ConvertTo with the rest.
      if (IsStringType(v.DataType())) {
        if (const int32_t day = IsoDay(v.AsString()); day != 0) {
          value_.Clear(bftDate);
          value_.SetAsDate(day);
          return value_;
        }
      }
      CopyIntoValue(v);
      value_.ConvertTo(bftDate);  // the user's short date; conversion errors otherwise
      return value_;
    }
    case eocExtract: {
      const TKivVariant& v = Operand(0)->Evaluate();
      // Only the day and month names answer text; every other part answers a 32-bit integer, and a
      // NULL input gets the type that part would have.
      const bool named = extra_ == edpDayName || extra_ == edpMonthName;
      if (v.IsNull()) {
        value_.Clear(named ? bftString : bftSignedInt32);
        return value_;
      }
      // The conversions below act on moment, a local variant, so the operand's own result keeps
      // its type.
      TKivVariant moment;
      moment.Assign(v, true);
      if (IsStringType(moment.DataType())) {
        if (const int32_t day = IsoDay(moment.AsString()); day != 0) {
          moment.Clear(bftDate);
          moment.SetAsDate(day);
        }
      }
      // Dates, times and texts are all brought to date-time, so a single decode serves every part.
      if (moment.DataType() != bftDateTime) moment.ConvertTo(bftDateTime);
      const TKivDateTimeRec rec = moment.AsDateTime();
      int year = 0;
      int month = 0;
      int dayOfMonth = 0;
      KivPlatform::DecodeDayNumber(rec.Date, year, month, dayOfMonth);
      // A negative time is read as midnight for the time parts.
      const int32_t ms = rec.Time < 0 ? 0 : rec.Time;
      // Day number 1 (1 January of year 1) was a Monday.
      const int sundayBased = static_cast<int>(((rec.Date % 7) + 7) % 7);  // 0 Sunday
      int32_t result = 0;
      switch (extra_) {
        case edpYear:
          result = year;
          break;
        case edpMonth:
          result = month;
          break;
        case edpDay:
          result = dayOfMonth;
          break;
        case edpHour:
          // Example: ms = 50709250 gives hour 50709250/3600000 = 14, minute 845 % 60 = 5, second
          // 50709 % 60 = 9 and millisecond 250.
          result = ms / 3600000;
          break;
        case edpMinute:
          result = ms / 60000 % 60;
          break;
        case edpSecond:
          result = ms / 1000 % 60;
          break;
        case edpMsecond:
          result = ms % 1000;
          break;
        case edpQuarter:
          // Example: month 5 gives (5+2)/3 = 2, and month 12 gives 14/3 = 4.
          result = (month + 2) / 3;
          break;
        case edpWeekday:
          // WEEKDAY numbers Monday 1 through Sunday 7; DAYOFWEEK numbers Sunday 1 through Saturday
          // 7.
          result = sundayBased == 0 ? 7 : sundayBased;
          break;
        case edpDayOfWeek:
          result = sundayBased + 1;
          break;
        case edpDayName:
          value_.Clear(bftString);
          value_.SetAsString(kDayNames[sundayBased]);
          return value_;
        case edpMonthName:
          value_.Clear(bftString);
          // A month outside 1..12 answers empty text instead of reading past the table.
          value_.SetAsString(month >= 1 && month <= 12 ? kMonthNames[month - 1] : "");
          return value_;
        default:
          KivRaiseFmt(30121, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
      }
      value_.Clear(bftSignedInt32);
      value_.SetAsInteger(result);
      return value_;
    }
    case eocToBlob: {
      const TKivVariant& v = Operand(0)->Evaluate();
      CopyIntoValue(v);
      // Only a value that is not already a BLOB is converted.
      if (value_.DataType() != bftBlob) value_.ConvertTo(bftBlob);
      return value_;
    }
    default:
      RaiseNotSupported(name_);
  }
}

// The five operands are the table name, field name, database name, session name and in-memory
// flag, in that order. A fresh table row set is opened only for this read and closed again, and
// the value is answered as a 64-bit integer.
const TKivVariant& TKivExprNodeFunction::EvaluateLastAutoinc() {
  KIV_ASSERT(OperandCount() == 5);
  const std::string tableName = Operand(0)->Evaluate().AsString();
  const std::string fieldName = Operand(1)->Evaluate().AsString();
  std::unique_ptr<TKivRowSet> table = KivNewTableRowSet();
  table->SetDatabaseName(Operand(2)->Evaluate().AsString());
  // The in-memory flag is set before the session and table names, and it decides the existence
  // check below.
  if (Operand(4)->Evaluate().AsLogical()) table->SetInMemory(true);
  table->SetSessionName(Operand(3)->Evaluate().AsString());
  table->SetTableName(tableName);
  // Opening would create a missing in-memory table.
  if (table->InMemory() && !table->Exists())
    KivRaiseFmt(11505, KivMsg::kTableDoesNotExist, {tableName});
  table->Open();
  const int64_t last = table->Cursor()->GetLastAutoincValue(table->FieldIndex(fieldName));
  table->Close();
  value_.Clear(bftSignedInt64);
  value_.SetAsLargeInt(last);
  return value_;
}
