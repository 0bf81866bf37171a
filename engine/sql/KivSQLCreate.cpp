// CREATE TABLE and CREATE INDEX: the definitions come from the statement
// alone; executing hands them to a private table component.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRowSet.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLSchema.h"
#include "value/KivVariant.h"

namespace {

// Each code below is passed as the first argument to KivRaiseFmt, RaiseAtEnd, RaiseAtToken or
// RaiseExpected to tell which check failed.
constexpr int32_t kErrEnd = 30161;
constexpr int32_t kErrTableExists = 31000;
constexpr int32_t kErrUnknownType = 31001;
constexpr int32_t kErrColumnTwice = 31002;
constexpr int32_t kErrSecondPrimary = 31003;
constexpr int32_t kErrTableMissing = 31004;
constexpr int32_t kErrNoSuchColumn = 31005;
constexpr int32_t kErrTableName = 31006;
constexpr int32_t kErrOpenParen = 31007;
constexpr int32_t kErrColumnName = 31008;
constexpr int32_t kErrListSeparator = 31009;
constexpr int32_t kErrSize = 31010;
constexpr int32_t kErrWordExpected = 31011;
constexpr int32_t kErrIndexName = 31012;
constexpr int32_t kErrDefaultValue = 31013;
constexpr int32_t kErrSizeRange = 31014;
constexpr int32_t kErrUniqueBuild = 31015;

// A string type declared without a length holds this many characters (TEXT
// and VARCHAR alone).
constexpr int32_t kDefaultTextLength = 255;
// Longest declared length of a text column.
constexpr int64_t kMaxTextLength = 65535;

// Text types that take a length lie between aftChar and aftWideVarchar, both ends included. For
// every other type ParseColumn sets the size to 0.
bool IsSizedTextType(uint8_t advanced) {
  return advanced >= aftChar && advanced <= aftWideVarchar;
}

}  // namespace

// ---------------------------------------------------------------------------
// CREATE TABLE
// ---------------------------------------------------------------------------

TKivSQLCreateTable::TKivSQLCreateTable(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLCreateTable::~TKivSQLCreateTable() = default;

// Accepts CREATE TABLE [IF NOT EXISTS] [MEMORY] name ( item, ... ), where each item is either a
// column definition or a table constraint beginning with CONSTRAINT, PRIMARY or UNIQUE.
void TKivSQLCreateTable::Parse() {
  ReadCurrentToken();  // CREATE
  NextToken();         // TABLE (the dispatcher saw it)
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwIf)) {
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwNot)) RaiseExpected(kErrWordExpected, "NOT");
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwExists)) RaiseExpected(kErrWordExpected, "EXISTS");
    ifNotExists_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrOpenParen, KivMsg::kOpenParenExpected);
  do {
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    // Because these three words open a constraint, a column named CONSTRAINT, PRIMARY or UNIQUE
    // cannot be declared in this list.
    if (IsWord(rwConstraint) || IsWord(rwPrimary) || IsWord(rwUnique))
      ParseTableConstraint();
    else
      ParseColumn();
    // Both ParseColumn and ParseTableConstraint stop on the first token they do not consume; here
    // that token must be a comma, which continues the list, or the closing ')'.
    if (Is(tktNone)) RaiseAtEnd(kErrEnd, KivMsg::kUnexpectedEndOfCommand);
    if (!Is(tktComma) && !Is(tktRightParenthesis))
      RaiseAtToken(kErrListSeparator, KivMsg::kCloseParenOrCommaExpected);
  } while (Is(tktComma));
  NextToken();  // past the ')'
}

// Reads name type [(length[, scale])] and then any number of NOT NULL, NULL, DEFAULT value,
// PRIMARY KEY and UNIQUE clauses, appending one field definition. It returns on the first token
// that starts none of these and leaves that token for the caller.
void TKivSQLCreateTable::ParseColumn() {
  const std::string name = token_.Text;
  if (fields_.FindByName(name) != nullptr)
    KivRaiseFmt(kErrColumnTwice, KivMsg::kColumnDefinedTwice, {name});

  ExpectNextToken(kNameOrWordTokens, kErrUnknownType, KivMsg::kUnknownSqlType);
  // The type token is kept so that an unknown type is reported at its own line and column, even
  // after a second word has been read.
  const TToken typeToken = token_;
  std::string typeName = KivPlatform::AnsiUpperCase(token_.Text);
  bool more = NextToken();
  // Two-word names: DOUBLE PRECISION, CHARACTER VARYING.
  if (more && typeName == "DOUBLE" && IsWord(rwPrecision)) {
    more = NextToken();
  } else if (more && typeName == "CHARACTER" && IsWord(rwVarying)) {
    typeName = "VARCHAR";
    more = NextToken();
  }
  const TKivAdvancedFieldType type = KivSqlTypeByName(typeName);
  if (type == aftUnknown)
    KivRaiseFmt(kErrUnknownType, KivMsg::kUnknownSqlType,
                {typeToken.Text, typeToken.Line, typeToken.Column});
  // Unless columnMayEnd_ is set, input that ends right after the type raises. ALTER TABLE ADD sets
  // the flag so that the type can be the statement's last word.
  if (!more && !columnMayEnd_) RaiseAtEnd(kErrEnd, KivMsg::kUnexpectedEndOfCommand);

  int32_t size = 0;
  if (Is(tktLeftParenthesis)) {
    // A length, or precision and scale (kept by no numeric type here).
    ExpectNextToken(KivTokenBit(tktInt), kErrSize, KivMsg::kIntegerExpected);
    // The 1 to 65535 check applies to the first number whatever the type. For example, VARCHAR(0)
    // and VARCHAR(70000) both raise, while INTEGER(10) passes and is later cut to size 0.
    const int64_t length = std::strtoll(token_.Text.c_str(), nullptr, 10);
    if (length < 1 || length > kMaxTextLength)
      KivRaiseFmt(kErrSizeRange, KivMsg::kNumberOutOfRange,
                  {token_.Text, "a column length", token_.Line, token_.Column});
    size = static_cast<int32_t>(length);
    ExpectNextToken(kListContinuationTokens, kErrListSeparator, KivMsg::kCloseParenOrCommaExpected);
    // A second number, the scale, is required to be an integer and then discarded.
    if (Is(tktComma)) {
      ExpectNextToken(KivTokenBit(tktInt), kErrSize, KivMsg::kIntegerExpected);
      ExpectNextToken(KivTokenBit(tktRightParenthesis), kErrListSeparator,
                      KivMsg::kCloseParenOrCommaExpected);
    }
    NextInColumn();
  }
  // Example: CHAR or a wide CHAR without a length gets size 1, VARCHAR gets 255, VARCHAR(40) gets
  // 40, and INTEGER(10) gets 0.
  if (!IsSizedTextType(type)) {
    size = 0;
  } else if (size == 0) {
    size = type == aftChar || type == aftWideChar ? 1 : kDefaultTextLength;
  }
  TKivFieldDef& field = fields_.AddFieldDef(name, static_cast<uint8_t>(type), size);

  for (;;) {
    if (IsWord(rwNot)) {
      ExpectNextToken(kNoTokens, kErrWordExpected, "");
      if (!IsWord(rwNull)) RaiseExpected(kErrWordExpected, "NULL");
      // A name can enter notNull_ more than once, through both NOT NULL and PRIMARY KEY; Execute
      // removes the repeats.
      notNull_.push_back(name);
    } else if (IsWord(rwNull)) {
      // NULL allowed: the default already.
    } else if (IsWord(rwDefault)) {
      ExpectNextToken(kNoTokens, kErrDefaultValue, "");
      // The default is evaluated once, here while parsing, and only its resulting value is stored
      // in the field definition.
      std::unique_ptr<TKivExpression> value = NewExpression();
      if (!ParseValueOrNothing(*value)) RaiseAtToken(kErrDefaultValue, KivMsg::kExpressionExpected);
      field.DefaultValue.Assign(value->EvaluateValue(true), true);
      ReadCurrentToken();
      continue;  // the parser left the lexer on the token after the value
    } else if (IsWord(rwPrimary)) {
      ExpectNextToken(kNoTokens, kErrWordExpected, "");
      if (!IsWord(rwKey)) RaiseExpected(kErrWordExpected, "KEY");
      // A column-level PRIMARY KEY becomes a one-column key that takes the generated name, exactly
      // as an unnamed table constraint would.
      AddKey(true, "", {name});
    } else if (IsWord(rwUnique)) {
      AddKey(false, "", {name});
    } else {
      return;
    }
    NextInColumn();
  }
}

// Steps to the next token within a column definition; running out of input raises unless the
// definition may end the statement.
void TKivSQLCreateTable::NextInColumn() {
  if (!NextToken() && !columnMayEnd_) RaiseAtEnd(kErrEnd, KivMsg::kUnexpectedEndOfCommand);
}

// CONSTRAINT name is optional; when it is absent, AddKey generates the key's name.
void TKivSQLCreateTable::ParseTableConstraint() {
  std::string name;
  if (IsWord(rwConstraint)) {
    ExpectNextToken(kNameTokens, kErrIndexName, KivMsg::kFieldNameExpected);
    name = token_.Text;
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
  }
  bool primary = false;
  if (IsWord(rwPrimary)) {
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwKey)) RaiseExpected(kErrWordExpected, "KEY");
    primary = true;
  } else if (!IsWord(rwUnique)) {
    RaiseExpected(kErrWordExpected, "PRIMARY KEY or UNIQUE");
  }
  ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrOpenParen, KivMsg::kOpenParenExpected);
  const std::vector<std::string> columns = ParseKeyColumns();
  AddKey(primary, std::move(name), columns);
}

// FindByName sees only the columns parsed so far, so a constraint naming a column defined later in
// the list raises.
std::vector<std::string> TKivSQLCreateTable::ParseKeyColumns() {
  std::vector<std::string> columns;
  do {
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    if (fields_.FindByName(token_.Text) == nullptr)
      KivRaiseFmt(kErrNoSuchColumn, KivMsg::kNoSuchColumn, {tableName_, token_.Text});
    columns.push_back(token_.Text);
    ExpectNextToken(kListContinuationTokens, kErrListSeparator, KivMsg::kCloseParenOrCommaExpected);
  } while (Is(tktComma));
  // Moves past the ')' and requires some token after it, which the list loop in Parse then checks.
  ExpectNextToken(kNoTokens, kErrListSeparator, "");
  return columns;
}

// A table gets at most one primary key; every index made here is unique. Example for table T: the
// primary key is named T_PRIMARY, and unnamed unique keys are named T_UNIQUE_1, T_UNIQUE_2 in
// order. The counter advances only for unnamed unique keys.
void TKivSQLCreateTable::AddKey(bool primary, std::string name,
                                const std::vector<std::string>& columns) {
  if (primary) {
    if (hasPrimary_) KivRaiseFmt(kErrSecondPrimary, KivMsg::kSecondPrimaryKey, {tableName_});
    hasPrimary_ = true;
    if (name.empty()) name = tableName_ + "_PRIMARY";
    // A primary key admits no NULL.
    notNull_.insert(notNull_.end(), columns.begin(), columns.end());
  } else if (name.empty()) {
    name = tableName_ + "_UNIQUE_" + std::to_string(++uniqueCount_);
  }
  auto index = std::make_unique<TKivIndexDef>();
  index->Name = name;
  index->Primary = primary;
  index->Unique = true;
  index->SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t c = 0; c < columns.size(); ++c)
    index->Column(static_cast<int32_t>(c)).FieldName = columns[c];
  indexes_.Add(std::move(index));
}

void TKivSQLCreateTable::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                                 bool /*requestLive*/) {
  rowsAffected_ = 0;
  // With IF NOT EXISTS an existing table ends the statement quietly; without it the statement
  // raises.
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
  if (table->Exists()) {
    if (ifNotExists_) return;
    KivRaiseFmt(kErrTableExists, KivMsg::kTableAlreadyExists, {tableName_});
  }
  // Creation consumes the definitions; a prepared statement runs again on copies.
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  fields.Assign(fields_);
  indexes.Assign(indexes_);
  std::vector<std::string> done;
  // Repeats are dropped ignoring case, in order of first appearance. Example: a column declared
  // NOT NULL PRIMARY KEY appears twice in notNull_ but gets one constraint.
  for (const std::string& column : notNull_) {
    bool seen = false;
    for (const std::string& other : done) seen = seen || KivPlatform::AnsiSameText(other, column);
    if (seen) continue;
    done.push_back(column);
    auto notNull = std::make_unique<TKivConstraintDefNotNull>();
    notNull->FieldName = column;
    constraints.Add(std::move(notNull));
  }
  // Each index yields one constraint, a primary one or a unique one, listing the same columns as
  // the index.
  for (int32_t i = 0; i < indexes_.Count(); ++i) {
    const auto& index = *static_cast<const TKivIndexDef*>(indexes_.Get(i));
    std::unique_ptr<TKivConstraintDefUnique> unique =
        index.Primary ? std::make_unique<TKivConstraintDefPrimary>()
                      : std::make_unique<TKivConstraintDefUnique>();
    // The constraint is named after the index that enforces it.
    unique->Name = index.Name;
    unique->IndexName = index.Name;
    for (int32_t c = 0; c < index.ColumnCount(); ++c)
      unique->Columns.push_back(index.Column(c).FieldName);
    constraints.Add(std::move(unique));
  }
  table->CreateTable(fields, indexes, constraints);
}

// ---------------------------------------------------------------------------
// CREATE INDEX
// ---------------------------------------------------------------------------

TKivSQLCreateIndex::TKivSQLCreateIndex(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLCreateIndex::~TKivSQLCreateIndex() = default;

// Accepts CREATE [UNIQUE] INDEX name ON [MEMORY] table (column [ASC|DESC] [NOCASE], ...).
void TKivSQLCreateIndex::Parse() {
  ReadCurrentToken();  // CREATE
  NextToken();         // UNIQUE or INDEX (the dispatcher saw it)
  if (IsWord(rwUnique)) {
    index_.Unique = true;
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwIndex)) RaiseExpected(kErrWordExpected, "INDEX");
  }
  ExpectNextToken(kNameOrWordTokens, kErrIndexName, KivMsg::kFieldNameExpected);
  index_.Name = token_.Text;
  ExpectNextToken(kNoTokens, kErrWordExpected, "");
  if (!IsWord(rwOn)) RaiseExpected(kErrWordExpected, "ON");
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrOpenParen, KivMsg::kOpenParenExpected);
  int32_t count = 0;
  do {
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    // The column list grows by one for each name read, so count always equals the number of
    // columns parsed so far.
    index_.SetColumnCount(++count);
    TKivIndexColumn& column = index_.Column(count - 1);
    column.FieldName = token_.Text;
    ExpectNextToken(kNoTokens, kErrListSeparator, "");
    // ASC or DESC and NOCASE, each at most once, in either order.
    bool ordered = false;
    for (;;) {
      // A second ASC or DESC, or a second NOCASE, ends the loop, and the comma-or-paren check
      // below then raises on it.
      if (!ordered && (IsWord(rwAsc) || IsWord(rwDesc))) {
        ordered = true;
        column.Descending = IsWord(rwDesc);
      } else if (!column.CaseInsensitive && IsWord(rwNocase)) {
        column.CaseInsensitive = true;
      } else {
        break;
      }
      ExpectNextToken(kNoTokens, kErrListSeparator, "");
    }
    if (!Is(tktComma) && !Is(tktRightParenthesis))
      RaiseAtToken(kErrListSeparator, KivMsg::kCloseParenOrCommaExpected);
  } while (Is(tktComma));
  NextToken();  // past the ')'
}

void TKivSQLCreateIndex::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                                 bool /*requestLive*/) {
  rowsAffected_ = 0;
  // The table must exist; the index's columns can be checked only against an existing table.
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
  if (!table->Exists()) KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {tableName_});
  {
    // The columns are checked here, where the table's fields are known.
    table->Open();
    // The table is closed when the block ends, even when a missing column raises. An exception
    // from Close is swallowed, so the no-such-column error is the one that propagates.
    struct TClose {
      TKivRowSet& rows;
      ~TClose() {
        try {
          rows.Close();
        } catch (const std::exception&) {
        }
      }
    } close{*table};
    for (int32_t c = 0; c < index_.ColumnCount(); ++c) {
      const std::string& name = index_.Column(c).FieldName;
      bool found = false;
      for (int32_t f = 0; f < table->FieldCount() && !found; ++f)
        found = KivPlatform::AnsiSameText(table->FieldName(f), name);
      if (!found) KivRaiseFmt(kErrNoSuchColumn, KivMsg::kNoSuchColumn, {tableName_, name});
    }
  }
  // The index is added only after the block has closed the table again.
  table->AddIndex(index_);
  // If the rows hold duplicate keys, the newly added index is dropped before raising, so a failed
  // statement leaves no index behind.
  if (index_.Unique && !UniqueOverRows(*table)) {
    table->DropIndex(index_.Name);
    KivRaiseFmt(kErrUniqueBuild, KivMsg::kUniqueDuplicate, {index_.Name});
  }
}

// Walks the rows in the new index's order and compares each key with the one before it. It returns
// false on the first pair that compares equal or both NULL in every column, and true otherwise,
// including for an empty table.
bool TKivSQLCreateIndex::UniqueOverRows(TKivRowSet& table) const {
  // In the new index's order equal keys are neighbours. NULLs count as
  // equal keys, as the unique constraint that inserts meet counts them.
  table.Open();
  struct TClose {
    TKivRowSet& rows;
    ~TClose() {
      try {
        rows.Close();
      } catch (const std::exception&) {
      }
    }
  } close{table};
  table.SetIndexName(index_.Name);
  const auto columns = static_cast<size_t>(index_.ColumnCount());
  std::vector<int32_t> fields;
  for (size_t c = 0; c < columns; ++c)
    fields.push_back(table.FieldIndex(index_.Column(static_cast<int32_t>(c)).FieldName));
  std::vector<TKivVariant> previous(columns);
  std::vector<TKivVariant> current(columns);
  bool first = true;
  for (table.First(); !table.Eof(); table.Next()) {
    // The first row has nothing to compare with, so same starts false for it.
    bool same = !first;
    for (size_t c = 0; c < columns; ++c) {
      table.ReadFieldValue(current[c], fields[c]);
      // Every column is still read after a mismatch, so current holds the full key before it is
      // copied into previous.
      if (!same) continue;
      const TKivCompareResult order = current[c].Compare(
          previous[c], true, false, index_.Column(static_cast<int32_t>(c)).CaseInsensitive);
      same = order == crEqual || order == crBothNull;
    }
    if (same) return false;
    for (size_t c = 0; c < columns; ++c) previous[c].Assign(current[c], true);
    first = false;
  }
  return true;
}
