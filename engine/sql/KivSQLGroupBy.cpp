// GROUP BY: the grouping items. An item is a column of the source
// (qualified or not), an expression over the source's columns, or the
// position of a select-list item, counted from 1, which then stands for
// the column or the expression of that item.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "platform/KivLocale.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLProcessor.h"

namespace {

constexpr int32_t kErrUnexpectedEnd = 30161;
constexpr int32_t kErrGroupByItem = 10408;
constexpr int32_t kErrGroupByAggregate = 31246;
constexpr int32_t kErrGroupByPosition = 31247;
constexpr int32_t kErrGroupByComputed = 31248;
constexpr int32_t kErrGroupByStar = 31249;

}  // namespace

void TKivSQLSelect::ParseGroupBy() {
  groupBy_ = std::make_unique<TKivFields>();
  for (;;) {
    if (!NextToken()) RaiseAtEnd(kErrUnexpectedEnd, KivMsg::kUnexpectedEndOfCommand);
    const TToken first = token_;
    const int start = lexer_->TokenIndex();
    std::unique_ptr<TKivExpression> item = NewExpression();
    KivParseValue(*item, *lexer_);
    const bool oneToken = lexer_->TokenIndex() == start + 1;
    TKivExprNode* root = item->Root();
    ReadCurrentToken();
    if (root != nullptr && root->Kind() == TKivExprNodeKind::Field) {
      const auto* field = static_cast<const TKivExprNodeField*>(root);
      groupBy_->AddField(field->TableName(), field->FieldName());
    } else if (root != nullptr && oneToken && first.TokenType == tktInt) {
      // A position in the select list. A number alone is no grouping key
      // (every row would fall in one group), so it always means a position.
      if (selectAll_)
        KivRaiseFmt(kErrGroupByStar, KivMsg::kGroupByPositionOfStar,
                    {first.Text, first.Line, first.Column});
      int64_t number = 0;
      const bool parsed = KivPlatform::ParseInt64(first.Text, number);
      const auto items = static_cast<int64_t>(selectList_.size());
      if (!parsed || number < 1 || number > items)
        KivRaiseFmt(kErrGroupByPosition, KivMsg::kGroupByPositionRange,
                    {first.Text, items, first.Line, first.Column});
      const TKivSelectListItem& target = selectList_[static_cast<size_t>(number - 1)];
      if (target.AllFields || (target.IsExpression && target.Expression->HasAggregate()))
        KivRaiseFmt(kErrGroupByComputed, KivMsg::kGroupByComputedColumn,
                    {first.Text, first.Line, first.Column});
      if (target.IsExpression)
        groupByKeys_.push_back(target.Expression.get());
      else
        groupBy_->AddField(target.TableName, target.FieldName);
    } else if (root != nullptr) {
      // Groups are formed before any aggregate has a value.
      if (item->HasAggregate())
        KivRaiseFmt(kErrGroupByAggregate, KivMsg::kGroupByAggregate, {first.Line, first.Column});
      groupByKeys_.push_back(item.get());
      groupByExpressions_.push_back(std::move(item));
    } else {
      RaiseAtToken(kErrGroupByItem, KivMsg::kFieldNameExpected);
    }
    if (!Is(tktComma)) break;
  }
}
