// EXPLAIN: the operator tree of a query, described (see KivSQLExplain.h).
#include "sql/KivSQLExplain.h"

#include <utility>

#include "eval/KivJoinPlan.h"
#include "platform/KivText.h"
#include "sql/KivSQLOwner.h"

bool KivIsExplain(const TToken& first) {
  return first.TokenType == tktString && KivPlatform::AnsiSameText(first.Text, "EXPLAIN");
}

TKivSQLExplain::TKivSQLExplain(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCursorCommand(lexer, processor) {}

TKivSQLExplain::~TKivSQLExplain() {
  FreeOperatorTree();
}

void TKivSQLExplain::Parse() {
  // The query parses itself from the token after EXPLAIN; what it cannot
  // start with fails as a query would (SELECT expected).
  NextToken();
  query_ = TKivSQLCommand::Create<TKivSQLUnion>(*lexer_, *processor_);
  ReadCurrentToken();
}

std::unique_ptr<TKivAO> TKivSQLExplain::BuildOperatorTree() {
  std::unique_ptr<TKivAO> query = query_->BuildOperatorTree();
  std::vector<TKivPlanStep> steps = KivDescribePlan(*query);
  query.reset();
  return std::make_unique<TKivAOPlanRows>(std::move(steps), Owner().SessionName());
}
