// Sub-queries in expressions: plans, discovery of outer references, and
// the constants that stand for those references inside the sub-query.
#include "sql/KivSQLSubQuery.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLOwner.h"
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
  TKivSQLSubQueryPlan(TKivSQLProcessor& processor,
                      std::shared_ptr<const TKivExprNodeSubQuery::TSource> source)
      : processor_(processor), source_(std::move(source)) {}

  ~TKivSQLSubQueryPlan() override {
    // The tree links the command's expressions: it goes first.
    if (command_) command_->FreeOperatorTree();
  }

  const TKivSubQueryScope& Scope() const { return scope_; }
  // Whether the plan runs the query of that node: the nodes of one parse
  // and their copies share their text, others compare it.
  bool RunsQueryOf(const TKivExprNodeSubQuery& sub) const {
    return source_ == sub.Source() || source_->Text == sub.SqlText();
  }

  void SetEnclosing(TKivExprOperator* outer, const TKivSubQueryScope* parent) {
    scope_.Outer = outer;
    scope_.Parent = parent;
  }

  // Parses the text and builds the command's tree once to learn its
  // columns and its outer references.
  void Discover(TKivExprOperator* outer, const TKivSubQueryScope* parent) {
    SetEnclosing(outer, parent);
    const std::string& text = source_->Text;
    TKivLexer lexer(text, &processor_.Params());
    if (!lexer.NextStatement()) KivRaiseFmt(kErrSubQueryText, KivMsg::kSubQueryParseError, {text});
    PlaceTokens(lexer.Tokens());
    command_ = TKivSQLCommand::Create<TKivSQLUnion>(lexer, processor_);
    TToken rest;
    if (lexer.GetCurrentToken(rest) || lexer.NextStatement())
      KivRaiseFmt(kErrSubQueryText, KivMsg::kSubQueryParseError, {text});
    // The lexer keeps room for every level nested in this one while the
    // discovery below prepares them: give it back first.
    std::vector<TToken>().swap(lexer.Tokens());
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
    const std::vector<TKivExprNodeSubQuery::TPlace>& places = source_->Places;
    if (tokens.size() != places.size()) return;
    for (size_t i = 0; i < tokens.size(); ++i) {
      tokens[i].Line = places[i].first;
      tokens[i].Column = places[i].second;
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
  // The text and the places of its tokens (see PlaceTokens), shared with
  // the nodes.
  std::shared_ptr<const TKivExprNodeSubQuery::TSource> source_;
  // Before the command: the plans kept in the scope are linked by nodes of
  // the command's expressions, so they go after the command.
  TKivSubQueryScope scope_;
  std::unique_ptr<TKivSQLUnion> command_;
  int32_t columnCount_ = 0;
  uint8_t columnType_ = aftUnknown;
  int32_t columnSize_ = 0;
};

// A node's plan when the plan itself is kept by the scope of the sub-query
// the node lies in (TKivSubQueryScope::KeptPlans): it runs that plan.
class TKivSQLSubQueryPlanLink : public TKivSubQueryPlan {
 public:
  explicit TKivSQLSubQueryPlanLink(TKivSQLSubQueryPlan& plan) : plan_(plan) {}
  TKivSQLSubQueryPlan& Target() const { return plan_; }

  void Run(const std::vector<const TKivVariant*>& outerValues,
           const std::function<bool(const TKivVariant&)>& row) override {
    plan_.Run(outerValues, row);
  }
  int32_t ColumnCount() const override { return plan_.ColumnCount(); }
  uint8_t ColumnType() const override { return plan_.ColumnType(); }
  int32_t ColumnSize() const override { return plan_.ColumnSize(); }

 private:
  TKivSQLSubQueryPlan& plan_;  // not owned: the scope outlives the nodes that link it
};

TKivSQLSubQueryPlan& PlanOf(TKivSubQueryPlan& plan) {
  if (auto* link = dynamic_cast<TKivSQLSubQueryPlanLink*>(&plan)) return link->Target();
  return static_cast<TKivSQLSubQueryPlan&>(plan);
}

// The preparation of one SELECT's expressions (or one command's): counts
// the sub-query nodes it meets, which is how a node finds the plan kept for
// its position.
struct TPreparation {
  TKivSQLCommand& Command;
  TKivExprOperator* Outer;
  const TKivSubQueryScope* Scope;  // the enclosing statement's, none at the top
  // Where the plans of this SELECT's sub-queries are kept (the scope of the
  // sub-query the SELECT belongs to), or none: the nodes own their plans.
  TKivSubQueryScope* Keeper;
  const TKivTableReference* Join = nullptr;  // the join whose ON is prepared, if any
  size_t Position = 0;
};

void GivePlan(TKivExprNodeSubQuery& sub, TKivSQLSubQueryPlan& plan) {
  for (const TKivSubQueryScope::TReference& reference : plan.Scope().References)
    sub.AddOperand(std::make_unique<TKivExprNodeField>(reference.TableName, reference.FieldName));
}

void PrepareBelow(TKivExprNode& node, TPreparation& run) {
  for (size_t i = 0; i < node.OperandCount(); ++i) PrepareBelow(*node.Operand(i), run);
  const TKivExprNodeKind kind = node.Kind();
  if (kind != TKivExprNodeKind::SubQuery && kind != TKivExprNodeKind::SubQueryIn &&
      kind != TKivExprNodeKind::SubQueryExists)
    return;
  auto& sub = static_cast<TKivExprNodeSubQuery&>(node);
  const size_t position = run.Position++;
  if (TKivSubQueryPlan* plan = sub.Plan()) {
    PlanOf(*plan).SetEnclosing(run.Outer, run.Scope);
    sub.ResetResult();
    return;
  }
  std::vector<TKivSubQueryScope::TKeptPlan>* keptPlans =
      run.Keeper != nullptr ? &run.Keeper->KeptPlans : nullptr;
  size_t kept = 0;
  if (keptPlans != nullptr) {
    const auto* select = dynamic_cast<const TKivSQLSelect*>(&run.Command);
    while (kept < keptPlans->size() &&
           ((*keptPlans)[kept].Select != select || (*keptPlans)[kept].Join != run.Join ||
            (*keptPlans)[kept].Position != position))
      ++kept;
    if (kept == keptPlans->size()) keptPlans->push_back({select, run.Join, position, nullptr});
    if (TKivSubQueryPlan* keptPlan = (*keptPlans)[kept].Plan.get()) {
      auto& plan = static_cast<TKivSQLSubQueryPlan&>(*keptPlan);
      // The same SELECT parsed again has the same sub-query here; anything
      // else is discovered afresh.
      if (plan.RunsQueryOf(sub)) {
        plan.SetEnclosing(run.Outer, run.Scope);
        GivePlan(sub, plan);
        sub.SetPlan(std::make_unique<TKivSQLSubQueryPlanLink>(plan));
        return;
      }
    }
  }
  auto plan = std::make_unique<TKivSQLSubQueryPlan>(run.Command.Processor(), sub.Source());
  plan->Discover(run.Outer, run.Scope);
  GivePlan(sub, *plan);
  if (keptPlans == nullptr) {
    sub.SetPlan(std::move(plan));
    return;
  }
  sub.SetPlan(std::make_unique<TKivSQLSubQueryPlanLink>(*plan));
  // By index: the discovery may have run other preparations meanwhile.
  (*keptPlans)[kept].Plan = std::move(plan);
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

  // A plain field item naming an outer field: its value is a constant of
  // the run like any other outer reference, and the tree has no column of
  // that name to select. The item becomes an expression item for good: a
  // later build finds its constant and gives it the run's value.
  void BindItem(TKivSelectListItem& item, const TKivSQLOwner& owner) {
    if (item.IsExpression || item.AllFields) return;
    TKivExprNodeField field(item.TableName, item.FieldName);
    std::unique_ptr<TKivExprNode> constant = Replacement(field);
    if (constant == nullptr) return;
    auto expression = std::make_unique<TKivExpression>();
    expression->InMemory = owner.InMemory();
    expression->DatabaseName = owner.DatabaseName();
    expression->SessionName = owner.SessionName();
    expression->SetRoot(std::move(constant));
    item.Expression = std::move(expression);
    item.IsExpression = true;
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

void KivRaiseQueryNestedTooDeeply(const TToken& at) {
  KivRaiseFmt(kKivErrQueryNestedTooDeeply, KivMsg::kQueryNestedTooDeeply,
              {kKivMaxQueryNesting, at.Text, at.Line, at.Column});
}

TKivQueryNesting::TKivQueryNesting(int32_t depth) : depth_(depth) {}

void TKivQueryNesting::Feed(const TToken& token) {
  if (token.TokenType == tktLeftParenthesis) {
    opens_.push_back(0);
    afterOpen_ = true;
    return;
  }
  if (afterOpen_ && IsReservedWord(token, rwSelect)) {
    opens_.back() = 1;
    if (++depth_ > kKivMaxQueryNesting) KivRaiseQueryNestedTooDeeply(token);
  }
  afterOpen_ = false;
  if (token.TokenType == tktRightParenthesis && !opens_.empty()) {
    depth_ -= opens_.back();
    opens_.pop_back();
  }
}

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
  TPreparation run{command, outer, scope, nullptr};
  if (root != nullptr) PrepareBelow(*root, run);
}

void KivBindOuterScope(TKivSQLSelect& select, TKivAO& root) {
  TKivSubQueryScope* scope = select.OuterScope();
  std::vector<TKivExpression*> expressions;
  if (select.Where() != nullptr) expressions.push_back(select.Where());
  if (select.Having() != nullptr) expressions.push_back(select.Having());
  for (TKivSelectListItem& item : select.SelectList())
    if (item.IsExpression && item.Expression) expressions.push_back(item.Expression.get());
  // A SELECT of a sub-query is built again at every run: its scope keeps
  // the plans of the sub-queries nested in it.
  TPreparation run{select, &root, scope, scope};
  for (TKivExpression* expression : expressions)
    if (expression->Root() != nullptr) PrepareBelow(*expression->Root(), run);
  if (scope == nullptr) return;
  TOuterBinder binder(select, root, *scope);
  for (TKivExpression* expression : expressions) binder.Bind(*expression);
  for (TKivSelectListItem& item : select.SelectList()) binder.BindItem(item, select.Owner());
}

void KivBindJoinCondition(TKivSQLSelect& select, const TKivTableReference& reference,
                          TKivExpression& on, TKivAO& join) {
  if (on.Root() == nullptr) return;
  TKivSubQueryScope* scope = select.OuterScope();
  TPreparation run{select, &join, scope, scope};
  run.Join = &reference;
  PrepareBelow(*on.Root(), run);
  if (scope == nullptr) return;
  TOuterBinder binder(select, join, *scope);
  binder.Bind(on);
}
