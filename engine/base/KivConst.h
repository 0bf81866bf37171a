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
inline constexpr std::string_view kInvalidNumericSymbol =
    "Invalid numeric symbol '%s' at line %d, column %d";
inline constexpr std::string_view kParamValueNotFound = "Value for parameter '%s' not found";
// A site of our own: a quoted text or name with a zero byte inside.
inline constexpr std::string_view kZeroByteInQuotedText =
    "Quoted text at line %d, column %d holds a zero byte, which a text value cannot hold";
inline constexpr std::string_view kBlankSqlCommand = "Blank SQL command";
inline constexpr std::string_view kObjectTypeKeywordExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kUnexpectedEndOfCommand =
    "Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::string_view kSqlTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kIntegerExpected =
    "Integer expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kExpressionExpected =
    "Expression expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kFieldPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kIntoBeforeFrom =
    "INTO clause should be before FROM, line %d, column %d";
inline constexpr std::string_view kUnexpectedToken =
    "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kQuotedPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
    "column %d";
inline constexpr std::string_view kSubQueryParseError =
    "Error parsing sub-query - invalid SQL statement: \r\n%s";
inline constexpr std::string_view kSearchConditionNotApplicable =
    "Search condition is not applicable";
inline constexpr std::string_view kCloseParenOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kOpenParenExpected =
    "'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kParamParseError =
    "Error parsing parameter '%s' at line %d, column %d";
inline constexpr std::string_view kParamValueUndefined =
    "Parameter Value undefined (FieldName='%s', Type='%s')";
inline constexpr std::string_view kInsertFromSelectFailed =
    "Error - INSERT from SELECT failed, table name = %s, error log: %s";
inline constexpr std::string_view kCannotLockTable =
    "Error - cannot lock table in '%s' mode, table name = '%s'";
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
inline constexpr std::string_view kInvalidOrderByFieldNo =
    "Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d";

// --- values and data types ---
inline constexpr std::string_view kBufferSizeExceeded = "Buffer size exceeded";
inline constexpr std::string_view kValueIsNull = "Value is Null";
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
inline constexpr std::string_view kNegationOutOfRange =
    "Range check error: cannot negate %d in type '%s'";

// --- engine memory manager ---
inline constexpr std::string_view kCannotAllocateZero = "Cannot alocate 0 bytes";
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
inline constexpr std::string_view kStreamReadError =
    "Cannot read value from stream: %d bytes expected, %d read";
}  // namespace KivMsg

namespace KivMsg {
// --- table data core: match lists ---
inline constexpr std::string_view kDuplicateRecordInMap =
    "Error adding record to record map - duplicate record ID = %d %d";
inline constexpr std::string_view kRecordDoesNotExist = "Record does not exist, ID = %d, %d";
inline constexpr std::string_view kInvalidScanCondition =
    "Invalid scan condition - indexID = %d, count = %d";
}  // namespace KivMsg

namespace KivMsg {
// --- table metadata ---
inline constexpr std::string_view kUnsupportedDataType = "Unsuported data type '%s'";
inline constexpr std::string_view kMethodNotOverridden =
    "The method '%s' not overrided in class '%s'";
inline constexpr std::string_view kDuplicateFieldName = "Duplicate field name %s";
inline constexpr std::string_view kUnknownConstraintType = "Unknown Constraint Type: '%d'";
inline constexpr std::string_view kNotImplementedYet = "Not implemented yet";
inline constexpr std::string_view kInvalidFieldNumber =
    "Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr std::string_view kErrorGettingFieldData =
    "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
inline constexpr std::string_view kSequenceNotFound = "Sequence #%d not found";
inline constexpr std::string_view kSequenceOverflow = "Sequence '%s' overflow";
}  // namespace KivMsg

namespace KivMsg {
// --- table data core, in-memory storage, sessions and cursors ---
inline constexpr std::string_view kInvalidItemNumber =
    "Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr std::string_view kLockNestingTooDeep =
    "Lock taken more than %d times by one thread";
inline constexpr std::string_view kObjectIdOutOfRange = "Object ID %d is out of range";
inline constexpr std::string_view kDatabaseNotFound = "Database '%s' not found";
// Sites of our own in the storage unit (11642..11654): bounds and states a
// caller can cause, checked in every build, and the lock's upgrade refusal.
inline constexpr std::string_view kRecordIDOutOfRange =
    "Record ID out of range - PageNo = %d, PageItemNo = %d, table '%s'";
inline constexpr std::string_view kCursorNotOpen = "Table '%s' is not open";
inline constexpr std::string_view kLockUpgradeWouldDeadlock =
    "Lock upgrade refused: another reader is already waiting to write, and waiting too would "
    "deadlock";
inline constexpr std::string_view kStaleRecordID =
    "Record (PageNo = %d, PageItemNo = %d) of table '%s' was deleted or replaced since it was read";
inline constexpr std::string_view kNoRecordBuffer = "No record buffer for table '%s'";
inline constexpr std::string_view kPageListedTwice = "Page %d is already listed as dirty";
inline constexpr std::string_view kCreateTableNoFields =
    "Error creating table - no fields were specified";
inline constexpr std::string_view kCreateTableNoFieldsDefined =
    "Cannot create table '%s'. No fields were defined";
inline constexpr std::string_view kCreateTableUnnamedFields =
    "Cannot create table '%s'. Unnamed fields are not allowed";
inline constexpr std::string_view kCreateTableDuplicateField =
    "Cannot create table '%s'. Duplicate field name '%s'";
inline constexpr std::string_view kCreateTableUnnamedIndexes =
    "Cannot create table '%s'. Unnamed indexes are not allowed";
inline constexpr std::string_view kCreateTableNoIndexFields =
    "Cannot create table '%s'. No fields defined in index '%s'";
inline constexpr std::string_view kCreateTableDuplicateIndex =
    "Cannot create table '%s'. Duplicate index name '%s'";
inline constexpr std::string_view kCreateTableMultiplePrimary =
    "Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not "
    "allowed";
inline constexpr std::string_view kCreateTableDuplicateConstraint =
    "Cannot create table '%s'. Duplicate constraint name '%s'";
inline constexpr std::string_view kInvalidBlobBlockSize = "Invalid BLOB block size 0 in field '%s'";
inline constexpr std::string_view kIndexNamedNotFound = "Index '%s' not found";
inline constexpr std::string_view kFieldNamedNotFound = "Field '%s' not found";
inline constexpr std::string_view kFieldNumberNotFound = "Field #%d not found";
inline constexpr std::string_view kCannotEmptyOpenTable =
    "Cannot empty table '%s'. Table is open by another dataset";
inline constexpr std::string_view kCannotRenameOpenTable =
    "Cannot rename table '%s'. Table is open by another dataset";
inline constexpr std::string_view kCannotDeleteOpenTable =
    "Cannot delete table '%s'. Table is open by another dataset";
inline constexpr std::string_view kCannotDeleteReferencedTable =
    "Cannot delete table '%s' - foreign key constraint(s) violated";
inline constexpr std::string_view kCannotEmptyReferencedTable =
    "Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists";
inline constexpr std::string_view kCannotRenameToExisting =
    "Cannot rename table '%s' to '%s' - table with such name already exists";
inline constexpr std::string_view kConstraintNullValue =
    "Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr std::string_view kPrimaryKeyDuplicate =
    "Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr std::string_view kForeignKeyViolated =
    "Constraint foreign key '%s' violated in table '%s'";
inline constexpr std::string_view kUniqueDuplicate =
    "Constraint unique '%s' violated. Duplicate found.";
inline constexpr std::string_view kCheckBelowMin =
    "Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'";
inline constexpr std::string_view kCheckAboveMax =
    "Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'";
inline constexpr std::string_view kNoSequenceLastValue =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr std::string_view kCannotLoadRecord =
    "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'";
inline constexpr std::string_view kInvalidRecordSize = "Invalid record size = 0";
inline constexpr std::string_view kInvalidBitNo = "Invalid bit no = %d, number of bits = %d";
inline constexpr std::string_view kErrorRetrievingRecord = "Error retreiving record";
inline constexpr std::string_view kInvalidRecordCount = "Invalid record count = %d. Limit is %d";
inline constexpr std::string_view kOperationNotSupported = "Error - operation is not supported";
inline constexpr std::string_view kDatabaseAlreadyOpen =
    "Cannot create database. Database is already open";
inline constexpr std::string_view kTransactionAlreadyStarted =
    "Transaction already started in database '%s'";
inline constexpr std::string_view kTransactionDiskOnly =
    "Cannot start transaction. Only disk databases are allowed for this";
inline constexpr std::string_view kTransactionNotStarted =
    "Transaction is not started in database '%s'";
inline constexpr std::string_view kTableNotFound = "Table not found, table name = %s";
inline constexpr std::string_view kTableNotExclusive =
    "Error - table '%s' is not opened in exclusive mode";
inline constexpr std::string_view kIndexAlreadyExists =
    "Cannot create index '%s'. Index already exists";
inline constexpr std::string_view kIndexNotFoundForDelete =
    "Cannot delete index '%s'. Index not found";
inline constexpr std::string_view kDifferentListsLength =
    "Error - different lists length. L1 = %d, L2 = %d";
inline constexpr std::string_view kNoProjectionFields =
    "No fields were specified while setting projection";
inline constexpr std::string_view kBlobValueNotAllowed =
    "Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s";
inline constexpr std::string_view kErrorAddingRecord =
    "Error adding record, table name = %s, InMemory = %s, Temporary = %s";
inline constexpr std::string_view kErrorUpdatingRecord = "Error updating record: ";
}  // namespace KivMsg

namespace KivMsg {
// --- index pages and page managers ---
inline constexpr std::string_view kInvalidPageBuffer = "Invalid page buffer. Buffer is Nil";
inline constexpr std::string_view kInvalidPageModification = "Invalid page modification";
inline constexpr std::string_view kInvalidPageNumber = "Invalid page number";
inline constexpr std::string_view kPageUsedByOtherSession = "Page is used by other session";
inline constexpr std::string_view kPageReleasedTooEarly = "Used page was released too early";
inline constexpr std::string_view kInvalidPageUseCount =
    "Error - invalid use count = %d, pageNo = %d";
inline constexpr std::string_view kPageNotDirty = "Page is not dirty, pageNo = %d";
inline constexpr std::string_view kCannotRemoveUsedPage =
    "Cannot remove used page, pageNo = %d, UseCount = %d";
inline constexpr std::string_view kNotReleasedPageAllocated = "Not released page is allocated";
inline constexpr std::string_view kIndexPagesNotReleased = "Index pages are not released";

// --- B-tree indexes ---
inline constexpr std::string_view kIndexNotFound = "Index not found";
inline constexpr std::string_view kInternalIndexError = "Internal index error";
inline constexpr std::string_view kIndexPageIsEmpty = "Index error: page is empty";
inline constexpr std::string_view kCannotDeleteIndexEntry =
    "Index error: cannot delete entry. Entry not found";
inline constexpr std::string_view kCannotFindIndexField = "Cannot find index field '%s'";
inline constexpr std::string_view kPointerIsNil = "Pointer is nil";
inline constexpr std::string_view kInvalidIndexKeyPath = "Invalid index key path";
inline constexpr std::string_view kInvalidIndexGetRecordMode =
    "Invalid get record mode for index: grmCurrent";
inline constexpr std::string_view kIndexInvalidPosition = "Index error: invalid position";
inline constexpr std::string_view kIndexInvalidPageNumber = "Index error: invalid page number";
inline constexpr std::string_view kEmptyIndexRecord = "Cannot retreive record from empty index";
inline constexpr std::string_view kRecNoAboveRecordCount =
    "Cannot set RecNo greater than RecordCount";
inline constexpr std::string_view kIndexInvalidParams = "Index error: invalid params";
inline constexpr std::string_view kCannotFindIndexByID = "Cannot find index by ID = %d";
inline constexpr std::string_view kKeyPathNotFound =
    "Index error - cannot find the key path: SessionID = %d, RecordID.PageNo = %d, "
    "RecordID.PageItemNo = %d, Items.Count = %d";
inline constexpr std::string_view kInvalidKeyPathItem =
    "Error in index system: adding item to key path with invalid ItemNo = %d. PageNo = %d, "
    "EntryNo = %d, EntryCount = %d";
// Integrity check of a tree (sites of our own: each names the page and what is broken).
inline constexpr std::string_view kIndexKeyOrderInPage =
    "Index integrity error: keys out of order on page %d at entry %d";
inline constexpr std::string_view kIndexKeyOrderBetweenPages =
    "Index integrity error: keys out of order between pages %d and %d";
inline constexpr std::string_view kIndexBrokenLink =
    "Index integrity error: %s link of page %d is %d, expected %d (level %d)";
inline constexpr std::string_view kIndexCircularLink =
    "Index integrity error: page %d is reached twice (circular reference)";
inline constexpr std::string_view kIndexNodeKeyBound =
    "Index integrity error: key of node page %d, entry %d does not bound the keys of its "
    "subtree (page %d)";
inline constexpr std::string_view kIndexEntryCount =
    "Index integrity error: page %d holds %d entries, allowed %d to %d";
inline constexpr std::string_view kIndexPageHeader = "Index integrity error: %s on page %d";
// A key whose node entries do not fit twice on a page could never be split.
inline constexpr std::string_view kIndexKeyTooLong =
    "Index key of %d bytes is too long for index pages of %d bytes";
}  // namespace KivMsg

namespace KivMsg {
// --- statement parameter streams (sites of our own) ---
inline constexpr std::string_view kInvalidStreamLength = "Invalid length %d in parameter stream";
}  // namespace KivMsg

namespace KivMsg {
// --- expressions: parsing, binding, evaluation, splitting ---
inline constexpr std::string_view kBooleanExpressionExpected =
    "Boolean expression expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kArgumentExpected =
    "Argument expected for function '%s' at line %d, column %d";
inline constexpr std::string_view kCannotConvertExpression =
    "Cannot convert an expression to specified type: '%s'";
inline constexpr std::string_view kKeyValueCountMismatch =
    "Count of FieldNames (%d) not equal counts of KeyValues (%d)";
inline constexpr std::string_view kUnknownOperator = "Unknown operator: '%s'";
inline constexpr std::string_view kNotStringArgument = "Not string argument in function '%s'";
inline constexpr std::string_view kDatasetAndAONotAssigned = "Dataset and AO not assigned";
inline constexpr std::string_view kCannotDetermineExpressionType =
    "Cannot determine expression type";
inline constexpr std::string_view kAmbiguousFieldReference = "Ambiguous field reference to '%s'";
inline constexpr std::string_view kSubqueryNoRows = "Subquery returns no rows";
inline constexpr std::string_view kSubqueryMultipleRows = "Subquery returns multiple rows";
inline constexpr std::string_view kSubqueryColumnCount =
    "Subquery must return one column, but returns %d";
inline constexpr std::string_view kTypesMismatchInFunction =
    "Types mismatches in SQL function %s: %d, %d";
// Sites of our own: 30910..30959 the expression parser, 30960..30979 the
// conversion tool, 30980 on the SQL commands. A part of the language that is
// parsed but cannot be evaluated yet says so instead of answering a wrong
// value.
inline constexpr std::string_view kFunctionNotSupportedYet = "Function '%s' is not supported yet";
inline constexpr std::string_view kExpressionNestedTooDeeply =
    "Expression nested too deeply at '%s', line %d, column %d";
inline constexpr std::string_view kQueryNestedTooDeeply =
    "Queries nested more than %d deep at '%s', line %d, column %d";
}  // namespace KivMsg

namespace KivMsg {
// --- session list, sessions, database components, datasets and tables. The
// texts without a native number are raised as plain dataset errors
// (EKivDatabaseError, engine/dataset/KivFields.h). ---
inline constexpr std::string_view kInvalidSessionName = "Invalid session name '%s'";
inline constexpr std::string_view kSessionNameMissing = "Session name missing";
inline constexpr std::string_view kDuplicateSessionName = "Duplicate session name '%s'";
inline constexpr std::string_view kAutoSessionNameEnabled =
    "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr std::string_view kActiveSessionOperation =
    "Cannot perform this operation on an active session";
inline constexpr std::string_view kDatabaseNameMissing = "Database name missing";
inline constexpr std::string_view kOpenDatabaseOperation =
    "Cannot perform this operation on an open database";
inline constexpr std::string_view kCannotOpenDatabase = "Cannot open database '%s'";
inline constexpr std::string_view kErrorCreatingTableHandle = "Error creating table handle";
inline constexpr std::string_view kCannotFindIndex = "Cannot find index %s";
inline constexpr std::string_view kCannotRetrieveRecord = "Cannot retreive record";
inline constexpr std::string_view kDatasetNotInEditOrInsertMode =
    "Dataset not in edit or insert mode";
inline constexpr std::string_view kDatasetNotInInsertOrEditMode =
    "Dataset is not in insert or edit mode";
inline constexpr std::string_view kErrorInsertingRecord = "Error inserting record: ";
inline constexpr std::string_view kCannotUpdateTemporaryRecord =
    "Cannot update record in temporary mode";
inline constexpr std::string_view kCannotDeleteTemporaryRecord =
    "Cannot delete record in temporary mode";
inline constexpr std::string_view kMissingTableName = "Missing TableName property";
inline constexpr std::string_view kDatabaseIsReadOnly = "Error - database is in read only mode";
// The dataset framework's own errors (plain, message only).
inline constexpr std::string_view kClosedDatasetOperation =
    "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kEmptyDatasetOperation =
    "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view kReadOnlyDatasetModify = "Cannot modify a read-only dataset";
inline constexpr std::string_view kInvalidFloatText = "'%s' is not a valid floating point value";
inline constexpr std::string_view kInvalidIntegerText = "'%s' is not a valid integer value";
inline constexpr std::string_view kInvalidBooleanText = "'%s' is not a valid boolean value";
inline constexpr std::string_view kInvalidDateTimeText = "'%s' is not a valid date and time";
// Sites of our own: a failed single-record delete that the cursor explains
// only by its text, and large objects, which the cursor reads and writes only
// through streams that the dataset components do not offer yet.
inline constexpr std::string_view kErrorDeletingRecord = "Error deleting record: ";
inline constexpr std::string_view kBlobFieldNotSupported =
    "BLOB field '%s' cannot be read or written through a dataset field";
}  // namespace KivMsg

namespace KivMsg {
// --- relational operators: field links, result tables, ORDER BY INDEX ---
inline constexpr std::string_view kInvalidFieldLink =
    "Invalid field link: table name = %s, FieldNo = %d";
inline constexpr std::string_view kCannotAccessHiddenField =
    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
    "FieldNo = %d";
inline constexpr std::string_view kInvalidIndexCount = "Invalid index count = %d";
inline constexpr std::string_view kEmptyFieldDisplayName =
    "Error - empty field display name, table name = %s, field name = %s, field no = %d";
inline constexpr std::string_view kSubQueryNeedsAlias =
    "Every table in sub-query must have its own alias. Sub-query SQL: \r\n";
inline constexpr std::string_view kIndexNotInTable =
    "Error - index '%s' does not exist in table '%s'";
// Sites of our own (30930..30949): operators the language names but the
// query evaluator does not build yet refuse instead of answering wrongly.
inline constexpr std::string_view kOperatorNotBuiltYet =
    "Not supported yet by the query evaluator: %s";
// Joins (30172..30176) and grouping (31150..31154).
inline constexpr std::string_view kJoinFieldsSameTable =
    "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.";
inline constexpr std::string_view kJoinColumnNotFound =
    "Cannot find join column '%s' in the %s side of the join";
inline constexpr std::string_view kNotInGroupBy =
    "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, "
    "Found field name = '%s'";
inline constexpr std::string_view kAggregateMisplaced =
    "Aggregate function '%s' is not allowed here";
inline constexpr std::string_view kNestedAggregate = "Aggregate functions cannot be nested: '%s'";
inline constexpr std::string_view kAggregateOverflow =
    "Integer overflow in aggregate function '%s'";
inline constexpr std::string_view kNoTableComponents =
    "No table components are available: the dataset layer was not started";
}  // namespace KivMsg

namespace KivMsg {
// --- temporary tables: records spilled to a file, refused operations ---
// The stream's text, then the spill file and the system's reason, so that a
// full or failing disk can be told apart from a fault of ours.
inline constexpr std::string_view kErrorWritingToStream = "Error writing to stream '%s': %s";
inline constexpr std::string_view kCannotSetStreamPosition =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr std::string_view kCannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr std::string_view kTemporaryForeignKeys =
    "Foreign keys are not supported in temporary tables";
// Sites of our own (20102..20104): the page file behind a temporary table's
// index pages.
inline constexpr std::string_view kCannotReadIndexPage =
    "Cannot read index page %d from the page file: %d of %d bytes read";
inline constexpr std::string_view kCannotWriteIndexPage =
    "Cannot write index page %d to the page file";
inline constexpr std::string_view kCannotExtendPageFile =
    "Cannot extend the page file to %d bytes for index page %d";
}  // namespace KivMsg

namespace KivMsg {
// --- SQL processor, commands and query component: sites of our own ---
// Statements the dispatcher knows but this engine does not run (30950..30959).
inline constexpr std::string_view kStatementNotSupported =
    "Statement '%s' is not supported by this engine yet at line %d, column %d";
// An INSERT without column names that has more values than its table has
// fields (plain dataset error).
inline constexpr std::string_view kTooManyInsertValues =
    "Too many values for table '%s': %d values, %d fields";
// The query component's plain errors.
inline constexpr std::string_view kExecuteSqlBlocked =
    "Execute SQL script is blocked by database event";
inline constexpr std::string_view kQueryParamNotFound = "Parameter '%s' not found";
}  // namespace KivMsg

// 30960..30979: the conversion tool's own sites; their texts, in English
// and Hungarian, are the tool's (tool/ToolText).

namespace KivMsg {
// --- SQL commands: sites of our own (30980..30989) ---
// A statement whose tokens run on after its last clause (they were once
// ignored, so a misspelt WHERE deleted every row).
inline constexpr std::string_view kTokensAfterStatement =
    "Unexpected token '%s' after the end of the statement at line %d, column %d";
// A number written in the statement that its clause cannot take (ORDER BY
// column numbers 1 to 2147483647, TOP counts 0 to 9223372036854775807).
inline constexpr std::string_view kNumberOutOfRange =
    "Number '%s' is out of range for %s at line %d, column %d";
}  // namespace KivMsg

namespace KivMsg {
// --- standard SQL around SELECT and INSERT: sites of our own (31260..31269) ---
inline constexpr std::string_view kValuesRowLength =
    "Row %d of VALUES has %d values, the first row has %d, at line %d, column %d";
inline constexpr std::string_view kLimitWithTop =
    "LIMIT and TOP in one SELECT at line %d, column %d";
}  // namespace KivMsg

namespace KivMsg {
// --- table definitions and UPDATE: sites of our own (31000..31039) ---
inline constexpr std::string_view kTableAlreadyExists = "Table '%s' already exists";
inline constexpr std::string_view kUnknownSqlType = "Unknown data type '%s' at line %d, column %d";
inline constexpr std::string_view kColumnDefinedTwice = "Column '%s' is defined more than once";
inline constexpr std::string_view kSecondPrimaryKey = "Table '%s' has more than one primary key";
inline constexpr std::string_view kNoSuchColumn = "Table '%s' has no column '%s'";
inline constexpr std::string_view kIndexNotFoundInDatabase = "Index '%s' does not exist";
inline constexpr std::string_view kIndexNameAmbiguous =
    "Index '%s' exists on more than one table; name it as table.index";
inline constexpr std::string_view kColumnSetTwice = "Column '%s' is set more than once";
inline constexpr std::string_view kRowChangedDuringUpdate =
    "A row of table '%s' was changed by another session while UPDATE ran; nothing was updated";
}  // namespace KivMsg

namespace KivMsg {
// --- transactions, ALTER and RENAME TABLE, set operations: sites of our own
// (31200..31249) ---
inline constexpr std::string_view kTableInOtherTransaction =
    "Table '%s' cannot be changed: another session has a transaction open on its database";
inline constexpr std::string_view kTransactionOfOtherSession =
    "Cannot start transaction. Another session has a transaction open in database '%s'";
inline constexpr std::string_view kCannotAlterOpenTable =
    "Cannot alter table '%s' while it is open";
inline constexpr std::string_view kTableFieldsBeingRestored =
    "Table '%s' cannot be opened while a rollback puts its fields back";
inline constexpr std::string_view kCannotAddKeyColumn =
    "Column '%s' cannot be added as PRIMARY KEY or UNIQUE; add it, then create a unique index";
inline constexpr std::string_view kCannotAddAutoincColumn =
    "Auto-increment column '%s' cannot be added to an existing table";
inline constexpr std::string_view kNotNullColumnNeedsDefault =
    "Column '%s' cannot be added as NOT NULL without a DEFAULT: table '%s' has rows";
inline constexpr std::string_view kCannotDropOnlyColumn =
    "Cannot drop column '%s': it is the only column of table '%s'";
inline constexpr std::string_view kCannotDropIndexedColumn =
    "Cannot drop column '%s': index '%s' uses it";
inline constexpr std::string_view kSetOperandColumnCount =
    "The operands of %s present %d and %d columns";
inline constexpr std::string_view kSetCorrespondingName =
    "Column '%s' of CORRESPONDING is not presented by both operands of %s";
inline constexpr std::string_view kSetNoCommonColumn =
    "The operands of %s present no column of the same name";
inline constexpr std::string_view kSetColumnTypes =
    "Column %d of %s: the operands' types have no common type";
// INTO after the first SELECT of a set operation (31245).
inline constexpr std::string_view kIntoInLaterSelect =
    "INTO is allowed only in the first SELECT of a set operation, line %d, column %d";
// GROUP BY n: a position outside the select list (31247), or one naming an
// aggregate or all columns of a table (31248); an aggregate written in GROUP
// BY (31246).
inline constexpr std::string_view kGroupByPositionRange =
    "GROUP BY position %s does not name an item of the select list (%d items) at line %d, "
    "column %d";
// GROUP BY n under SELECT * (31249).
inline constexpr std::string_view kGroupByPositionOfStar =
    "GROUP BY position %s needs a select list that names its items, not '*', at line %d, "
    "column %d";
inline constexpr std::string_view kGroupByComputedColumn =
    "GROUP BY position %s names an item that cannot be grouped (an aggregate or all columns "
    "of a table) at line %d, column %d";
inline constexpr std::string_view kGroupByAggregate =
    "Aggregate in GROUP BY at line %d, column %d";
}  // namespace KivMsg

namespace KivMsg {
// --- values: sites of our own ---
// Integer arithmetic whose exact result the computing type cannot hold
// (30127).
inline constexpr std::string_view kIntegerOverflow =
    "Integer overflow: %d %s %d does not fit in type '%s'";
// Float arithmetic of finite operands whose result the type cannot hold
// (30128), and a shift by a negative count (30129).
inline constexpr std::string_view kFloatOverflow =
    "Floating-point overflow: %s %s %s does not fit in type '%s'";
inline constexpr std::string_view kNegativeShiftCount = "Negative shift count %d in operator '%s'";
}  // namespace KivMsg
