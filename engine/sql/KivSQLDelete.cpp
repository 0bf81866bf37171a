// DELETE: the statement rewritten into ‘select * ...’ over a live result,
// whose rows (the table's own, filtered by the condition) are then deleted
// all at once, or one by one while the database reports deletions.
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "dataset/KivQuery.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"
#include "storage/KivLocalEngine.h"

namespace {

constexpr int32_t kErrRewrittenEnd = 30224;
constexpr int32_t kErrNoRows = 11306;
constexpr int32_t kErrLockTable = 10679;
constexpr int32_t kErrUnlockTable = 10680;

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
  select_ = TKivSQLCommand::Create<TKivSQLSelect>(*lexer_, processor_);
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

  TKivDataSet* rows = select_->ResultDataSet();
  if (rows == nullptr) KivRaise(kErrNoRows, KivMsg::kNilPointer);
  TKivDatabase* database = rows->Database();
  if (database != nullptr && (database->BeforeDeleteRecord || database->AfterDeleteRecord)) {
    DeleteRowByRow(*rows);
    return;
  }
  rowsAffected_ = rows->RecordCount();
  rows->DeleteAllRecords();
}

void TKivSQLDelete::DeleteRowByRow(TKivDataSet& rows) {
  TKivLocalCursor* cursor = rows.Cursor();
  if (cursor == nullptr) KivRaise(kErrNoRows, KivMsg::kNilPointer);
  TKivDatabase& database = *rows.Database();
  TKivDataSet& sender = Owner();
  rowsAffected_ = 0;
  cursor->LockTable(tlmIntentReadWrite, kErrLockTable);
  try {
    rows.First();
    while (!rows.Eof()) {
      if (database.BeforeDeleteRecord) database.BeforeDeleteRecord(sender);
      rows.Delete();
      ++rowsAffected_;
      if (database.AfterDeleteRecord) database.AfterDeleteRecord(sender);
    }
  } catch (...) {
    try {
      cursor->UnlockTable(tlmIntentReadWrite, kErrUnlockTable);
    } catch (const std::exception&) {
      // The deletion's own failure is the one to report.
    }
    throw;
  }
  cursor->UnlockTable(tlmIntentReadWrite, kErrUnlockTable);
}
