// Sub-queries in expressions: plans, discovery of outer references, and
// the constants that stand for those references inside the sub-query.
#include "sql/KivSQLSubQuery.h"

#include <memory>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLProcessor.h"

namespace {

constexpr int32_t kErrSubQueryText = 11656;

// A constant that stands for an outer reference inside a sub-query: the
// value of the enclosing row for the run under way. A select-list
// expression keeps its nodes from run to run, so a node remembers which
// reference it stands for and is given each run's value again.
class TKivOuterValueNode : public TKivExprNodeConst {
 public:
  explicit TKivOuterValueNode(int32_t reference) : reference_(reference) {}
  int32_t Reference() const { return reference_; }

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override {
    return std::make_unique<TKivOuterValueNode>(reference_);
  }

 private:
  int32_t reference_;
};

// The value a constant for reference k holds: the run's value, or during
// the discovery (no outer row yet) a NULL of the column's type.
void LoadOuterValue(TKivVariant& target, const TKivSubQueryScope& scope, int32_t k) {
  const auto i = static_cast<size_t>(k);
  if (i < scope.Values.size()) {
    target.Assign(scope.Values[i], true);
  } else {
    target.Clear(static_cast<uint8_t>(AdvancedToBaseType(scope.References[i].Type)));
  }
}

// The plan of one sub-query node: its text parsed once into a query
// command over the enclosing command's processor (so parameters and the
// database are the statement's), run by building and opening the command's
// tree for each set of outer values.
class TKivSQLSubQueryPlan : public TKivSubQueryPlan {
 public:
  TKivSQLSubQueryPlan(TKivSQLProcessor& processor, std::string text,
                      std::vector<TKivExprNodeSubQuery::TPlace> places)
      : processor_(processor), text_(std::move(text)), places_(std::move(places)) {}

  ~TKivSQLSubQueryPlan() override {
    // The tree links the command's expressions: it goes first.
    if (command_) command_->FreeOperatorTree();
  }

  const TKivSubQueryScope& Scope() const { return scope_; }

  void SetEnclosing(TKivExprOperator* outer, const TKivSubQueryScope* parent) {
    scope_.Outer = outer;
    scope_.Parent = parent;
  }

  // Parses the text and builds the command's tree once to learn its
  // columns and its outer references.
  void Discover(TKivExprOperator* outer, const TKivSubQueryScope* parent) {
    SetEnclosing(outer, parent);
    TKivLexer lexer(text_, &processor_.Params());
    if (!lexer.NextStatement()) KivRaiseFmt(kErrSubQueryText, KivMsg::kSubQueryParseError, {text_});
    PlaceTokens(lexer.Tokens());
    command_ = TKivSQLCommand::Create<TKivSQLUnion>(lexer, processor_);
    TToken rest;
    if (lexer.GetCurrentToken(rest) || lexer.NextStatement())
      KivRaiseFmt(kErrSubQueryText, KivMsg::kSubQueryParseError, {text_});
    AttachScope(*command_->Root());
    scope_.Discovering = true;
    struct TEndDiscovery {
      TKivSubQueryScope& scope;
      ~TEndDiscovery() { scope.Discovering = false; }
    } end{scope_};
    std::unique_ptr<TKivAO> tree = command_->BuildOperatorTree();
    columnCount_ = tree->ResultColumnCount();
    if (columnCount_ > 0) {
      const TKivFieldLink& first = tree->Column(tree->ResultColumn(0));
      columnType_ = first.FieldType;
      columnSize_ = first.Size;
    }
  }

  void Run(const std::vector<const TKivVariant*>& outerValues,
           const std::function<bool(const TKivVariant&)>& row) override {
    KIV_ASSERT(outerValues.size() == scope_.References.size());
    scope_.Values.resize(outerValues.size());
    for (size_t i = 0; i < outerValues.size(); ++i) scope_.Values[i].Assign(*outerValues[i], true);
    struct TFreeTree {
      TKivSQLUnion& command;
      ~TFreeTree() { command.FreeOperatorTree(); }
    } freeTree{*command_};
    bool readOnly = true;
    command_->Execute(false, readOnly, false);
    TKivAO& tree = *command_->OperatorTree();
    const int32_t column = tree.ResultColumn(0);
    TKivVariant value;
    for (tree.First(); !tree.Eof(); tree.Next()) {
      tree.GetFieldValue(value, column, false);
      if (!row(value)) break;
    }
  }

  int32_t ColumnCount() const override { return columnCount_; }
  uint8_t ColumnType() const override { return columnType_; }
  int32_t ColumnSize() const override { return columnSize_; }

 private:
  // The text was written again from the statement's tokens, one blank
  // apart: its own lines and columns are not the statement's. A token
  // written as two (a negative hexadecimal number) leaves the count
  // unequal, and the text's own places stand.
  void PlaceTokens(std::vector<TToken>& tokens) const {
    if (tokens.size() != places_.size()) return;
    for (size_t i = 0; i < tokens.size(); ++i) {
      tokens[i].Line = places_[i].first;
      tokens[i].Column = places_[i].second;
    }
  }

  void AttachScope(TKivQueryExprNode& node) {
    if (node.Kind == qekSelect) {
      node.Select->SetOuterScope(&scope_);
      return;
    }
    AttachScope(*node.Left);
    AttachScope(*node.Right);
  }

  TKivSQLProcessor& processor_;  // not owned: outlives the statement's commands
  std::string text_;
  std::vector<TKivExprNodeSubQuery::TPlace> places_;  // see PlaceTokens
  std::unique_ptr<TKivSQLUnion> command_;
  TKivSubQueryScope scope_;
  int32_t columnCount_ = 0;
  uint8_t columnType_ = aftUnknown;
  int32_t columnSize_ = 0;
};

void PrepareBelow(TKivExprNode& node, TKivSQLCommand& command, TKivExprOperator* outer,
                  const TKivSubQueryScope* scope) {
  for (size_t i = 0; i < node.OperandCount(); ++i)
    PrepareBelow(*node.Operand(i), command, outer, scope);
  const TKivExprNodeKind kind = node.Kind();
  if (kind != TKivExprNodeKind::SubQuery && kind != TKivExprNodeKind::SubQueryIn &&
      kind != TKivExprNodeKind::SubQueryExists)
    return;
  auto& sub = static_cast<TKivExprNodeSubQuery&>(node);
  if (auto* plan = static_cast<TKivSQLSubQueryPlan*>(sub.Plan())) {
    plan->SetEnclosing(outer, scope);
    sub.ResetResult();
    return;
  }
  auto plan =
      std::make_unique<TKivSQLSubQueryPlan>(command.Processor(), sub.SqlText(), sub.Places());
  plan->Discover(outer, scope);
  for (const TKivSubQueryScope::TReference& reference : plan->Scope().References)
    sub.AddOperand(std::make_unique<TKivExprNodeField>(reference.TableName, reference.FieldName));
  sub.SetPlan(std::move(plan));
}

// The names a field of the SELECT may be qualified with to mean one of its
// own FROM items: an alias, or the table name where there is none.
void CollectQualifiers(const TKivTableReference& reference, std::vector<std::string>& names) {
  if (reference.Kind == trkJoin) {
    CollectQualifiers(*reference.Left, names);
    CollectQualifiers(*reference.Right, names);
    return;
  }
  names.push_back(reference.Alias.empty() ? reference.TableName : reference.Alias);
}

class TOuterBinder {
 public:
  TOuterBinder(TKivSQLSelect& select, TKivAO& root, TKivSubQueryScope& scope)
      : root_(root), scope_(scope) {
    for (const auto& reference : select.TableReferences())
      CollectQualifiers(*reference, qualifiers_);
  }

  void Bind(TKivExpression& expression) {
    if (expression.IsEmpty()) return;
    if (auto replacement = Replacement(*expression.Root())) {
      expression.SetRoot(std::move(replacement));
      return;
    }
    BindBelow(*expression.Root());
  }

 private:
  void BindBelow(TKivExprNode& parent) {
    for (size_t i = 0; i < parent.OperandCount(); ++i) {
      if (auto replacement = Replacement(*parent.Operand(i))) {
        parent.TakeOperand(i);
        parent.InsertOperand(i, std::move(replacement));
      } else {
        BindBelow(*parent.Operand(i));
      }
    }
  }

  // A constant for the node when it is an outer reference; none otherwise.
  // A constant put in by an earlier build takes this run's value.
  std::unique_ptr<TKivExprNode> Replacement(TKivExprNode& node) {
    if (auto* outerValue = dynamic_cast<TKivOuterValueNode*>(&node)) {
      LoadOuterValue(outerValue->MutableValue(), scope_, outerValue->Reference());
      return nullptr;
    }
    if (node.Kind() != TKivExprNodeKind::Field) return nullptr;
    const auto& field = static_cast<const TKivExprNodeField&>(node);
    if (IsOwn(field)) return nullptr;
    int32_t k = scope_.Find(field.TableName(), field.FieldName());
    if (k < 0 && scope_.Discovering) {
      uint8_t type = aftUnknown;
      if (scope_.ResolvesOutside(field.TableName(), field.FieldName(), type)) {
        scope_.References.push_back({field.TableName(), field.FieldName(), type});
        k = static_cast<int32_t>(scope_.References.size()) - 1;
      }
    }
    if (k < 0) return nullptr;
    auto constant = std::make_unique<TKivOuterValueNode>(k);
    LoadOuterValue(constant->MutableValue(), scope_, k);
    return constant;
  }

  bool IsOwn(const TKivExprNodeField& field) const {
    if (field.TableName().empty()) {
      int32_t column = -1;
      return root_.FindExprField(field.FieldName(), "", column) > 0;
    }
    for (const std::string& name : qualifiers_)
      if (KivPlatform::AnsiSameText(name, field.TableName())) return true;
    return false;
  }

  TKivAO& root_;
  TKivSubQueryScope& scope_;
  std::vector<std::string> qualifiers_;
};

}  // namespace

int32_t TKivSubQueryScope::Find(std::string_view tableName, std::string_view fieldName) const {
  for (size_t i = 0; i < References.size(); ++i)
    if (KivPlatform::AnsiSameText(References[i].TableName, tableName) &&
        KivPlatform::AnsiSameText(References[i].FieldName, fieldName))
      return static_cast<int32_t>(i);
  return -1;
}

bool TKivSubQueryScope::ResolvesOutside(std::string_view tableName, std::string_view fieldName,
                                        uint8_t& type) const {
  for (const TKivSubQueryScope* scope = this; scope != nullptr; scope = scope->Parent) {
    if (scope->Outer != nullptr) {
      int32_t column = -1;
      if (scope->Outer->FindExprField(fieldName, tableName, column) == 1) {
        type = scope->Outer->ExprColumnType(column);
        return true;
      }
    }
  }
  return false;
}

void KivPrepareSubQueries(TKivExprNode* root, TKivSQLCommand& command, TKivExprOperator* outer,
                          const TKivSubQueryScope* scope) {
  if (root != nullptr) PrepareBelow(*root, command, outer, scope);
}

void KivBindOuterScope(TKivSQLSelect& select, TKivAO& root) {
  TKivSubQueryScope* scope = select.OuterScope();
  std::vector<TKivExpression*> expressions;
  if (select.Where() != nullptr) expressions.push_back(select.Where());
  if (select.Having() != nullptr) expressions.push_back(select.Having());
  for (TKivSelectListItem& item : select.SelectList())
    if (item.IsExpression && item.Expression) expressions.push_back(item.Expression.get());
  for (TKivExpression* expression : expressions)
    KivPrepareSubQueries(expression->Root(), select, &root, scope);
  if (scope == nullptr) return;
  TOuterBinder binder(select, root, *scope);
  for (TKivExpression* expression : expressions) binder.Bind(*expression);
}
