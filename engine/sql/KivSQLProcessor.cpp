// The SQL processor: running a text statement by statement, dispatch by the
// first token, prepared commands for texts with parameters; and the command
// bases with the token walking every parser shares.
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLProcessor.h"

#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "eval/KivRowSet.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLExplain.h"
#include "sql/KivSQLSchema.h"
#include "sql/KivSQLStatementCache.h"
#include "sql/KivSQLTransaction.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"

namespace {

constexpr int32_t kErrBlankCommand = 30146;
constexpr int32_t kErrCreateObjectType = 30147;
constexpr int32_t kErrCreateEnd = 30148;
constexpr int32_t kErrDropObjectType = 30149;
constexpr int32_t kErrDropEnd = 30150;
constexpr int32_t kErrAlterObjectType = 30151;
constexpr int32_t kErrAlterEnd = 30152;
constexpr int32_t kErrOtherReservedWord = 30153;
constexpr int32_t kErrOtherToken = 30154;
constexpr int32_t kErrUnexpectedEnd = 30161;
constexpr int32_t kErrRenameEnd = 30353;
// Name and field lists (CORRESPONDING BY, USING, GROUP BY).
constexpr int32_t kErrNameListName = 10406;
constexpr int32_t kErrNameListSeparator = 10407;
constexpr int32_t kErrFieldListItem = 10408;
// What the expression parser raises when no value expression begins at the
// current token.
constexpr int32_t kErrNoValueExpression = 30911;


}  // namespace

// --- processor --------------------------------------------------------------------------------

TKivSQLProcessor::TKivSQLProcessor(TKivSQLOwner& owner)
    : owner_(owner), params_(std::make_unique<TKivSQLParams>()) {}

TKivSQLProcessor::~TKivSQLProcessor() = default;

void TKivSQLProcessor::SetSQL(std::string_view text) {
  sql_ = std::string(text);
  mustParse_ = true;
}

TKivLocalSQLProcessor::TKivLocalSQLProcessor(TKivSQLOwner& owner) : TKivSQLProcessor(owner) {}

TKivLocalSQLProcessor::~TKivLocalSQLProcessor() {
  // Commands (and the result cursor with them) go before the parameters
  // their bindings were filled from.
  current_ = nullptr;
  try {
    ReleaseCurrent();
  } catch (const std::exception&) {
    // Keeping it was an optimisation; the command goes instead.
  }
  ownedCurrent_.reset();
  preparedCommands_.reset();
}

void TKivLocalSQLProcessor::ReleaseCurrent() {
  std::unique_ptr<TKivSQLCommand> command = std::move(ownedCurrent_);
  if (command == nullptr || cache_ == nullptr || pending_.Key.empty()) return;
  cache_->Keep(std::move(pending_), std::move(command));
  pending_.Key.clear();
}

int32_t TKivLocalSQLProcessor::PreparedCommandCount() const {
  return preparedCommands_ ? static_cast<int32_t>(preparedCommands_->size()) : 0;
}

TKivLocalCursor* TKivLocalSQLProcessor::Execute() {
  paramsChanged_ = false;
  rowsAffected_ = 0;
  // Only a complete run of a text with parameters leaves commands to run
  // again; anything else parses afresh.
  if (mustParse_ || preparedCommands_ == nullptr) return ParseAndRun();
  // The commands copied the values when they bound them, so every run
  // hands the new values over, whether or not their types changed (no
  // checksum of the types is needed to decide it).
  ApplyParams();
  return RunAgain();
}

void TKivLocalSQLProcessor::ApplyParams() {
  if (preparedCommands_ == nullptr) return;
  for (const auto& command : *preparedCommands_) command->ApplyParams(*params_);
  paramsChanged_ = true;
}

TKivLocalCursor* TKivLocalSQLProcessor::TakeOutcome(TKivSQLCommand& command) {
  rowsAffected_ += command.RowsAffected();
  return command.ResultCursor();
}

void TKivLocalSQLProcessor::CleanUpAfterFailure() {
  current_ = nullptr;
  // A command that failed is not kept: it may be half way through a run.
  pending_.Key.clear();
  ownedCurrent_.reset();
  preparedCommands_.reset();
  mustParse_ = true;
}

TKivLocalCursor* TKivLocalSQLProcessor::ParseAndRun() {
  const bool withParams = params_->Count() > 0;
  current_ = nullptr;
  ReleaseCurrent();
  preparedCommands_.reset();
  if (withParams)
    preparedCommands_ = std::make_unique<std::vector<std::unique_ptr<TKivSQLCommand>>>();
  TKivLocalCursor* result = nullptr;
  try {
    TKivLexer lexer(sql_, params_.get());
    while (lexer.NextStatement()) {
      // Only the last statement's result survives: without parameters the
      // previous command goes (with its result) before the next one begins.
      result = nullptr;
      if (!withParams) {
        current_ = nullptr;
        ReleaseCurrent();
      }
      std::unique_ptr<TKivSQLCommand> command;
      bool reused = false;
      if (!withParams && cache_ != nullptr) {
        command = FindInCache(lexer.Tokens());
        reused = command != nullptr;
      }
      if (!reused) {
        command = Dispatch(lexer);
        RefuseTokensAfterStatement(lexer);
        if (!pending_.Key.empty() &&
            !TKivSQLStatementCache::Prepare(pending_, lexer.Tokens(), *command))
          pending_.Key.clear();
      }
      current_ = command.get();
      if (withParams)
        preparedCommands_->push_back(std::move(command));
      else
        ownedCurrent_ = std::move(command);
      if (reused)
        current_->ExecuteAgain(RequestLive, ResultReadOnly);
      else
        current_->Execute(true, ResultReadOnly, RequestLive);
      result = TakeOutcome(*current_);
    }
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
  mustParse_ = false;
  if (withParams) current_ = nullptr;
  return result;
}

std::unique_ptr<TKivSQLCommand> TKivLocalSQLProcessor::FindInCache(std::vector<TToken>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) tokens[i].Ordinal = static_cast<int32_t>(i);
  // Read before the parse, so a definition changed during it shows as a
  // new generation when the command is kept.
  pending_.Generation = KivDefinitionGeneration();
  pending_.Key = TKivSQLStatementCache::KeyOf(tokens, owner_);
  std::unique_ptr<TKivSQLCommand> command = cache_->Take(pending_.Key, tokens, pending_);
  if (command == nullptr) return nullptr;
  command->Rehome(*this);
  try {
    command->RebindLiterals(tokens);
  } catch (...) {
    pending_.Key.clear();
    throw;
  }
  return command;
}

TKivLocalCursor* TKivLocalSQLProcessor::RunAgain() {
  TKivLocalCursor* result = nullptr;
  try {
    for (const auto& command : *preparedCommands_) {
      current_ = command.get();
      command->ExecuteAgain(RequestLive, ResultReadOnly);
      result = TakeOutcome(*command);
    }
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
  return result;
}

void TKivLocalSQLProcessor::RefuseTokensAfterStatement(const TKivLexer& lexer) {
  TToken rest;
  if (!lexer.GetCurrentToken(rest)) return;
  KivRaiseFmt(kKivErrTokensAfterStatement, KivMsg::kTokensAfterStatement,
              {rest.Text, rest.Line, rest.Column});
}

std::unique_ptr<TKivSQLCommand> TKivLocalSQLProcessor::Dispatch(TKivLexer& lexer) {
  TToken first;
  if (!lexer.GetCurrentToken(first)) KivRaise(kErrBlankCommand, KivMsg::kBlankSqlCommand);
  if (first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSelect))
    return TKivSQLCommand::Create<TKivSQLUnion>(lexer, *this);
  if (KivIsExplain(first)) return TKivSQLCommand::Create<TKivSQLExplain>(lexer, *this);
  if (first.TokenType != tktReservedWord)
    KivRaiseFmt(kErrOtherToken, KivMsg::kSqlTokenExpected, {first.Text, first.Line, first.Column});

  // The second word of CREATE, DROP, ALTER and RENAME; on a missing one the
  // position stays the first word's.
  auto second = [&](int32_t endError) {
    TToken token = first;
    if (!lexer.PeekNextToken(token))
      KivRaiseFmt(endError, KivMsg::kUnexpectedEndOfCommand, {token.Line, token.Column});
    return token;
  };
  auto wrongObjectType = [](int32_t nativeError, const TToken& token) {
    KivRaiseFmt(nativeError, KivMsg::kObjectTypeKeywordExpected,
                {token.Text, token.Line, token.Column});
  };

  switch (first.ReservedWord) {
    case rwInsert:
      return TKivSQLCommand::Create<TKivSQLInsert>(lexer, *this);
    case rwDelete:
      return TKivSQLCommand::Create<TKivSQLDelete>(lexer, *this);
    case rwUpdate:
      return TKivSQLCommand::Create<TKivSQLUpdate>(lexer, *this);
    case rwCreate: {
      const TToken word = second(kErrCreateEnd);
      if (IsReservedWord(word, rwTable))
        return TKivSQLCommand::Create<TKivSQLCreateTable>(lexer, *this);
      if (IsReservedWord(word, rwUnique) || IsReservedWord(word, rwIndex))
        return TKivSQLCommand::Create<TKivSQLCreateIndex>(lexer, *this);
      wrongObjectType(kErrCreateObjectType, word);
      break;
    }
    case rwDrop: {
      const TToken word = second(kErrDropEnd);
      if (IsReservedWord(word, rwTable))
        return TKivSQLCommand::Create<TKivSQLDropTable>(lexer, *this);
      if (IsReservedWord(word, rwIndex))
        return TKivSQLCommand::Create<TKivSQLDropIndex>(lexer, *this);
      wrongObjectType(kErrDropObjectType, word);
      break;
    }
    case rwAlter: {
      const TToken word = second(kErrAlterEnd);
      if (IsReservedWord(word, rwTable))
        return TKivSQLCommand::Create<TKivSQLAlterTable>(lexer, *this);
      wrongObjectType(kErrAlterObjectType, word);
      break;
    }
    case rwRename:
      second(kErrRenameEnd);
      return TKivSQLCommand::Create<TKivSQLRenameTable>(lexer, *this);
    case rwStart:
    case rwCommit:
    case rwRollback:
      return TKivSQLCommand::Create<TKivSQLTransaction>(lexer, *this);
    default:
      break;
  }
  KivRaiseFmt(kErrOtherReservedWord, KivMsg::kSqlTokenExpected,
              {first.Text, first.Line, first.Column});
}

// --- command base ------------------------------------------------------------------------

TKivSQLCommand::TKivSQLCommand(TKivLexer& lexer, TKivSQLProcessor& processor)
    : lexer_(&lexer), processor_(&processor) {
  lexer.GetCurrentToken(token_);
  if (HasParams()) bindings_ = std::make_unique<std::vector<TKivExprNodeConst*>>();
}

TKivSQLCommand::~TKivSQLCommand() = default;

TKivSQLOwner& TKivSQLCommand::Owner() const {
  return processor_->Owner();
}

void TKivSQLCommand::ExecuteAgain(bool requestLive, bool& resultReadOnly) {
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{reExecuting_};
  reExecuting_ = true;
  Execute(true, resultReadOnly, requestLive);
}

void TKivSQLCommand::ApplyParams(const TKivSQLParams& params) {
  if (bindings_ == nullptr) return;
  for (TKivExprNodeConst* node : *bindings_) {
    const int index = params.FindParamIndexByNameHash(node->ParamNameHash);
    if (index >= 0) node->MutableValue().Assign(params.Items(index), true);
  }
}

void TKivSQLCommand::ReadCurrentToken() {
  lexer_->GetCurrentToken(token_);
}

bool TKivSQLCommand::NextToken() {
  return lexer_->GetNextToken(token_);
}

bool TKivSQLCommand::ExpectNextToken(TKivTokenSet set, int32_t nativeError,
                                     std::string_view message) {
  if (!NextToken()) {
    if (nativeError == -1) return false;
    RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
  }
  if (set == kNoTokens || nativeError == -1 || InTokenSet(set, token_.TokenType)) return true;
  RaiseAtToken(nativeError, message);
}

void TKivSQLCommand::RaiseAtToken(int32_t nativeError, std::string_view message) const {
  KivRaiseFmt(nativeError, message, {token_.Text, token_.Line, token_.Column});
}

void TKivSQLCommand::RaiseExpected(int32_t nativeError, std::string_view expected) const {
  KivRaiseFmt(nativeError, KivMsg::kTokenExpected,
              {expected, token_.Text, token_.Line, token_.Column});
}

void TKivSQLCommand::RaiseAtEnd(int32_t nativeError, std::string_view message) const {
  TToken last = token_;
  if (lexer_ != nullptr) lexer_->GetLastToken(last);
  KivRaiseFmt(nativeError, message, {last.Line, last.Column});
}

void TKivSQLCommand::ParseNameList(std::vector<std::string>& names) {
  for (;;) {
    ExpectNextToken(kNameTokens, kErrNameListName, KivMsg::kFieldNameExpected);
    names.push_back(token_.Text);
    ExpectNextToken(kListContinuationTokens, kErrNameListSeparator,
                    KivMsg::kCloseParenOrCommaExpected);
    if (Is(tktRightParenthesis)) break;
  }
  NextToken();
}

void TKivSQLCommand::ParseFieldList(TKivFields& fields) {
  for (;;) {
    if (!NextToken()) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
    std::unique_ptr<TKivExpression> item = NewExpression();
    KivParseValue(*item, *lexer_);
    TKivExprNode* root = item->Root();
    if (root == nullptr || root->Kind() != TKivExprNodeKind::Field)
      RaiseAtToken(kErrFieldListItem, KivMsg::kFieldNameExpected);
    const auto* field = static_cast<const TKivExprNodeField*>(root);
    fields.AddField(field->TableName(), field->FieldName());
    ReadCurrentToken();
    if (!Is(tktComma)) break;
  }
}

std::unique_ptr<TKivRowSet> KivStatementTableRows(const TKivSQLOwner& owner, std::string_view name,
                                                  bool inMemory) {
  std::unique_ptr<TKivRowSet> table = KivNewTableRowSet();
  table->SetDatabaseName(owner.DatabaseName());
  table->SetSessionName(owner.SessionName());
  table->SetTableName(name);
  if (inMemory || owner.InMemory()) table->SetInMemory(true);
  return table;
}

bool TKivSQLCommand::HasParams() const {
  return processor_->Params().Count() > 0;
}

std::unique_ptr<TKivExpression> TKivSQLCommand::NewExpression() const {
  auto expression = std::make_unique<TKivExpression>();
  if (HasParams()) expression->Params().AssignParams(processor_->Params());
  const TKivSQLOwner& owner = Owner();
  expression->InMemory = owner.InMemory();
  expression->DatabaseName = owner.DatabaseName();
  expression->SessionName = owner.SessionName();
  return expression;
}

bool TKivSQLCommand::ParseValueOrNothing(TKivExpression& expression) {
  const int start = lexer_->TokenIndex();
  try {
    KivParseValue(expression, *lexer_);
  } catch (const EKivException& e) {
    // The expression parser reports a value that does not even begin as
    // "expression expected" at the token it started from; the commands
    // answer that case with their own code and message.
    if (e.NativeError() != kErrNoValueExpression || lexer_->TokenIndex() != start) throw;
    lexer_->SetTokenIndex(start);
    return false;
  }
  return !expression.IsEmpty();
}

void TKivSQLCommand::CollectBindings(TKivExpression& expression) {
  if (bindings_ != nullptr) expression.CollectParams(*bindings_);
}

// --- cursor command -------------------------------------------------------------------------

TKivSQLCursorCommand::TKivSQLCursorCommand(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor), liveRequested_(processor.Owner().RequestLive()) {}

TKivSQLCursorCommand::~TKivSQLCursorCommand() {
  FreeOperatorTree();
}

void TKivSQLCursorCommand::FreeOperatorTree() {
  tree_.reset();
}

void TKivSQLCursorCommand::Execute(bool wantResult, bool& resultReadOnly, bool requestLive) {
  rowsAffected_ = 0;
  liveRequested_ = requestLive;
  // The operators cannot run a second time, so a re-execution builds its
  // tree anew as the first execution did (the conditions are parsed again
  // from their kept tokens, with the current parameter values).
  FreeOperatorTree();
  tree_ = BuildOperatorTree();
  if (HasParams()) {
    // The tree's parameter nodes take the run's values. They are bound only
    // for this run: opening may free them (a table operator drops its
    // source, and the filter with it, once the rows are materialised).
    std::vector<TKivExprNodeConst*> treeBindings;
    tree_->CollectParams(treeBindings);
    for (TKivExprNodeConst* node : treeBindings) {
      const int index = processor_->Params().FindParamIndexByNameHash(node->ParamNameHash);
      if (index >= 0) node->MutableValue().Assign(processor_->Params().Items(index), true);
    }
  }
  try {
    tree_->LockSources();
  } catch (...) {
    FreeOperatorTree();
    throw;
  }
  try {
    if (!intoTableName_.empty()) {
      std::string database = intoDatabaseName_;
      if (!inMemoryTarget_ && database.empty()) database = Owner().DatabaseName();
      tree_->SetIntoTable(database, intoTableName_, inMemoryTarget_ || Owner().InMemory());
    }
    tree_->Open(true);
    // SELECT ... INTO still delivers its result (the rows it wrote, which a
    // query component opening a SELECT expects), and counts them as affected.
    if (!intoTableName_.empty()) rowsAffected_ = static_cast<int32_t>(tree_->IntoRowCount());
    if (wantResult) {
      TKivLocalCursor* cursor = tree_->ResultCursor();
      bool readOnly = true;
      if (liveRequested_ && cursor != nullptr) readOnly = cursor->ReadOnly;
      if (cursor != nullptr) cursor->ReadOnly = readOnly;
      resultReadOnly = readOnly;
    }
  } catch (...) {
    try {
      tree_->UnlockSources();
    } catch (const std::exception&) {
      // The run's own failure is the one to report.
    }
    throw;
  }
  tree_->UnlockSources();
}

TKivLocalCursor* TKivSQLCursorCommand::ResultCursor() const {
  return tree_ ? tree_->ResultCursor() : nullptr;
}

TKivRowSet* TKivSQLCursorCommand::ResultDataSet() const {
  return tree_ ? tree_->Result() : nullptr;
}
