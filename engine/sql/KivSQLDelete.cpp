// DELETE: the statement rewritten into ‘select * ...’ over a live result,
// whose rows (the table's own, filtered by the condition) are then deleted
// by the owner (at once, or one by one while its database reports
// deletions).
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLProcessor.h"
#include "sql/KivSQLStatementUndo.h"
#include "storage/KivLocalEngine.h"

namespace {

constexpr int32_t kErrRewrittenEnd = 30224;
constexpr int32_t kErrNoRows = 11306;

}  // namespace

TKivSQLDelete::TKivSQLDelete(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLDelete::~TKivSQLDelete() = default;

void TKivSQLDelete::Parse() {
  // ‘delete from t where c’ reads as ‘select * from t where c’: a SELECT
  // slot goes in front, and the DELETE token becomes the "*" (a token
  // without type, so that no parser takes it for anything but the list).
  std::vector<TToken>& tokens = lexer_->Tokens();
  const int at = lexer_->TokenIndex();
  TToken select;
  select.TokenType = tktReservedWord;
  select.ReservedWord = rwSelect;
  select.Text = "select";
  select.Line = token_.Line;
  select.Column = token_.Column;
  tokens.insert(tokens.begin() + at, std::move(select));
  TToken& star = tokens[static_cast<size_t>(at) + 1];
  star.TokenType = tktNone;
  star.ReservedWord = kNoReservedWord;
  star.Text = "*";
  star.ParamValue = nullptr;
  if (!lexer_->SetTokenIndex(at, token_))
    RaiseAtEnd(kErrRewrittenEnd, KivMsg::kUnexpectedEndOfCommand);
  select_ = TKivSQLCommand::Create<TKivSQLSelect>(*lexer_, *processor_);
}

void TKivSQLDelete::Execute(bool wantResult, bool& /*resultReadOnly*/, bool /*requestLive*/) {
  rowsAffected_ = 0;
  select_->SetReExecuting(reExecuting_);
  // The selection and its live result last only for this execution (every
  // execution builds its own tree).
  struct TFreeTree {
    TKivSQLSelect& select;
    ~TFreeTree() { select.FreeOperatorTree(); }
  } freeTree{*select_};
  bool readOnly = true;
  select_->Execute(wantResult, readOnly, true);

  TKivRowSet* rows = select_->ResultDataSet();
  if (rows == nullptr) KivRaise(kErrNoRows, KivMsg::kNilPointer);
  // The live result deletes through the cursor on the table itself.
  TKivStatementUndoScope undo(rows->Cursor());
  Owner().DeleteRows(*rows, rowsAffected_);
  undo.Keep();
}
