// The SQL processor and its commands. The processor runs the SQL text of a
// query component statement by statement: it splits the text with the
// lexer, picks a command class for each statement by its first token, lets
// the command parse itself and execute, adds up the rows affected and hands
// the result cursor of the last statement back to the query.
//
// Files: KivSQLProcessor.cpp (processor, dispatch, command bases),
// KivSQLSelect.cpp (query expressions and SELECT: parsing and operator
// trees), KivSQLInsert.cpp (INSERT ... VALUES / SELECT), KivSQLDelete.cpp
// (DELETE as a live SELECT).
//
// Ownership: the query owns its processor while one text is prepared; the
// processor owns the current command (and, for texts with parameters, the
// prepared commands); a cursor command owns its operator tree, which owns
// the result dataset and the cursor handed to the query. Everything here is
// used by the one thread that calls the query; no locks of its own (table
// locks belong to the operator tree and the cursors).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eval/KivSelectList.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLStatementCache.h"
#include "value/KivTypes.h"

class TKivAO;
class TKivExpression;
class TKivExprNodeConst;
class TKivLocalCursor;
class TKivRowSet;
class TKivSQLOwner;
class TKivSQLCommand;
class TKivSQLSelect;
struct TKivSubQueryScope;

// ---------------------------------------------------------------------------
// Token sets: bit n stands for token type n.
// ---------------------------------------------------------------------------
using TKivTokenSet = uint16_t;

constexpr TKivTokenSet KivTokenBit(TTokenType type) {
  return static_cast<TKivTokenSet>(1u << type);
}

inline constexpr TKivTokenSet kNoTokens = 0;
inline constexpr TKivTokenSet kNameTokens = KivTokenBit(tktString) | KivTokenBit(tktQuotedString) |
                                            KivTokenBit(tktBracketedString) |
                                            KivTokenBit(tktBackQuotedString);
inline constexpr TKivTokenSet kNameOrWordTokens = kNameTokens | KivTokenBit(tktReservedWord);
inline constexpr TKivTokenSet kNameWordOrNumberTokens = kNameOrWordTokens | KivTokenBit(tktInt);
inline constexpr TKivTokenSet kTableStartTokens =
    kNameOrWordTokens | KivTokenBit(tktLeftParenthesis);
inline constexpr TKivTokenSet kListContinuationTokens =
    KivTokenBit(tktRightParenthesis) | KivTokenBit(tktComma);

inline bool InTokenSet(TKivTokenSet set, TTokenType type) {
  return (set & KivTokenBit(type)) != 0;
}

// Every statement the dispatcher recognises runs. (30950..30959 once
// refused UPDATE, CREATE TABLE/INDEX, DROP TABLE/INDEX, ALTER TABLE, RENAME
// TABLE, START TRANSACTION, COMMIT and ROLLBACK with
// KivMsg::kStatementNotSupported; the numbers stay unused.)

// A statement with tokens after its last clause (KivMsg::kTokensAfterStatement).
inline constexpr int32_t kKivErrTokensAfterStatement = 30980;
// Numbers a clause cannot take (KivMsg::kNumberOutOfRange): an ORDER BY column
// number, the first and the second number of TOP.
inline constexpr int32_t kKivErrOrderByNumberRange = 30981;
inline constexpr int32_t kKivErrTopFirstRange = 30982;
inline constexpr int32_t kKivErrTopCountRange = 30983;

// ---------------------------------------------------------------------------
// TKivSQLProcessor: the base of the processors. Owned by its query for the
// time one text is prepared.
//
// MustParse is true when created and after a failed run, false after a
// complete run; a text without parameters is run once per processor, so it
// parses afresh, unless the query's statement cache holds a command parsed
// from a text of the same shape (KivSQLStatementCache.h).
// ---------------------------------------------------------------------------
class TKivSQLProcessor {
 public:
  explicit TKivSQLProcessor(TKivSQLOwner& owner);
  virtual ~TKivSQLProcessor();
  TKivSQLProcessor(const TKivSQLProcessor&) = delete;
  TKivSQLProcessor& operator=(const TKivSQLProcessor&) = delete;

  TKivSQLOwner& Owner() const { return owner_; }
  // Set by the last cursor command that delivered a result: whether the
  // result may be edited.
  bool ResultReadOnly = true;
  // Copied from the query after creation.
  bool RequestLive = false;
  bool InMemory = false;

  // Sum of the rows affected by the statements of the last run.
  int64_t RowsAffected() const { return rowsAffected_; }
  const std::string& SQL() const { return sql_; }
  virtual void SetSQL(std::string_view text);
  // Parameter values, filled by the query before each run.
  TKivSQLParams& Params() { return *params_; }
  const TKivSQLParams& Params() const { return *params_; }
  bool MustParse() const { return mustParse_; }
  bool ParamsChanged() const { return paramsChanged_; }

  // Runs the text; the result cursor of the last statement when it
  // delivers a result set, else none. The cursor belongs to the last
  // command and stays valid until the next run or the processor's end.
  virtual TKivLocalCursor* Execute() = 0;
  // Every prepared command takes the values of Params anew.
  virtual void ApplyParams() = 0;

 protected:
  TKivSQLOwner& owner_;  // not owned
  std::string sql_;
  std::unique_ptr<TKivSQLParams> params_;
  int64_t rowsAffected_ = 0;
  bool mustParse_ = true;
  bool paramsChanged_ = false;
};

// ---------------------------------------------------------------------------
// TKivLocalSQLProcessor: the processor of the in-process engine.
// Invariants: preparedCommands_ exists only between the parse of a text with
// parameters and the processor's end (or a failed run); without parameters
// ownedCurrent_ holds the last statement's command and its result.
// ---------------------------------------------------------------------------
class TKivLocalSQLProcessor : public TKivSQLProcessor {
 public:
  explicit TKivLocalSQLProcessor(TKivSQLOwner& owner);
  ~TKivLocalSQLProcessor() override;

  TKivLocalCursor* Execute() override;
  void ApplyParams() override;

  // The command that runs (or ran last), or none.
  TKivSQLCommand* CurrentCommand() const { return current_; }
  // Commands kept for re-execution (texts with parameters), or none.
  int32_t PreparedCommandCount() const;
  // Statements without parameters are looked up in, and kept for reuse in,
  // `cache` (not owned; it outlives the processor; none: every statement
  // is parsed).
  void SetStatementCache(TKivSQLStatementCache* cache) { cache_ = cache; }

 private:
  // Picks the command class by the statement's first token and creates it
  // (the command parses the statement).
  std::unique_ptr<TKivSQLCommand> Dispatch(TKivLexer& lexer);
  // Every command leaves the lexer on the first token after its statement's
  // last clause; a token there fails with 30980 instead of being ignored.
  static void RefuseTokensAfterStatement(const TKivLexer& lexer);
  TKivLocalCursor* ParseAndRun();
  TKivLocalCursor* RunAgain();
  // Step after each statement: rows and result.
  TKivLocalCursor* TakeOutcome(TKivSQLCommand& command);
  // Frees what a failed run leaves and makes the next run parse anew.
  void CleanUpAfterFailure();

  std::unique_ptr<TKivSQLCommand> ownedCurrent_;
  TKivSQLCommand* current_ = nullptr;  // ownedCurrent_ or a prepared command
  std::unique_ptr<std::vector<std::unique_ptr<TKivSQLCommand>>> preparedCommands_;
  TKivSQLStatementCache* cache_ = nullptr;  // not owned
  // Where ownedCurrent_ goes when it is done; an empty key: not to be kept.
  TKivSQLStatementCache::TPending pending_;
  // Ends the last statement's command: back into the cache when it may be
  // kept, else destroyed.
  void ReleaseCurrent();
  // The kept command for the statement's tokens (their ordinals set here),
  // its literals taken from them; none when nothing fits. Sets pending_.
  std::unique_ptr<TKivSQLCommand> FindInCache(std::vector<TToken>& tokens);
};

// ---------------------------------------------------------------------------
// TKivSQLCommand: base of the commands. Created by the dispatcher over the
// lexer (positioned on the command's statement) and parsed right after
// (Parse); owned by the processor. The lexer lives only while the text is
// parsed and run for the first time: a command keeps nothing of it.
// ---------------------------------------------------------------------------
class TKivSQLCommand {
 public:
  TKivSQLCommand(TKivLexer& lexer, TKivSQLProcessor& processor);
  virtual ~TKivSQLCommand();
  TKivSQLCommand(const TKivSQLCommand&) = delete;
  TKivSQLCommand& operator=(const TKivSQLCommand&) = delete;

  // Creates a command of class T over the lexer and lets it parse itself.
  template <typename T>
  static std::unique_ptr<T> Create(TKivLexer& lexer, TKivSQLProcessor& processor) {
    auto command = std::make_unique<T>(lexer, processor);
    command->Parse();
    // The lexer goes when the text has been run once; nothing may reach it
    // through the command afterwards.
    static_cast<TKivSQLCommand&>(*command).lexer_ = nullptr;
    return command;
  }

  // Sets ReExecuting, runs Execute, clears ReExecuting again (also on failure).
  virtual void ExecuteAgain(bool requestLive, bool& resultReadOnly);
  // Each parameter binding takes the value of the parameter with its name hash.
  virtual void ApplyParams(const TKivSQLParams& params);
  // Each command class parses its statement here (empty in the base).
  virtual void Parse() {}
  virtual void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) = 0;
  virtual TKivLocalCursor* ResultCursor() const { return nullptr; }
  virtual TKivRowSet* ResultDataSet() const { return nullptr; }

  // --- reuse for texts of the same shape (KivSQLStatementCache.cpp) ---
  // Whether the command, as parsed, may run again for another text whose
  // tokens differ from its own only in literals; if so, the ordinals of
  // the literal tokens it takes anew from such a text are appended to
  // `rebindable` (every other literal must then be the same). A command
  // says no to whatever it keeps beyond those tokens' reach: its state
  // must be exactly what a fresh parse of the other text would give.
  virtual bool Reusable(std::vector<int32_t>& rebindable) const;
  // Takes the literals of another text of the same shape (tokens indexed
  // by ordinal), with their positions.
  virtual void RebindLiterals(const std::vector<TToken>& tokens);
  // Moves the command (and the commands it owns) to the processor that
  // runs it next.
  virtual void Rehome(TKivSQLProcessor& processor);
  // Lets go of the last execution's result before the command is kept.
  virtual void ReleaseResult() {}

  int32_t RowsAffected() const { return rowsAffected_; }
  bool InMemoryTarget() const { return inMemoryTarget_; }
  bool ReExecuting() const { return reExecuting_; }
  void SetReExecuting(bool on) { reExecuting_ = on; }
  TKivSQLOwner& Owner() const;
  TKivSQLProcessor& Processor() const { return *processor_; }
  // The token the command is looking at.
  const TToken& CurrentToken() const { return token_; }

 protected:
  // Copies the lexer's current token (after an expression parser or a
  // nested command moved the lexer).
  void ReadCurrentToken();
  // The lexer's next token into the current token; false when there is none
  // (the current token then keeps its text and position, type tktNone).
  bool NextToken();
  // Moves to the next token. None there: false with code -1, else 30161
  // "Unexpected end of SQL command" at the statement's last token. A token
  // there: true with an empty set or code -1 or when its type is in the
  // set; else the given code with the message (token text, line, column).
  bool ExpectNextToken(TKivTokenSet set, int32_t nativeError, std::string_view message);
  // Raises nativeError with a message of the shape "... '%s' ... at line
  // %d, column %d" for the current token.
  [[noreturn]] void RaiseAtToken(int32_t nativeError, std::string_view message) const;
  // The same for messages that name an expected word first.
  [[noreturn]] void RaiseExpected(int32_t nativeError, std::string_view expected) const;
  // Raises at the statement's last token with a position-only message.
  [[noreturn]] void RaiseAtEnd(int32_t nativeError, std::string_view message) const;
  bool IsWord(int16_t word) const { return IsReservedWord(token_, word); }
  bool Is(TTokenType type) const { return token_.TokenType == type; }

  // Names of the name set separated by commas, from the token after the
  // current one; the lexer is left on the first token after the list.
  void ParseNameList(std::vector<std::string>& names);
  // GROUP BY items: value expressions that must each be a single field
  // reference (10406 otherwise); items separated by commas.
  void ParseFieldList(TKivFields& fields);

  // Whether the owner has parameters (the processor's list is filled before
  // the statement is parsed).
  bool HasParams() const;
  // A new expression with the owner's settings (parameters, database, session).
  std::unique_ptr<TKivExpression> NewExpression() const;
  // A value expression from the current token on into `expression`; false
  // (lexer unmoved) when no value expression begins there.
  bool ParseValueOrNothing(TKivExpression& expression);
  // Appends the parameter nodes of the expression to the bindings.
  void CollectBindings(TKivExpression& expression);

  TKivLexer* lexer_;  // not owned; valid only while the statement is parsed
  TToken token_;
  TKivSQLProcessor* processor_;  // not owned; another one when a cached command is reused
  int32_t rowsAffected_ = 0;
  bool inMemoryTarget_ = false;
  bool reExecuting_ = false;
  // Parameter nodes of the command's expressions (not owned: the nodes
  // belong to the expressions); absent when the owner has no parameters.
  std::unique_ptr<std::vector<TKivExprNodeConst*>> bindings_;
};

// ---------------------------------------------------------------------------
// TKivSQLCursorCommand: a command that delivers a result set through the
// relational operator tree it owns.
// ---------------------------------------------------------------------------
class TKivSQLCursorCommand : public TKivSQLCommand {
 public:
  TKivSQLCursorCommand(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLCursorCommand() override;

  // Every execution builds its operator tree and gives the tree's parameter
  // nodes the current values of the processor's list.
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;
  // The cursor of the tree's result dataset, and the dataset itself.
  TKivLocalCursor* ResultCursor() const override;
  TKivRowSet* ResultDataSet() const override;
  // Builds a new operator tree for an execution.
  virtual std::unique_ptr<TKivAO> BuildOperatorTree() = 0;

  TKivAO* OperatorTree() const { return tree_.get(); }
  void FreeOperatorTree();
  void ReleaseResult() override { FreeOperatorTree(); }
  bool LiveRequested() const { return liveRequested_; }
  const std::string& IntoDatabaseName() const { return intoDatabaseName_; }
  const std::string& IntoTableName() const { return intoTableName_; }

 protected:
  std::unique_ptr<TKivAO> tree_;
  std::string intoDatabaseName_;
  std::string intoTableName_;
  bool liveRequested_ = false;
};

// ---------------------------------------------------------------------------
// FROM items.
// ---------------------------------------------------------------------------
enum TKivTableReferenceKind : uint8_t {
  trkTable = 0,     // a named table
  trkJoin = 1,      // a join of two references
  trkSubQuery = 2,  // a derived table from a sub-query
};

enum TKivJoinKind : uint8_t {
  jkCross = 0,
  jkInner = 1,
  jkLeft = 2,
  jkRight = 3,
  jkFull = 4,
};

struct TKivTableReference {
  TKivTableReference();
  ~TKivTableReference();
  TKivTableReference(const TKivTableReference&) = delete;
  TKivTableReference& operator=(const TKivTableReference&) = delete;

  TKivTableReferenceKind Kind = trkTable;
  std::string SessionName;
  std::string DatabaseName;
  std::string TableName;
  std::string SubQueryText;
  std::unique_ptr<TKivSQLParams> SubQueryParams;  // a copy of the owner's parameters
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  TKivJoinKind JoinKind = jkCross;
  std::unique_ptr<TKivTableReference> Left;
  std::unique_ptr<TKivTableReference> Right;
  std::vector<std::string> UsingNames;
  std::unique_ptr<TKivExpression> OnCondition;
};

// ---------------------------------------------------------------------------
// TKivSQLSelect: one SELECT. Parsed clause by clause in a fixed order;
// tokens after the last recognised clause are left to the caller (the
// processor refuses them; INSERT ... SELECT and DELETE leave them to it).
// The select list outlives every operator tree of the command (the tree
// links the items' expressions), so the tree is freed first.
// ---------------------------------------------------------------------------
class TKivSQLSelect : public TKivSQLCursorCommand {
 public:
  TKivSQLSelect(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLSelect() override;

  void Parse() override;
  std::unique_ptr<TKivAO> BuildOperatorTree() override;
  bool Reusable(std::vector<int32_t>& rebindable) const override;
  void RebindLiterals(const std::vector<TToken>& tokens) override;

  // --- the parsed statement ---
  std::vector<TKivSelectListItem>& SelectList() { return selectList_; }
  bool SelectAll() const { return selectAll_; }
  bool Distinct() const { return distinct_; }
  int64_t TopFirst() const { return topFirst_; }
  int64_t TopCount() const { return topCount_; }
  const std::vector<std::unique_ptr<TKivTableReference>>& TableReferences() const {
    return tables_;
  }
  // The WHERE condition as parsed (none without WHERE); emptied by a tree
  // build, which hands its parts to the operators.
  TKivExpression* Where() const { return where_.get(); }
  bool HasGroupBy() const {
    return (groupBy_ != nullptr && groupBy_->Count() > 0) || !groupByKeys_.empty();
  }
  TKivExpression* Having() const { return having_.get(); }
  const std::vector<TKivSortSpecification>& SortSpecifications() const { return sort_; }
  const std::string& OrderByIndexName() const { return orderIndexName_; }
  bool MemoryInto() const { return inMemoryTarget_; }
  // Set while the SELECT is (part of) a sub-query: the outer references it
  // may read (not owned; see sql/KivSQLSubQuery.h).
  void SetOuterScope(TKivSubQueryScope* scope) { outerScope_ = scope; }
  TKivSubQueryScope* OuterScope() const { return outerScope_; }

 private:
  friend class TKivSQLUnion;
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  // A SELECT of values alone needs no FROM (it reads one row of nothing):
  // allowed when the select list names no field and the statement goes on
  // with a clause or ends (KivSQLSelectFrom.cpp).
  bool FromMayBeOmitted() const;
  std::unique_ptr<TKivTableReference> ParseTableReference(int32_t nameError);
  std::unique_ptr<TKivTableReference> ParseTablePrimary(int32_t nameError);
  void ParseOrderBy();
  // GROUP BY columns of the source, or select-list positions naming one
  // (KivSQLGroupBy.cpp).
  void ParseGroupBy();
  // The current integer token as a TOP number: text that is no integer fails
  // with notIntegerError, a number outside 0 .. INT64_MAX with rangeError.
  int64_t ParseTopNumber(int32_t notIntegerError, int32_t rangeError,
                         std::string_view clause = "TOP") const;
  // `LIMIT n` followed by a number: the clause, not an alias named LIMIT.
  bool AtLimit() const;
  void ParseLimit();
  // A condition from the current token, its tokens kept for later builds
  // when the owner has parameters.
  std::unique_ptr<TKivExpression> ParseKeptCondition(std::vector<TToken>& kept);
  // The condition parsed again from kept tokens (a tree build after the
  // first consumed the parsed one).
  std::unique_ptr<TKivExpression> ReparseCondition(const std::vector<TToken>& kept) const;
  // A copy of a parsed condition (none for none) with the owner's settings.
  std::unique_ptr<TKivExpression> CopyOfCondition(const TKivExpression* condition) const;
  // Unqualified names of aliases of plain field items become those fields,
  // unless a source has a column of that name.
  void ResolveAliases(TKivExpression& condition,
                      const std::vector<std::unique_ptr<TKivAO>>& sources);
  std::unique_ptr<TKivAO> BuildReference(TKivTableReference& reference);
  // A join of two references (KivSQLSelectFrom.cpp).
  std::unique_ptr<TKivAO> BuildJoin(TKivTableReference& reference);
  std::unique_ptr<TKivAO> BuildSource(TKivExpression* where);
  // The FROM list (inner joins written with JOIN ... ON taken apart) as one
  // planned join, or none where the planner does not apply (KivSQLJoinPlan.cpp).
  std::unique_ptr<TKivAO> BuildPlannedSource(TKivExpression* where);

  std::vector<TKivSelectListItem> selectList_;
  bool selectAll_ = false;
  bool distinct_ = false;
  int64_t topFirst_ = -1;
  int64_t topCount_ = -1;
  // LIMIT n [OFFSET m]: -1 when absent. After the last SELECT of a set
  // operation it limits the combined rows.
  int64_t limitCount_ = -1;
  int64_t limitOffset_ = -1;
  bool deleteRewrite_ = false;  // the selection of a DELETE (KivSQLDelete.cpp)
  std::vector<std::unique_ptr<TKivTableReference>> tables_;
  std::unique_ptr<TKivExpression> where_;
  // Dropped once copies are kept of conditions without a parameter.
  std::vector<TToken> whereTokens_;
  std::unique_ptr<TKivFields> groupBy_;
  // GROUP BY items that are no column of the source: expressions written
  // there (owned here) and computed select items named by position (owned
  // by the select list), in the order written.
  std::vector<std::unique_ptr<TKivExpression>> groupByExpressions_;
  std::vector<TKivExpression*> groupByKeys_;  // not owned
  std::unique_ptr<TKivExpression> having_;
  std::vector<TToken> havingTokens_;
  std::vector<TKivSortSpecification> sort_;
  std::string orderIndexName_;
  uint32_t intoLine_ = 0, intoColumn_ = 0;  // where INTO was written
  int32_t builds_ = 0;                      // operator trees built so far
  // A SELECT of a sub-query is built again at every run of the sub-query:
  // it copies the conditions as first parsed instead of parsing their
  // tokens again, which would cost the length of every sub-query nested in
  // them at every run. The copies hold while the parameters keep the types
  // they were parsed with (the parse reads a parameter's type).
  bool conditionsKept_ = false;
  bool keptReadParams_ = false;  // the conditions name a parameter
  uint32_t keptParamTypes_ = 0;  // ParamTypesChecksum at the parse
  std::unique_ptr<TKivExpression> keptWhere_;
  std::unique_ptr<TKivExpression> keptHaving_;
  TKivSubQueryScope* outerScope_ = nullptr;  // not owned
};

// ---------------------------------------------------------------------------
// TKivSQLUnion: a query expression: SELECTs joined by UNION, EXCEPT, MINUS
// or INTERSECT (INTERSECT binds tighter). The command the dispatcher makes
// for every statement that begins with SELECT or '('.
// ---------------------------------------------------------------------------
enum TKivQueryExprKind : uint8_t {
  qekSelect = 0,
  qekUnion = 1,
  qekExcept = 2,  // EXCEPT and MINUS
  qekIntersect = 3,
};

struct TKivQueryExprNode {
  TKivQueryExprNode();
  ~TKivQueryExprNode();
  TKivQueryExprNode(const TKivQueryExprNode&) = delete;
  TKivQueryExprNode& operator=(const TKivQueryExprNode&) = delete;

  TKivQueryExprKind Kind = qekSelect;
  std::unique_ptr<TKivQueryExprNode> Left;
  std::unique_ptr<TKivQueryExprNode> Right;
  std::unique_ptr<std::vector<std::string>> CorrespondingBy;
  bool Corresponding = false;
  bool All = false;
  std::unique_ptr<TKivSQLSelect> Select;  // qekSelect only
};

class TKivSQLUnion : public TKivSQLCursorCommand {
 public:
  TKivSQLUnion(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLUnion() override;

  void Parse() override;
  std::unique_ptr<TKivAO> BuildOperatorTree() override;
  TKivQueryExprNode* Root() const { return root_.get(); }
  bool Reusable(std::vector<int32_t>& rebindable) const override;
  void RebindLiterals(const std::vector<TToken>& tokens) override;
  void Rehome(TKivSQLProcessor& processor) override;

 private:
  std::unique_ptr<TKivQueryExprNode> ParseExpression();
  std::unique_ptr<TKivQueryExprNode> ParseTerm();
  std::unique_ptr<TKivQueryExprNode> ParsePrimary();
  void ParseSetModifiers(TKivQueryExprNode& combined);
  // Raises when a SELECT other than `first` below `node` has an INTO.
  void RefuseLaterInto(const TKivQueryExprNode& node, const TKivQueryExprNode& first) const;
  std::unique_ptr<TKivAO> BuildNode(TKivQueryExprNode& node);
  // A tree of set operators: the ORDER BY written after the last SELECT
  // orders the combined rows (KivSQLSetOperations.cpp).
  std::unique_ptr<TKivAO> BuildCombined();

  std::unique_ptr<TKivQueryExprNode> root_;
  int32_t bracketDepth_ = 0;  // query expressions in brackets open in the parse
};

// ---------------------------------------------------------------------------
// TKivSQLInsert: INSERT INTO t [(columns)] VALUES (...) | SELECT ...
// Holds no open table between executions: a private table component lives
// only during Execute.
// ---------------------------------------------------------------------------
class TKivSQLInsert : public TKivSQLCommand {
 public:
  TKivSQLInsert(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLInsert() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

  const std::string& TableName() const { return tableName_; }
  const std::string& Password() const { return password_; }
  const std::vector<std::string>& ColumnNames() const { return columnNames_; }
  // Values of one row (every row of VALUES has as many).
  int32_t ValueCount() const { return static_cast<int32_t>(rowWidth_); }
  int32_t RowCount() const {
    return rowWidth_ == 0 ? 0 : static_cast<int32_t>(values_.size() / rowWidth_);
  }
  TKivSQLSelect* SourceSelect() const { return select_.get(); }
  bool Reusable(std::vector<int32_t>& rebindable) const override;
  void RebindLiterals(const std::vector<TToken>& tokens) override;

 private:
  void ParseValues();
  void ParseValueRow();
  void InsertValues(TKivRowSet& table);
  void InsertRow(TKivRowSet& table, size_t first);
  void InsertFromSelect(TKivRowSet& table);

  std::string tableName_;
  std::string password_;
  std::vector<std::string> columnNames_;
  // Every row's values, row after row; each row holds rowWidth_ of them.
  std::vector<std::unique_ptr<TKivExpression>> values_;
  size_t rowWidth_ = 0;
  // Values written as a literal (or a minus and a literal): which value,
  // and the literal token's ordinal. Their constants take another text's
  // literals when the command is reused.
  struct TLiteralValue {
    size_t Value = 0;
    int32_t Ordinal = -1;
  };
  std::vector<TLiteralValue> literalValues_;
  std::unique_ptr<TKivSQLSelect> select_;
};

// ---------------------------------------------------------------------------
// TKivSQLDelete: DELETE FROM t [WHERE c], run as the live SELECT
// ‘select * from t where c’ whose result is the table itself.
// ---------------------------------------------------------------------------
class TKivSQLDelete : public TKivSQLCommand {
 public:
  TKivSQLDelete(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLDelete() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;
  TKivSQLSelect* Select() const { return select_.get(); }
  bool Reusable(std::vector<int32_t>& rebindable) const override;
  void RebindLiterals(const std::vector<TToken>& tokens) override;
  void Rehome(TKivSQLProcessor& processor) override;

 private:
  // Deletes row by row, reporting each row to the database's events.

  std::unique_ptr<TKivSQLSelect> select_;
};
