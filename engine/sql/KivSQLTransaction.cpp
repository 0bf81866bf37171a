// START TRANSACTION, COMMIT and ROLLBACK.
#include "sql/KivSQLTransaction.h"

#include <memory>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRowSet.h"
#include "sql/KivSQLOwner.h"
#include "storage/KivLocalEngine.h"

namespace {
// Error number used both when input ends right after START and when a word other than TRANSACTION
// follows it.
constexpr int32_t kErrTransactionWord = 31210;
}  // namespace

TKivSQLTransaction::TKivSQLTransaction(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLTransaction::~TKivSQLTransaction() = default;

void TKivSQLTransaction::Parse() {
  ReadCurrentToken();
  if (IsWord(rwStart)) {
    step_ = tsStart;
    ExpectNextToken(kNoTokens, kErrTransactionWord, "");
    if (!IsWord(rwTransaction)) RaiseExpected(kErrTransactionWord, "TRANSACTION");
    NextToken();
    return;
  }
  // Any statement not opening with START or COMMIT is taken as ROLLBACK.
  step_ = IsWord(rwCommit) ? tsCommit : tsRollback;
  // The optional WORK or TRANSACTION is consumed only when some token follows.
  if (NextToken() && (IsWord(rwWork) || IsWord(rwTransaction))) NextToken();
}

void TKivSQLTransaction::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                                 bool /*requestLive*/) {
  rowsAffected_ = 0;
  // The row set only reaches the engine session named by the owner's database and session, where
  // the transaction step runs; no rows are counted as affected.
  std::unique_ptr<TKivRowSet> rows = KivNewTableRowSet();
  rows->SetDatabaseName(Owner().DatabaseName());
  rows->SetSessionName(Owner().SessionName());
  rows->UseEngineSession([this](TKivLocalSession& session) {
    switch (step_) {
      case tsStart:
        session.StartTransaction();
        break;
      case tsCommit:
        session.Commit(true);
        break;
      case tsRollback:
        session.Rollback();
        break;
    }
  });
}
