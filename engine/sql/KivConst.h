// The engine's catalogue of message texts. Every raise site takes its text
// from here and adds its own native number (KivExcept.h); the same text is
// raised under several numbers, one per site. Texts are constant English and
// are used exactly as they stand; "%s"/"%d" are filled by KivRaiseFmt.
#pragma once

#include <string_view>

namespace KivMsg {

// --- positional messages of the SQL front end (token text, line, column) ---
inline constexpr std::string_view kMissingCloseParen = "Missing symbol ')' at line %d, column %d";
inline constexpr std::string_view kUnexpectedCloseParen =
    "Unexpected symbol ')' found at line %d, column %d";
inline constexpr std::string_view kUnterminatedString = "Unterminated string at line %d, column %d";
// KivLiteralValue raises this under 30062 with the token's text, line and column in two cases: an
// integer literal that fails to parse and is not made only of decimal digits, or a float literal
// that ParseFloatDot rejects. An all-digit text that is too large, such as 18446744073709551615,
// gets kNumberOutOfRange instead.
inline constexpr std::string_view kInvalidNumericSymbol =
    "Invalid numeric symbol '%s' at line %d, column %d";
inline constexpr std::string_view kParamValueNotFound = "Value for parameter '%s' not found";
// KivParseFilter raises this under 30119 when the lexer finds no statement at all in the filter
// text. It has no placeholders, so it goes through KivRaise rather than KivRaiseFmt.
inline constexpr std::string_view kBlankSqlCommand = "Blank SQL command";
inline constexpr std::string_view kObjectTypeKeywordExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
// RaiseEndOfCommand fills this with the line and column of the lexer's last token. It is raised
// under 30118 when a condition starts with no current token, and under 30136 when a value does.
inline constexpr std::string_view kUnexpectedEndOfCommand =
    "Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::string_view kSqlTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
// The four arguments come in order: the expected token text, the found token text, the line and
// the column.
inline constexpr std::string_view kTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kIntegerExpected =
    "Integer expected, but '%s' found at line %d, column %d";
// Raised when a comparison operator has no value expression after it, as in "a = )". It is also
// raised when a value expression is required and none parses.
inline constexpr std::string_view kExpressionExpected =
    "Expression expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kFieldPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kIntoBeforeFrom =
    "INTO clause should be before FROM, line %d, column %d";
// KivParseFilter raises this under 30064 for the first token left after the filter's condition, in
// the same statement or a later one. It passes that token's text, line and column; for example, "a
// = 1 b" stops at "b".
inline constexpr std::string_view kUnexpectedToken =
    "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
// The two adjacent literals join into one text, which still takes one %s and then two %d.
inline constexpr std::string_view kQuotedPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
    "column %d";
// The sub-query's SQL text follows a CR LF, so it starts on a line of its own.
inline constexpr std::string_view kSubQueryParseError =
    "Error parsing sub-query - invalid SQL statement: \r\n%s";
inline constexpr std::string_view kSearchConditionNotApplicable =
    "Search condition is not applicable";
// Raised inside an IN value list when an item is followed by neither a comma nor ')', as in "x IN
// (1 2)" at the token "2".
inline constexpr std::string_view kCloseParenOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kOpenParenExpected =
    "'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kParamParseError =
    "Error parsing parameter '%s' at line %d, column %d";
inline constexpr std::string_view kParamValueUndefined =
    "Parameter Value undefined (FieldName='%s', Type='%s')";
// Takes the table name first and the error log second.
inline constexpr std::string_view kInsertFromSelectFailed =
    "Error - INSERT from SELECT failed, table name = %s, error log: %s";
// Unlike most texts here, the mode comes first and the table name second.
inline constexpr std::string_view kCannotLockTable =
    "Error - cannot lock table in '%s' mode, table name = '%s'";
// Argument order is the same as kCannotLockTable: mode, then table name.
inline constexpr std::string_view kCannotUnlockTable =
    "Error - cannot unlock table in '%s' mode, table name = '%s'";

// --- dataset and query components ---
inline constexpr std::string_view kDatasetNotOpened = "Dataset is not opened";
inline constexpr std::string_view kDatasetReadOnly = "Dataset is in read only mode";
inline constexpr std::string_view kNilPointer = "Nil pointer occured";
inline constexpr std::string_view kNoSqlStatement = "No SQL statement available";
inline constexpr std::string_view kOpenDatasetOperation =
    "Cannot perform this operation on an open dataset";

// --- relational operators ---
inline constexpr std::string_view kCannotOpenTableOrSubQuery =
    "Cannot open table or sub-query. \r\n"
    "TableName = %s\r\n"
    "DatabaseName = %s\r\n"
    "SessionName = %s\r\n"
    "InMemory = %d\r\n"
    "Query SQL: \r\n"
    "%s\r\n"
    "Error: \r\n"
    "%s";
inline constexpr std::string_view kTableDoesNotExist = "Table '%s' does not exist";
inline constexpr std::string_view kCannotFindField = "Cannot find field %s";
inline constexpr std::string_view kOrderByColumnNotFound =
    "Column '%s' from ORDER BY clause not found";
// Both arguments are integers: the requested field number, then how many fields there are.
inline constexpr std::string_view kInvalidOrderByFieldNo =
    "Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d";

// --- values and data types ---
inline constexpr std::string_view kBufferSizeExceeded = "Buffer size exceeded";
inline constexpr std::string_view kValueIsNull = "Value is Null";
// Both placeholders take data type names, the left operand's first.
inline constexpr std::string_view kIncompatibleCompare =
    "Cannot compare Incompatible DataTypes: '%s' and '%s'";
inline constexpr std::string_view kUnknownReturnCode = "Unknown return code: %d";
inline constexpr std::string_view kUnknownDataType = "Unknown DataType: '%s'";
inline constexpr std::string_view kCannotCast = "Cannot cast from '%s' to '%s'";
inline constexpr std::string_view kCannotCopyData = "Cannot copy data into new memory";
inline constexpr std::string_view kUnsupportedVariantType = "Unsupported Variant Type %s";
inline constexpr std::string_view kCannotInvert = "Cannot invert value with not numeric type '%s'";
inline constexpr std::string_view kNotNumericArgument =
    "Not numeric argument in numeric operator '%s'";
inline constexpr std::string_view kDivisionError = "Division error: %s";

// --- engine memory manager ---
inline constexpr std::string_view kCannotAllocateZero = "Cannot alocate 0 bytes";
// Takes the configured limit in bytes as an integer.
inline constexpr std::string_view kMemoryLimitExceeded = "Memory limit exceeded (Limit = %d bytes)";
inline constexpr std::string_view kUnknownGetMemMethod = "Unknown GetMem method type: %d";
inline constexpr std::string_view kGetMemError = "GetMem error: %s";
inline constexpr std::string_view kInvalidPointer = "Invalid pointer";
inline constexpr std::string_view kMemoryOverrun = "Memory overrun detected";
inline constexpr std::string_view kFreeMemError = "FreeAndNillMem error: %s";
inline constexpr std::string_view kReallocMemError = "ReallocMem error: %s";

}  // namespace KivMsg

namespace KivMsg {
// --- platform services (sites of our own; the legacy system had none) ---
inline constexpr std::string_view kCannotCreateTempFile = "Cannot create temporary file '%s': %s";
// The expected byte count comes first, then the count actually read.
inline constexpr std::string_view kStreamReadError =
    "Cannot read value from stream: %d bytes expected, %d read";
}  // namespace KivMsg

namespace KivMsg {
// --- table data core: match lists ---
inline constexpr std::string_view kDuplicateRecordInMap =
    "Error adding record to record map - duplicate record ID = %d %d";
// The record ID is given as two integers, in the same form as kDuplicateRecordInMap.
inline constexpr std::string_view kRecordDoesNotExist = "Record does not exist, ID = %d, %d";
}  // namespace KivMsg
