// START TRANSACTION, COMMIT and ROLLBACK: the transaction lives on the
// engine session of the owner's database (shared by every statement that
// names that database in that session), not on the command.
#pragma once

#include <cstdint>

#include "sql/KivSQLProcessor.h"

enum TKivTransactionStep : uint8_t {
  tsStart = 0,     // START TRANSACTION
  tsCommit = 1,    // COMMIT [WORK | TRANSACTION]
  tsRollback = 2,  // ROLLBACK [WORK | TRANSACTION]
};

class TKivSQLTransaction : public TKivSQLCommand {
 public:
  TKivSQLTransaction(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLTransaction() override;

  void Parse() override;
  // Errors of the session: 10814 a transaction is open already, 10816 and
  // 10818 none is open, 10831 the database keeps none, 31201 another
  // session holds one.
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;
  TKivTransactionStep Step() const { return step_; }

 private:
  TKivTransactionStep step_ = tsStart;
};
