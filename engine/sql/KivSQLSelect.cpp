// Query expressions and SELECT: parsing clause by clause, and turning the
// parsed statement into an operator tree for each execution.
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLProcessor.h"
#include "sql/KivSQLSubQuery.h"

namespace {

// Error numbers this file raises, each named for the place it is raised. LIMIT and OFFSET pass
// their range error twice, so text that is no integer and a number out of range report the same
// error there.
constexpr int32_t kErrBlankSelect = 30155;
constexpr int32_t kErrNotSelect = 30156;
constexpr int32_t kErrTopFirst = 30158;
constexpr int32_t kErrTopCount = 30159;
constexpr int32_t kErrNoExpression = 30160;
constexpr int32_t kErrUnexpectedEnd = 30161;
constexpr int32_t kErrAliasAfterAs = 30162;
constexpr int32_t kErrIntoTable = 30165;
constexpr int32_t kErrIntoTableAfter = 30166;
constexpr int32_t kErrJoinExpected = 30167;
constexpr int32_t kErrJoinTable = 30168;
constexpr int32_t kErrJoinOnCondition = 30169;
constexpr int32_t kErrJoinOnExpected = 30170;
constexpr int32_t kErrUsingParen = 30171;
constexpr int32_t kErrTableAlias = 30177;
constexpr int32_t kErrTablePassword = 30178;
constexpr int32_t kErrParenthesizedTable = 30179;
constexpr int32_t kErrTableAfterFrom = 30180;
constexpr int32_t kErrTableAfterComma = 30181;
constexpr int32_t kErrFromExpected = 30184;
constexpr int32_t kErrGroupBy = 30185;
constexpr int32_t kErrSortQualified = 30186;
constexpr int32_t kErrSortField = 30187;
constexpr int32_t kErrOrderBy = 30188;
constexpr int32_t kErrSortAfterComma = 30189;
constexpr int32_t kErrCorrespondingParen = 30193;
constexpr int32_t kErrSelectExpected = 30194;
constexpr int32_t kErrSearchCondition = 30144;
constexpr int32_t kErrOrderByIndex = 11244;
constexpr int32_t kErrIntoAfterFrom = 11337;
constexpr int32_t kErrSubQueryText = 11656;
constexpr int32_t kErrSubQueryParen = 11657;
constexpr int32_t kErrSubQueryAlias = 11659;
constexpr int32_t kErrLimitWithTop = 31261;
constexpr int32_t kErrLimitRange = 31262;
constexpr int32_t kErrOffsetRange = 31263;

// An ORDER BY item may start with a name, a column number or a reserved word; a reserved word is
// let through here and taken as a field name.
constexpr TKivTokenSet kSortItemTokens =
    kNameTokens | KivTokenBit(tktInt) | KivTokenBit(tktReservedWord);

// The whole text of an integer token as a 64-bit number; false when it is
// not one (a hexadecimal number arrives as decimal text). `outOfRange` tells
// a number too large for 64 bits from text that is no number at all.
bool IntegerOf(const TToken& token, int64_t& value, bool& outOfRange) {
  // from_chars must consume the whole text: "12" gives 12 and true, while "12x" stops early and
  // gives false with outOfRange false. A 25-digit number sets outOfRange and also returns false,
  // so callers check outOfRange before treating false as "not a number".
  const char* end = token.Text.data() + token.Text.size();
  const auto [ptr, ec] = std::from_chars(token.Text.data(), end, value);
  outOfRange = ec == std::errc::result_out_of_range;
  return ec == std::errc() && ptr == end;
}

// A token written back as statement text (derived tables travel as text).
std::string TokenText(const TToken& token) {
  // Wraps text in its delimiters and doubles each closing delimiter inside it, so it's becomes
  // 'it''s' and a]b becomes [a]]b]. The derived-table text then reads back as the same tokens.
  auto quoted = [](std::string_view text, char open, char close) {
    std::string out(1, open);
    for (char c : text) {
      out.push_back(c);
      if (c == close) out.push_back(c);
    }
    out.push_back(close);
    return out;
  };
  // Binary strings and parameters keep their prefix letter or colon in front of the quoted text.
  // Every other token goes back as its own text.
  switch (token.TokenType) {
    case tktQuotedString:
      return quoted(token.Text, '\'', '\'');
    case tktBracketedString:
      return quoted(token.Text, '[', ']');
    case tktBackQuotedString:
      return quoted(token.Text, '`', '`');
    case tktBinaryString:
      return "x" + quoted(token.Text, '\'', '\'');
    case tktParameter:
      return ":" + quoted(token.Text, '\'', '\'');
    default:
      return token.Text;
  }
}

// Whether one of the statement's sources has a column of that name: such a
// name means the column, whatever the select list calls its items.
bool NamesSourceColumn(const std::string& name,
                       const std::vector<std::unique_ptr<TKivAO>>& sources) {
  // The name is looked up with no table qualifier on each source; a result above zero counts as
  // found, and the first source that finds it settles the answer.
  for (const std::unique_ptr<TKivAO>& source : sources) {
    int32_t column = -1;
    if (source->FindExprField(name, "", column) > 0) return true;
  }
  return false;
}

// Replaces, below `parent` (and the root itself), every unqualified field
// node named like an alias of a plain field item, and like no column of the
// sources, by a reference to that field. An alias of a computed item cannot
// be copied into a condition; it stays and the condition then finds no such
// field.
std::unique_ptr<TKivExprNode> AliasTarget(const TKivExprNode& node,
                                          const std::vector<TKivSelectListItem>& items,
                                          const std::vector<std::unique_ptr<TKivAO>>& sources) {
  // Only an unqualified field node can be an alias reference. For SELECT name AS n FROM t WHERE n
  // = 1, the node n becomes a reference to field name.
  if (node.Kind() != TKivExprNodeKind::Field) return nullptr;
  const auto& field = static_cast<const TKivExprNodeField&>(node);
  if (!field.TableName().empty()) return nullptr;
  for (const TKivSelectListItem& item : items) {
    // Computed items, star items and items without alias are skipped: they have no single field an
    // alias could be replaced by.
    if (item.Alias.empty() || item.IsExpression || item.AllFields) continue;
    if (!KivPlatform::AnsiSameText(item.Alias, field.FieldName())) continue;
    // An alias equal to its own unqualified field name would be replaced by the same reference, so
    // the node is left as it is.
    if (KivPlatform::AnsiSameText(item.Alias, item.FieldName) && item.TableName.empty())
      return nullptr;
    // A real column of that name wins over the alias, as the comment on NamesSourceColumn
    // requires.
    if (NamesSourceColumn(field.FieldName(), sources)) return nullptr;
    return std::make_unique<TKivExprNodeField>(item.TableName, item.FieldName);
  }
  return nullptr;
}

// Walks the operands depth first. A replaced operand is taken out and the new node put back at the
// same index, so operand order, and with it the meaning of non-commutative operators, is kept; the
// replacement is a plain field and is not walked into.
void ResolveAliasesBelow(TKivExprNode& parent, const std::vector<TKivSelectListItem>& items,
                         const std::vector<std::unique_ptr<TKivAO>>& sources) {
  for (size_t i = 0; i < parent.OperandCount(); ++i) {
    if (std::unique_ptr<TKivExprNode> target = AliasTarget(*parent.Operand(i), items, sources)) {
      parent.TakeOperand(i);
      parent.InsertOperand(i, std::move(target));
    } else {
      ResolveAliasesBelow(*parent.Operand(i), items, sources);
    }
  }
}

// Whether some table of the FROM tree other than `self` is known by the
// name `name`: a table without alias by its own name, any other by its alias.
bool NamedElsewhere(const TKivTableReference& reference, const TKivTableReference& self,
                    std::string_view name) {
  // A join has no name of its own, so both sides are searched. The table being built is excluded
  // by address, not by name, so two references to the same table still count each other.
  if (reference.Kind == trkJoin)
    return (reference.Left && NamedElsewhere(*reference.Left, self, name)) ||
           (reference.Right && NamedElsewhere(*reference.Right, self, name));
  if (&reference == &self) return false;
  return KivPlatform::AnsiSameText(reference.Alias.empty() ? reference.TableName : reference.Alias,
                                   name);
}

}  // namespace

// --- data -------------------------------------------------------------------------------------

TKivTableReference::TKivTableReference() = default;
TKivTableReference::~TKivTableReference() = default;
TKivQueryExprNode::TKivQueryExprNode() = default;
TKivQueryExprNode::~TKivQueryExprNode() = default;

// --- SELECT: parsing --------------------------------------------------------------------------

TKivSQLSelect::TKivSQLSelect(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCursorCommand(lexer, processor) {}

TKivSQLSelect::~TKivSQLSelect() {
  // The tree links the select-list expressions: it goes first.
  FreeOperatorTree();
}

// Clauses are read in this fixed order, each only when its keyword is the current token. A clause
// out of order is left as the current token for the caller to reject.
void TKivSQLSelect::Parse() {
  ReadCurrentToken();
  // An empty statement and a statement that starts with some other word get different errors.
  if (Is(tktNone)) KivRaise(kErrBlankSelect, KivMsg::kBlankSqlCommand);
  if (!IsWord(rwSelect)) RaiseAtToken(kErrNotSelect, KivMsg::kSqlTokenExpected);
  NextToken();

  if (IsWord(rwAll)) {
    NextToken();
  } else if (IsWord(rwDistinct)) {
    distinct_ = true;
    NextToken();
  }

  // TOP n [, m]: the first number goes to topFirst_, and a second number after a comma goes to
  // topCount_. Both must be integer tokens.
  if (IsWord(rwTop)) {
    ExpectNextToken(KivTokenBit(tktInt), kErrTopFirst, KivMsg::kIntegerExpected);
    topFirst_ = ParseTopNumber(kErrTopFirst, kKivErrTopFirstRange);
    NextToken();
    if (Is(tktComma)) {
      ExpectNextToken(KivTokenBit(tktInt), kErrTopCount, KivMsg::kIntegerExpected);
      topCount_ = ParseTopNumber(kErrTopCount, kKivErrTopCountRange);
      NextToken();
    }
  }

  ParseSelectList();
  ParseInto();
  ParseFrom();

  // INTO is accepted only before FROM. Found after it, INTO is refused with its line and column,
  // not left for a later clause to fail on.
  if (IsWord(rwInto))
    KivRaiseFmt(kErrIntoAfterFrom, KivMsg::kIntoBeforeFrom, {token_.Line, token_.Column});
  if (IsWord(rwWhere)) {
    NextToken();
    where_ = ParseKeptCondition(whereTokens_);
  }

  if (IsWord(rwGroup)) {
    NextToken();
    if (!IsWord(rwBy)) RaiseExpected(kErrGroupBy, "BY");
    ParseGroupBy();
  }

  if (IsWord(rwHaving)) {
    NextToken();
    having_ = ParseKeptCondition(havingTokens_);
  }

  if (IsWord(rwOrder)) ParseOrderBy();
  if (AtLimit()) ParseLimit();
}

// LIMIT is no reserved word but a plain name token, and it counts as the clause only when an
// integer token follows. In "FROM t limit" with nothing after it, limit stays an alias of t.
bool TKivSQLSelect::AtLimit() const {
  // DELETE takes no LIMIT: its rows are the table's own, all it selects.
  if (deleteRewrite_ || !Is(tktString) || !KivPlatform::AnsiSameText(token_.Text, "LIMIT"))
    return false;
  const int at = lexer_->TokenIndex();
  return at + 1 < lexer_->TokenCount() && lexer_->TokenAt(at + 1).TokenType == tktInt;
}

// TOP and LIMIT both set the row limit, so writing both is refused rather than letting one
// override the other.
void TKivSQLSelect::ParseLimit() {
  if (topFirst_ >= 0)
    KivRaiseFmt(kErrLimitWithTop, KivMsg::kLimitWithTop, {token_.Line, token_.Column});
  NextToken();
  // LIMIT n [OFFSET m]. Each number goes through the same range check as TOP, with the clause name
  // in the message.
  limitCount_ = ParseTopNumber(kErrLimitRange, kErrLimitRange, "LIMIT");
  NextToken();
  if (Is(tktString) && KivPlatform::AnsiSameText(token_.Text, "OFFSET")) {
    ExpectNextToken(KivTokenBit(tktInt), kErrOffsetRange, KivMsg::kIntegerExpected);
    limitOffset_ = ParseTopNumber(kErrOffsetRange, kErrOffsetRange, "OFFSET");
    NextToken();
  }
}

// The token is already known to be an integer token. IntegerOf only tells a too-large number from
// text that is not a whole number.
int64_t TKivSQLSelect::ParseTopNumber(int32_t notIntegerError, int32_t rangeError,
                                      std::string_view clause) const {
  int64_t number = 0;
  bool outOfRange = false;
  if (!IntegerOf(token_, number, outOfRange) && !outOfRange)
    RaiseAtToken(notIntegerError, KivMsg::kIntegerExpected);
  // A negative count would read as "no TOP" (-1) and a cut one as another
  // count; TOP 0 stays the empty result.
  if (outOfRange || number < 0)
    KivRaiseFmt(rangeError, KivMsg::kNumberOutOfRange,
                {token_.Text, clause, token_.Line, token_.Column});
  // The result is never negative; 0 is kept, so TOP 0 returns no rows.
  return number;
}

// A lone "*" selects every field and ends the list at once; no item is added to selectList_.
void TKivSQLSelect::ParseSelectList() {
  // The rewritten DELETE carries its "*" as a token without type.
  if ((Is(tktString) || Is(tktNone)) && token_.Text == "*" && !lexer_->EndOfStatement()) {
    selectAll_ = true;
    // A token without type carrying "*" appears only in the rewritten DELETE, which marks the
    // statement so that AtLimit ignores LIMIT.
    deleteRewrite_ = Is(tktNone);
    NextToken();
    return;
  }
  for (;;) {
    // ‘q.*’: every field of one table. The value grammar has no such
    // reference, so it is recognised here.
    if (InTokenSet(kNameOrWordTokens, token_.TokenType)) {
      // Looks three tokens ahead: name, '.', '*'. SetTokenIndex then jumps past all three and
      // loads the token after them into token_.
      const int at = lexer_->TokenIndex();
      if (at + 2 < lexer_->TokenCount() && lexer_->TokenAt(at + 1).TokenType == tktDot &&
          lexer_->TokenAt(at + 2).TokenType == tktString && lexer_->TokenAt(at + 2).Text == "*") {
        TKivSelectListItem item;
        item.TableName = token_.Text;
        item.FieldName = "*";
        item.AllFields = true;
        lexer_->SetTokenIndex(at + 3, token_);
        selectList_.push_back(std::move(item));
        if (!Is(tktComma)) break;
        NextToken();
        continue;
      }
    }
    std::unique_ptr<TKivExpression> expression = NewExpression();
    // The check comes before parsing so that a list ending in a comma, as in "SELECT a,", reports
    // the end of the command, not a missing expression.
    if (Is(tktNone)) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
    if (!ParseValueOrNothing(*expression)) {
      ReadCurrentToken();
      RaiseAtToken(kErrNoExpression, KivMsg::kExpressionExpected);
    }
    // The expression parser has moved the lexer on; token_ is read again so the alias and comma
    // checks see the token after the expression.
    ReadCurrentToken();

    TKivSelectListItem item;
    if (IsWord(rwAs)) {
      ExpectNextToken(kNameTokens, kErrAliasAfterAs, KivMsg::kFieldPseudonymExpected);
      item.Alias = token_.Text;
      NextToken();
    } else if (InTokenSet(kNameTokens, token_.TokenType) && !AtLimit()) {
      item.Alias = token_.Text;
      NextToken();
    }

    TKivExprNode* root = expression->Root();
    // A bare field becomes a plain item and its expression object is dropped here. Only computed
    // items keep their expression, which is what AliasTarget and the aggregate check rely on.
    if (root->Kind() == TKivExprNodeKind::Field) {
      const auto* field = static_cast<const TKivExprNodeField*>(root);
      item.TableName = field->TableName();
      item.FieldName = field->FieldName();
      item.AllFields = item.FieldName == "*";
    } else {
      item.IsExpression = true;
      item.Expression = std::move(expression);
    }
    selectList_.push_back(std::move(item));
    if (!Is(tktComma)) break;
    NextToken();
  }
}

// INTO [MEMORY] [db.]table. The position of INTO is stored, apparently for messages about the
// target raised after parsing.
void TKivSQLSelect::ParseInto() {
  if (!IsWord(rwInto)) return;
  intoLine_ = token_.Line;
  intoColumn_ = token_.Column;
  ExpectNextToken(kNameOrWordTokens, kErrIntoTable, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrIntoTableAfter, KivMsg::kTableNameExpected);
  }
  intoTableName_ = token_.Text;
  NextToken();
  if (Is(tktDot)) {
    ExpectNextToken(kNameOrWordTokens, kErrIntoTableAfter, KivMsg::kTableNameExpected);
    // For a two-part name, the name read first becomes the database and the second one the table.
    intoDatabaseName_ = intoTableName_;
    intoTableName_ = token_.Text;
    NextToken();
  }
}

// Without FROM, FromMayBeOmitted decides whether that is an error. When FROM is omitted, tables_
// stays empty and BuildSource uses a single-row source.
void TKivSQLSelect::ParseFrom() {
  if (!IsWord(rwFrom)) {
    if (!FromMayBeOmitted()) RaiseExpected(kErrFromExpected, "FROM");
    return;
  }
  // Each comma-separated entry is a whole join chain. Entries are joined later in BuildSource,
  // with conditions taken from WHERE.
  ExpectNextToken(kTableStartTokens, kErrTableAfterFrom, KivMsg::kTableNameExpected);
  tables_.push_back(ParseTableReference(kErrTableAfterFrom));
  while (Is(tktComma)) {
    ExpectNextToken(kTableStartTokens, kErrTableAfterComma, KivMsg::kTableNameExpected);
    tables_.push_back(ParseTableReference(kErrTableAfterComma));
  }
}

// Joins nest to the left: a JOIN b JOIN c becomes (a JOIN b) JOIN c, each pass wrapping the tree
// built so far as the left side.
std::unique_ptr<TKivTableReference> TKivSQLSelect::ParseTableReference(int32_t nameError) {
  std::unique_ptr<TKivTableReference> reference = ParseTablePrimary(nameError);
  for (;;) {
    // Kind defaults to inner, so a bare JOIN, INNER JOIN and NATURAL JOIN all give jkInner.
    TKivJoinKind kind = jkInner;
    bool natural = false;
    if (IsWord(rwCross)) {
      kind = jkCross;
      NextToken();
    } else {
      if (IsWord(rwNatural)) {
        natural = true;
        NextToken();
      }
      if (IsWord(rwInner)) {
        NextToken();
      } else if (IsWord(rwLeft) || IsWord(rwRight) || IsWord(rwFull)) {
        kind = IsWord(rwLeft) ? jkLeft : IsWord(rwRight) ? jkRight : jkFull;
        NextToken();
        if (IsWord(rwOuter)) NextToken();
      } else if (!natural && !IsWord(rwJoin)) {
        break;
      }
    }
    // Reached for CROSS, NATURAL or a join type not followed by JOIN.
    if (!IsWord(rwJoin)) RaiseExpected(kErrJoinExpected, "JOIN");
    ExpectNextToken(kTableStartTokens, kErrJoinTable, KivMsg::kTableNameExpected);
    auto join = std::make_unique<TKivTableReference>();
    join->Kind = trkJoin;
    join->JoinKind = kind;
    join->Natural = natural;
    join->Left = std::move(reference);
    join->Right = ParseTablePrimary(kErrJoinTable);
    // CROSS and NATURAL joins take no ON or USING; every other join must have one of the two.
    if (kind != jkCross && !natural) {
      if (IsWord(rwOn)) {
        // ON at the very end of the text gets an end-of-command error rather than a parse error on
        // an empty condition.
        if (!NextToken()) RaiseAtEnd(kErrJoinOnCondition, KivMsg::kUnexpectedEndOfCommand);
        join->OnCondition = NewExpression();
        // The condition parser moves the lexer, so token_ is reloaded after it.
        KivParseCondition(*join->OnCondition, *lexer_);
        ReadCurrentToken();
      } else if (IsWord(rwUsing)) {
        ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrUsingParen,
                        KivMsg::kOpenParenExpected);
        ParseNameList(join->UsingNames);
      } else {
        RaiseExpected(kErrJoinOnExpected, "ON");
      }
    }
    reference = std::move(join);
  }
  return reference;
}

// Reads one table, a derived table, or a parenthesized join. A plain table takes database, session
// and memory mode from the owner unless the text says otherwise.
std::unique_ptr<TKivTableReference> TKivSQLSelect::ParseTablePrimary(int32_t nameError) {
  auto reference = std::make_unique<TKivTableReference>();
  const TKivSQLOwner& owner = Owner();
  if (Is(tktLeftParenthesis)) {
    TToken next;
    if (lexer_->PeekNextToken(next) && IsReservedWord(next, rwSelect)) {
      // A derived table: its tokens up to the matching ')' become its text.
      reference->Kind = trkSubQuery;
      // The derived table's tokens are copied as text, through TokenText, until the ')' that
      // brings depth back to zero. Parentheses inside, as in (SELECT (1)), raise and lower depth,
      // and that final ')' is not copied.
      int depth = 1;
      std::string text;
      TKivQueryNesting nesting(1);
      while (NextToken()) {
        if (Is(tktLeftParenthesis)) ++depth;
        if (Is(tktRightParenthesis) && --depth == 0) break;
        nesting.Feed(token_);
        text += ' ';
        text += TokenText(token_);
      }
      // The text ended before the matching ')'.
      if (depth != 0) RaiseAtEnd(kErrSubQueryParen, KivMsg::kMissingCloseParen);
      if (text.empty()) KivRaiseFmt(kErrSubQueryText, KivMsg::kSubQueryParseError, {text});
      reference->SubQueryText = std::move(text);
      reference->SubQueryParams = std::make_unique<TKivSQLParams>();
      // The parameters are copied as they are now. BuildReference hands the processor's current
      // parameters to the source separately.
      reference->SubQueryParams->AssignParams(processor_->Params());
      reference->DatabaseName = owner.DatabaseName();
      reference->SessionName = owner.SessionName();
      reference->InMemory = owner.InMemory();
      NextToken();
      if (IsWord(rwAs)) {
        ExpectNextToken(kNameTokens, kErrSubQueryAlias, KivMsg::kFieldPseudonymExpected);
        reference->Alias = token_.Text;
        NextToken();
      } else if (InTokenSet(kNameTokens, token_.TokenType) && !AtLimit()) {
        reference->Alias = token_.Text;
        NextToken();
      }
      return reference;
    }
    // A parenthesized table reference.
    ExpectNextToken(kTableStartTokens, nameError, KivMsg::kTableNameExpected);
    reference = ParseTableReference(nameError);
    if (!Is(tktRightParenthesis)) {
      if (Is(tktNone)) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
      RaiseAtToken(kErrParenthesizedTable, KivMsg::kFieldNameExpected);
    }
    NextToken();
    return reference;
  }

  if (!InTokenSet(kNameOrWordTokens, token_.TokenType))
    RaiseAtToken(nameError, KivMsg::kTableNameExpected);
  reference->Kind = trkTable;
  if (IsWord(rwMemory)) {
    reference->InMemory = true;
    ExpectNextToken(kNameOrWordTokens, nameError, KivMsg::kTableNameExpected);
  } else {
    reference->InMemory = owner.InMemory();
  }
  reference->DatabaseName = owner.DatabaseName();
  reference->TableName = token_.Text;
  reference->SessionName = owner.SessionName();
  // At the end of the text there is no alias or password to read.
  if (!NextToken()) return reference;
  if (Is(tktDot)) {
    ExpectNextToken(kNameOrWordTokens, nameError, KivMsg::kTableNameExpected);
    // In db.table, the name read first moves to DatabaseName.
    reference->DatabaseName = reference->TableName;
    reference->TableName = token_.Text;
    NextToken();
  }
  if (IsWord(rwAs)) {
    ExpectNextToken(kNameTokens, kErrTableAlias, KivMsg::kFieldPseudonymExpected);
    reference->Alias = token_.Text;
    NextToken();
  } else if (InTokenSet(kNameTokens, token_.TokenType) && !AtLimit()) {
    reference->Alias = token_.Text;
    NextToken();
  }
  if (IsWord(rwPassword)) {
    ExpectNextToken(KivTokenBit(tktQuotedString), kErrTablePassword,
                    KivMsg::kQuotedPasswordExpected);
    reference->Password = token_.Text;
    NextToken();
  }
  return reference;
}

// ORDER BY INDEX name sorts by a named index and takes no item list. Otherwise the items are read
// until no comma follows.
void TKivSQLSelect::ParseOrderBy() {
  NextToken();
  if (!IsWord(rwBy)) RaiseExpected(kErrOrderBy, "BY");
  if (!NextToken()) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
  if (IsWord(rwIndex)) {
    ExpectNextToken(kNameTokens, kErrOrderByIndex, KivMsg::kUnexpectedToken);
    orderIndexName_ = token_.Text;
    NextToken();
    return;
  }
  for (;;) {
    if (!InTokenSet(kSortItemTokens, token_.TokenType))
      RaiseAtToken(kErrSortField, KivMsg::kFieldNameExpected);
    TKivSortSpecification item;
    if (Is(tktInt)) {
      int64_t number = 0;
      bool outOfRange = false;
      if (!IntegerOf(token_, number, outOfRange) && !outOfRange)
        RaiseAtToken(kErrSortField, KivMsg::kFieldNameExpected);
      // Column numbers count from 1; 0 or a number cut to 32 bits would
      // silently sort by some other column.
      if (outOfRange || number < 1 || number > std::numeric_limits<int32_t>::max())
        KivRaiseFmt(kKivErrOrderByNumberRange, KivMsg::kNumberOutOfRange,
                    {token_.Text, "ORDER BY column", token_.Line, token_.Column});
      item.ColumnNo = static_cast<int32_t>(number);
    } else {
      item.FieldName = token_.Text;
    }
    NextToken();
    // A qualified item q.f keeps the name read first as its table and is sorted by name, so
    // ColumnNo is reset to -1.
    if (Is(tktDot)) {
      ExpectNextToken(kNameOrWordTokens, kErrSortQualified, KivMsg::kUnexpectedToken);
      item.TableName = item.FieldName;
      item.FieldName = token_.Text;
      item.ColumnNo = -1;
      NextToken();
    }
    // The order is ASC or DESC, then NOCASE, or NOCASE alone; NOCASE before ASC or DESC is not
    // accepted.
    if (IsWord(rwAsc) || IsWord(rwDesc)) {
      item.Descending = IsWord(rwDesc);
      NextToken();
      if (IsWord(rwNocase)) {
        item.CaseInsensitive = true;
        NextToken();
      }
    } else if (IsWord(rwNocase)) {
      item.CaseInsensitive = true;
      NextToken();
    }
    sort_.push_back(std::move(item));
    if (!Is(tktComma)) break;
    // A comma must be followed by a name, word or number, so "ORDER BY a," is refused here.
    ExpectNextToken(kNameWordOrNumberTokens, kErrSortAfterComma, KivMsg::kUnexpectedToken);
  }
}

// Besides parsing, the condition's tokens, from start to the lexer's position after parsing, are
// kept so later executions can parse them again.
std::unique_ptr<TKivExpression> TKivSQLSelect::ParseKeptCondition(std::vector<TToken>& kept) {
  const int start = lexer_->TokenIndex();
  std::unique_ptr<TKivExpression> condition = NewExpression();
  KivParseCondition(*condition, *lexer_);
  const int end = lexer_->TokenIndex();
  kept.clear();
  for (int i = start; i < end; ++i) {
    kept.push_back(lexer_->TokenAt(i));
    // The values belong to the lexer; a new parse takes the current ones.
    kept.back().ParamValue = nullptr;
  }
  ReadCurrentToken();
  return condition;
}

// A lexer with no text runs over the kept tokens. Each parameter token is bound again by name to
// the processor's current parameters, so a re-execution reads their present values.
std::unique_ptr<TKivExpression> TKivSQLSelect::ReparseCondition(
    const std::vector<TToken>& kept) const {
  TKivLexer lexer(std::string_view(), nullptr);
  lexer.Tokens() = kept;
  for (TToken& token : lexer.Tokens())
    if (token.TokenType == tktParameter)
      token.ParamValue = processor_->Params().FindParamByName(token.Text);
  lexer.SetTokenIndex(0);
  std::unique_ptr<TKivExpression> condition = NewExpression();
  KivParseCondition(*condition, lexer);
  return condition;
}

// Copies by cloning the root. A null condition stays null, and an empty one gives an empty copy,
// not null.
std::unique_ptr<TKivExpression> TKivSQLSelect::CopyOfCondition(
    const TKivExpression* condition) const {
  if (condition == nullptr) return nullptr;
  std::unique_ptr<TKivExpression> copy = NewExpression();
  if (!condition->IsEmpty()) copy->SetRoot(condition->Root()->Clone());
  return copy;
}

// The root itself may be an alias; it is then replaced whole and needs no walk below it.
void TKivSQLSelect::ResolveAliases(TKivExpression& condition,
                                   const std::vector<std::unique_ptr<TKivAO>>& sources) {
  if (condition.IsEmpty()) return;
  if (std::unique_ptr<TKivExprNode> target = AliasTarget(*condition.Root(), selectList_, sources)) {
    condition.SetRoot(std::move(target));
    return;
  }
  ResolveAliasesBelow(*condition.Root(), selectList_, sources);
}

// --- SELECT: the operator tree ----------------------------------------------------------------

std::unique_ptr<TKivAO> TKivSQLSelect::BuildReference(TKivTableReference& reference) {
  // Builds a source for a table or derived table; joins go to BuildJoin. An empty database name
  // falls back to the owner's database.
  if (reference.Kind == trkJoin) {
    return BuildJoin(reference);
  }
  TKivAOTableSource source;
  source.DatabaseName =
      reference.DatabaseName.empty() ? Owner().DatabaseName() : reference.DatabaseName;
  source.SessionName = reference.SessionName;
  source.InMemory = reference.InMemory;
  source.TableName = reference.TableName;
  source.Alias = reference.Alias;
  // For FROM t AS a, u AS t, the reference t AS a gets AliasOnly: another table is already known
  // as t, so t cannot mean this one.
  if (!reference.Alias.empty())
    for (const std::unique_ptr<TKivTableReference>& other : tables_)
      source.AliasOnly = source.AliasOnly || NamedElsewhere(*other, reference, reference.TableName);
  source.Password = reference.Password;
  source.LiveResult = liveRequested_;
  source.SubQueryText = reference.SubQueryText;
  // The values the statement runs with now, not those it was parsed with.
  source.SubQueryParams = &processor_->Params();
  return std::make_unique<TKivAOTable>(source);
}

// No FROM gives a single-row source. A tree from BuildPlannedSource is used as it is, and the
// steps below are skipped.
std::unique_ptr<TKivAO> TKivSQLSelect::BuildSource(TKivExpression* where) {
  if (tables_.empty()) return std::make_unique<TKivAOSingleRow>(Owner().SessionName());
  if (std::unique_ptr<TKivAO> planned = BuildPlannedSource(where)) return planned;
  std::vector<std::unique_ptr<TKivAO>> sources;
  for (const auto& table : tables_) sources.push_back(BuildReference(*table));
  // Aliases stand for their fields in the conditions only once the sources
  // tell which names are columns of their own (before the join conditions
  // are taken out of the WHERE).
  if (!selectAll_) {
    if (where != nullptr) ResolveAliases(*where, sources);
    if (having_) ResolveAliases(*having_, sources);
  }
  // The sources are chained left to right with inner joins. Each join takes from WHERE the pairs
  // that link the chain so far to the next source: for FROM a, b, c, first a with b, then (a, b)
  // with c.
  std::unique_ptr<TKivAO> chain = std::move(sources.front());
  for (size_t i = 1; i < sources.size(); ++i) {
    std::unique_ptr<TKivAO> next = std::move(sources[i]);
    std::vector<TKivJoinFieldPair> pairs;
    if (where != nullptr && !where->IsEmpty()) pairs = where->ExtractJoinConditions(*chain, *next);
    chain =
        std::make_unique<TKivAOJoin>(std::move(chain), std::move(next), ejkInner, std::move(pairs));
  }
  return chain;
}

// Each execution builds a new tree and increments builds_. Conditions handed to an earlier tree
// are not reused: they are copied or parsed again.
std::unique_ptr<TKivAO> TKivSQLSelect::BuildOperatorTree() {
  // The first tree takes the conditions as parsed; a later one (a
  // re-execution) parses them again, or copies them for a sub-query's
  // SELECT, since a tree keeps what it is handed.
  const uint32_t paramTypes = processor_->Params().ParamTypesChecksum();
  // Conditions without a parameter read no parameter's type.
  const bool keptHold = conditionsKept_ && (keptParamTypes_ == paramTypes || !keptReadParams_);
  if (builds_ > 0 && keptHold) {
    where_ = CopyOfCondition(keptWhere_.get());
    having_ = CopyOfCondition(keptHaving_.get());
  } else if (builds_ > 0) {
    if (!whereTokens_.empty()) where_ = ReparseCondition(whereTokens_);
    if (!havingTokens_.empty()) having_ = ReparseCondition(havingTokens_);
  }
  // Only a statement with an outer scope, a sub-query, keeps copies. Its kept tokens are dropped
  // when no parameter needs them, so the copies become its only source for later builds.
  if (outerScope_ != nullptr && !keptHold) {
    keptWhere_ = CopyOfCondition(where_.get());
    keptHaving_ = CopyOfCondition(having_.get());
    keptParamTypes_ = paramTypes;
    conditionsKept_ = true;
    auto readsParams = [](const std::vector<TToken>& tokens) {
      return std::any_of(tokens.begin(), tokens.end(),
                         [](const TToken& token) { return token.TokenType == tktParameter; });
    };
    keptReadParams_ = readsParams(whereTokens_) || readsParams(havingTokens_);
    // The tokens hold every level nested in the conditions: let them go
    // before the sub-queries below are prepared, or the levels' tokens add
    // up to the square of the depth.
    if (!keptReadParams_) {
      std::vector<TToken>().swap(whereTokens_);
      std::vector<TToken>().swap(havingTokens_);
    }
  }
  ++builds_;

  std::unique_ptr<TKivAO> root = BuildSource(where_.get());
  // The source is bound to the outer scope before any condition is assigned.
  KivBindOuterScope(*this, *root);
  // Grouping is needed for GROUP BY, or when a computed item of a non-star list holds an
  // aggregate, as in SELECT COUNT(*) FROM t.
  bool aggregation = HasGroupBy();
  if (!selectAll_)
    for (const TKivSelectListItem& item : selectList_)
      aggregation = aggregation || (item.IsExpression && item.Expression->HasAggregate());

  TKivExpression* where = where_.get();
  const bool hasWhere = where != nullptr && !where->IsEmpty();
  // WHERE is handed to the source tree before grouping, so it filters rows, not groups.
  if (hasWhere) where->AssignToOperator(*root, false);
  if (aggregation) {
    auto fields = std::make_unique<TKivFields>();
    if (groupBy_)
      for (int32_t i = 0; i < groupBy_->Count(); ++i)
        fields->AddField(groupBy_->Item(i).TableName, groupBy_->Item(i).FieldName);
    root = std::make_unique<TKivAOGroupBy>(std::move(root), std::move(fields), groupByKeys_);
  }
  if (topFirst_ >= 0) root->SetRowLimit(topFirst_, topCount_);
  // LIMIT 10 OFFSET 5 calls SetRowLimit(5, 10). LIMIT 10 alone calls SetRowLimit(10, -1), the same
  // form as TOP 10 with no count.
  if (limitCount_ >= 0)
    root->SetRowLimit(limitOffset_ >= 0 ? limitOffset_ : limitCount_,
                      limitOffset_ >= 0 ? limitCount_ : -1);
  std::vector<TKivSelectListItem> everyField;
  // A star select passes an empty list, which stands for every field.
  root->SetSelectList(selectAll_ ? everyField : selectList_, distinct_);
  if (having_ && !having_->IsEmpty()) {
    // Without grouping there is nothing a HAVING could be evaluated on;
    // refusing beats ignoring it.
    if (!aggregation) KivRaise(kErrSearchCondition, KivMsg::kSearchConditionNotApplicable);
    // The HAVING condition is assigned with true. Any part the operator does not take stays in the
    // expression and is refused.
    having_->AssignToOperator(*root, true);
    if (!having_->IsEmpty()) KivRaise(kErrSearchCondition, KivMsg::kSearchConditionNotApplicable);
  }
  if (!sort_.empty() || !orderIndexName_.empty())
    root->SetSortSpecification(sort_, orderIndexName_);
  // Parts of WHERE the first assignment left behind get a second one, now that grouping, select
  // list and sort are set; anything still left is refused.
  if (hasWhere && !where->IsEmpty()) {
    where->AssignToOperator(*root, false);
    if (!where->IsEmpty()) KivRaise(kErrSearchCondition, KivMsg::kSearchConditionNotApplicable);
  }
  return root;
}

// --- query expressions ------------------------------------------------------------------------

TKivSQLUnion::TKivSQLUnion(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCursorCommand(lexer, processor) {}

TKivSQLUnion::~TKivSQLUnion() {
  // The tree links expressions of the SELECTs below root_.
  FreeOperatorTree();
}

// The whole query expression is parsed into a tree of SELECTs and set operators. The leftmost
// SELECT is the first one in the text.
void TKivSQLUnion::Parse() {
  ReadCurrentToken();
  root_ = ParseExpression();
  // The INTO of the first SELECT receives the rows of the whole expression.
  const TKivQueryExprNode* first = root_.get();
  while (first->Kind != qekSelect) first = first->Left.get();
  // RefuseLaterInto receives the root and the first SELECT; the INTO target of the whole
  // expression is read from that first SELECT.
  RefuseLaterInto(*root_, *first);
  intoTableName_ = first->Select->IntoTableName();
  intoDatabaseName_ = first->Select->IntoDatabaseName();
  inMemoryTarget_ = first->Select->InMemoryTarget();
}

// ALL and CORRESPONDING [BY (names)] after a set operator.
void TKivSQLUnion::ParseSetModifiers(TKivQueryExprNode& combined) {
  // ALL turns off duplicate removal (BuildNode passes !All). CORRESPONDING BY must be followed by
  // a parenthesized name list.
  if (IsWord(rwAll)) {
    combined.All = true;
    NextToken();
  }
  if (IsWord(rwCorresponding)) {
    combined.Corresponding = true;
    NextToken();
    if (IsWord(rwBy)) {
      NextToken();
      if (!Is(tktLeftParenthesis)) RaiseExpected(kErrCorrespondingParen, "(");
      combined.CorrespondingBy = std::make_unique<std::vector<std::string>>();
      ParseNameList(*combined.CorrespondingBy);
    }
  }
}

// INTERSECT binds tighter through ParseTerm, so a UNION b INTERSECT c parses as a UNION (b
// INTERSECT c). Chains nest to the left.
std::unique_ptr<TKivQueryExprNode> TKivSQLUnion::ParseExpression() {
  std::unique_ptr<TKivQueryExprNode> node = ParseTerm();
  while (IsWord(rwUnion) || IsWord(rwMinus) || IsWord(rwExcept)) {
    auto combined = std::make_unique<TKivQueryExprNode>();
    // MINUS and EXCEPT both give qekExcept.
    combined->Kind = IsWord(rwUnion) ? qekUnion : qekExcept;
    NextToken();
    ParseSetModifiers(*combined);
    combined->Left = std::move(node);
    combined->Right = ParseTerm();
    node = std::move(combined);
  }
  return node;
}

std::unique_ptr<TKivQueryExprNode> TKivSQLUnion::ParseTerm() {
  std::unique_ptr<TKivQueryExprNode> node = ParsePrimary();
  while (IsWord(rwIntersect)) {
    auto combined = std::make_unique<TKivQueryExprNode>();
    combined->Kind = qekIntersect;
    NextToken();
    ParseSetModifiers(*combined);
    combined->Left = std::move(node);
    combined->Right = ParsePrimary();
    node = std::move(combined);
  }
  return node;
}

std::unique_ptr<TKivQueryExprNode> TKivSQLUnion::ParsePrimary() {
  if (Is(tktLeftParenthesis)) {
    // Each bracket is a level of the parse's recursion: bounded like the
    // nesting of sub-queries, so no text can exhaust the stack.
    if (bracketDepth_ >= kKivMaxQueryNesting) KivRaiseQueryNestedTooDeeply(token_);
    ++bracketDepth_;
    struct TLeave {
      int32_t& depth;
      ~TLeave() { --depth; }
    } leave{bracketDepth_};
    NextToken();
    std::unique_ptr<TKivQueryExprNode> node = ParseExpression();
    // The closing parenthesis is skipped when present. Its absence raises no error here.
    if (Is(tktRightParenthesis)) NextToken();
    return node;
  }
  if (!IsWord(rwSelect)) {
    if (Is(tktNone)) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
    RaiseExpected(kErrSelectExpected, "SELECT");
  }
  auto node = std::make_unique<TKivQueryExprNode>();
  node->Kind = qekSelect;
  // The nested SELECT reads from the same lexer. ReadCurrentToken then continues after it, at a
  // set operator, ')' or the end.
  node->Select = TKivSQLCommand::Create<TKivSQLSelect>(*lexer_, *processor_);
  ReadCurrentToken();
  return node;
}

// Builds the tree bottom up. Each SELECT gets the live-result request before building, and
// CORRESPONDING BY names become unqualified fields.
std::unique_ptr<TKivAO> TKivSQLUnion::BuildNode(TKivQueryExprNode& node) {
  if (node.Kind == qekSelect) {
    TKivSQLSelect& select = *node.Select;
    select.liveRequested_ = liveRequested_;
    return select.BuildOperatorTree();
  }
  std::unique_ptr<TKivAO> left = BuildNode(*node.Left);
  std::unique_ptr<TKivAO> right = BuildNode(*node.Right);
  std::unique_ptr<TKivFields> names;
  if (node.CorrespondingBy) {
    names = std::make_unique<TKivFields>();
    for (const std::string& name : *node.CorrespondingBy) names->AddField("", name);
  }
  const TKivUnionKind kind = node.Kind == qekUnion       ? ukUnion
                             : node.Kind == qekIntersect ? ukIntersect
                                                         : ukExcept;
  return std::make_unique<TKivAOUnion>(std::move(left), std::move(right), kind, !node.All,
                                       node.Corresponding, std::move(names));
}

// A query expression holding a single SELECT uses that SELECT's tree directly. Any set operator
// goes through BuildCombined.
std::unique_ptr<TKivAO> TKivSQLUnion::BuildOperatorTree() {
  if (root_->Kind == qekSelect) return BuildNode(*root_);
  return BuildCombined();
}
