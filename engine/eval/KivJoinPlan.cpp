// The planned inner join of several FROM items (see KivJoinPlan.h).
#include "eval/KivJoinPlan.h"

#include <algorithm>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebraImpl.h"

namespace {

constexpr uint32_t kKeySeed = 2166136261u;

// Folds one key part into a running hash: xor, then multiply with 32-bit unsigned wrap-around. The
// result depends on order, so keys (a, b) and (b, a) generally hash differently, and BuildHash and
// Enumerate must fold a step's keys in the same order.
uint32_t Combine(uint32_t hash, uint32_t part) {
  return (hash ^ part) * 16777619u;
}

// Only Boolean nodes whose operator is AND count; an OR or a NOT stays whole and becomes a single
// part in SplitAnd.
bool IsAndNode(const TKivExprNode& node) {
  return node.Kind() == TKivExprNodeKind::Boolean && node.Operator == eocAnd;
}

// The operands of nested ANDs, in written order: a row passes an AND only
// when every operand is true, so each may be tested on its own.
void SplitAnd(std::unique_ptr<TKivExprNode> node, std::vector<std::unique_ptr<TKivExprNode>>& out) {
  // TakeOperands moves the children out, so the AND node itself is dropped; nested ANDs flatten
  // recursively: a AND (b AND c) yields a, b, c.
  if (!IsAndNode(*node)) {
    out.push_back(std::move(node));
    return;
  }
  for (auto& operand : node->TakeOperands()) SplitAnd(std::move(operand), out);
}

// True when the node or anything below it names a field; SplitCondition uses it to tell "t.a = 5"
// or "t.a = 2 * 3" from "t.a = t.b".
bool HasField(TKivExprNode& node) {
  bool found = false;
  node.VisitFieldName([&](TKivExprNodeField&) {
    found = true;
    return true;
  });
  return found;
}

// The condition as a reader of the plan wants to see it.
std::string Describe(const TKivExprNode& node) {
  // Leaves print directly: fields by qualified name, constants as literals, sub-queries as a
  // placeholder; every other kind falls through to the operator-based forms below.
  switch (node.Kind()) {
    case TKivExprNodeKind::Field:
      return static_cast<const TKivExprNodeField&>(node).QualifiedName();
    case TKivExprNodeKind::Const: {
      // Evaluate is not a const method, so the const node is cast to reach the constant's value.
      TKivExprNode& mutableNode = const_cast<TKivExprNode&>(node);
      const TKivVariant& v = mutableNode.Evaluate();
      if (v.IsNull()) return "NULL";
      const std::string text = v.AsString();
      // Numbers print bare and other values in single quotes, so 5 shows as 5 and the text abc as
      // 'abc'.
      if (IsNumericType(AdvancedToBaseType(v.DataType()))) return text;
      return "'" + text + "'";
    }
    case TKivExprNodeKind::SubQuery:
    case TKivExprNodeKind::SubQueryIn:
    case TKivExprNodeKind::SubQueryExists:
      return "(sub-query)";
    default:
      break;
  }
  const std::string op(ExprOperatorText(node.Operator));
  // Two-operand comparisons and arithmetic print infix, with each side described recursively.
  if ((node.Kind() == TKivExprNodeKind::Comparison ||
       node.Kind() == TKivExprNodeKind::Arithmetic) &&
      node.OperandCount() == 2)
    return Describe(*node.Operand(0)) + " " + op + " " + Describe(*node.Operand(1));
  // The operands are joined by the operator's text, and nested Boolean operands are put in
  // parentheses so their grouping survives flattening into one line.
  if (node.Kind() == TKivExprNodeKind::Boolean && node.OperandCount() >= 2) {
    std::string text;
    for (size_t i = 0; i < node.OperandCount(); ++i) {
      if (i > 0) text += " " + op + " ";
      const bool inner = node.Operand(i)->Kind() == TKivExprNodeKind::Boolean;
      text += inner ? "(" + Describe(*node.Operand(i)) + ")" : Describe(*node.Operand(i));
    }
    return text;
  }
  // Everything else is shown in call form, op(x, y), with the operands in order.
  std::string text = op + "(";
  for (size_t i = 0; i < node.OperandCount(); ++i) {
    if (i > 0) text += ", ";
    text += Describe(*node.Operand(i));
  }
  return text + ")";
}

// A table shows its alias when it has one and its name otherwise; a two-sided operator shows both
// sides nested; any other operator shows "(rows)".
std::string LabelOf(const TKivAO& op) {
  if (const auto* table = dynamic_cast<const TKivAOTable*>(&op))
    return table->TableAlias().empty() ? table->TableName() : table->TableAlias();
  if (op.Left() != nullptr && op.Right() != nullptr)
    return "(" + LabelOf(*op.Left()) + " join " + LabelOf(*op.Right()) + ")";
  return "(rows)";
}

// Empty texts are skipped so no separator is doubled; when all are empty the result is empty,
// which TKivAOPlanRows shows as NULL.
std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += " AND ";
    out += t;
  }
  return out;
}

}  // namespace

// One FROM item: its operator, what planning learned about its filters, and, once BufferItem has
// run, a copy of its rows holding only the columns the join reads.
struct TKivAOMultiJoin::TItem {
  std::unique_ptr<TKivAO> Op;
  std::string Label;
  bool Narrowed = false;  // a "field = constant" part went down to it
  bool Filtered = false;  // some part went down to it
  // Descriptions of the parts pushed down to this item, shown in its plan line.
  std::vector<std::string> FilterTexts;
  // The copied rows: Width values per row, in slot order.
  std::vector<int32_t> SlotOf;  // item column -> slot, or -1
  // The number of slots, that is, of distinct item columns the join reads; counted up in
  // BeforeOpen.
  int32_t Width = 0;
  // In streaming mode the first item holds just its current row, so this stays at 1.
  int32_t Rows = 0;
  // Row-major: row r, slot s sits at r * Width + s; with Width 3, row 2 slot 1 is index 7.
  std::vector<TKivVariant> Values;
  std::vector<int32_t> ColumnOfSlot;  // slot -> item column

  // No bounds check: the caller keeps row below Rows and slot below Width.
  const TKivVariant& Value(int32_t row, int32_t slot) const {
    return Values[static_cast<size_t>(row) * static_cast<size_t>(Width) +
                  static_cast<size_t>(slot)];
  }
};

// An equality between a field of one item and a field of another, the only kind of part that
// becomes a hash key. After SplitCondition, ColumnA belongs to ItemA and ColumnB to ItemB.
struct TKivAOMultiJoin::TEdge {
  int32_t ColumnA = -1;  // own columns of the two fields
  int32_t ColumnB = -1;
  size_t ItemA = 0;  // and their items
  size_t ItemB = 0;
  std::string Text;
};

struct TKivAOMultiJoin::TStep {
  // One edge used at this step: the step's item is hashed on OwnSlot and probed with the bound
  // item's value at BoundSlot.
  struct TKey {
    int32_t BoundItem;    // an item bound before this step
    int32_t BoundSlot;    // its key field's slot
    int32_t OwnSlot;      // the step item's key field's slot
    int32_t BoundColumn;  // own columns, until the slots are known
    int32_t OwnColumn;
    // One mode per key from the two column types, passed to KivJoinKeyHash on both the build side
    // and the probe side.
    uint8_t HashMode;
  };
  int32_t Item = 0;
  std::vector<TKey> Keys;
  std::vector<std::string> KeyTexts;
  // Parts tested once this step's item is bound (bound to the operator).
  std::unique_ptr<TKivExpression> Test;
  std::vector<std::unique_ptr<TKivExprNode>> TestParts;  // until Order builds Test
  std::vector<std::string> TestTexts;
  // Hash of the item's rows by key: bucket b holds rows[start[b]..start[b+1]).
  std::vector<uint32_t> RowHash;
  // BucketStart has buckets + 1 entries, as running totals; BucketRows lists row numbers grouped
  // by bucket.
  std::vector<int32_t> BucketStart;
  std::vector<int32_t> BucketRows;
  // The bucket count minus one; the bucket count is a power of two, so hash & Mask picks a bucket.
  uint32_t Mask = 0;
  // One pointer per key to the bound item's key value for the probe under way; valid only while
  // that item's row stays bound.
  std::vector<const TKivVariant*> Probe;
};

// Exposes every item's columns in FROM order as hidden columns, with itemOfColumn_ mapping each
// back to its item; the result session name comes from the first item.
TKivAOMultiJoin::TKivAOMultiJoin(std::vector<std::unique_ptr<TKivAO>> items) {
  KIV_ASSERT(items.size() >= 2);
  resultSessionName_ = items.front()->ResultSessionName();
  size_t total = 0;
  // Reserving the total up front lets AppendColumn run without regrowing the column list.
  for (const auto& op : items) total += static_cast<size_t>(op->ColumnCount());
  ReserveColumns(total);
  for (auto& op : items) {
    auto item = std::make_unique<TItem>();
    item->Label = LabelOf(*op);
    for (int32_t c = 0; c < op->ColumnCount(); ++c) {
      // The item's column seen through the join, as the two-way join copies it.
      TKivFieldLink link = op->Column(c);
      link.DisplayName.clear();
      // The column reads the item operator's column c, so ReadSourceColumn can turn SourceFieldNo
      // into that item's slot.
      link.SourceOperator = op.get();
      link.SourceDataSet = nullptr;
      link.SourceFieldNo = c;
      link.Hidden = true;
      link.IsExpression = false;
      link.HasAggregate = false;
      link.Expression = nullptr;
      link.IsCopy = false;
      link.SecondFieldNo = -1;  // the item resolves its own merged columns
      AppendColumn(std::move(link));
      // items_.size() before the push below is this item's index.
      itemOfColumn_.push_back(static_cast<int32_t>(items_.size()));
    }
    item->Op = std::move(op);
    items_.push_back(std::move(item));
  }
}

TKivAOMultiJoin::~TKivAOMultiJoin() = default;

// The planned join needs two or more items, and each field the WHERE names may resolve in at most
// one item. A name found in two items makes it decline; a name found in none does not. Without a
// WHERE, any two or more items qualify.
bool TKivAOMultiJoin::Applies(const std::vector<std::unique_ptr<TKivAO>>& items,
                              const TKivExpression* where) {
  if (items.size() < 2) return false;
  if (where == nullptr || where->IsEmpty()) return true;
  bool clean = true;
  where->Root()->VisitFieldName([&](TKivExprNodeField& field) {
    int32_t found = 0;
    for (const auto& op : items) {
      int32_t column = -1;
      found += op->FindExprField(field.FieldName(), field.TableName(), column);
    }
    if (found > 1) clean = false;
    return true;
  });
  return clean;
}

int32_t TKivAOMultiJoin::FindFields(std::string_view fieldName, std::string_view tableName,
                                    bool plainSearch, TKivIntegerArray& result) {
  return FindInnerFields(fieldName, tableName, plainSearch, result);
}

// The step tests are searched as well, since planning moves parts of the condition there; item
// operators released by Execute are skipped.
void TKivAOMultiJoin::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  TKivAO::CollectParams(params);
  for (const auto& item : items_)
    if (item->Op != nullptr) item->Op->CollectParams(params);
  for (const auto& step : steps_)
    if (step->Test != nullptr) step->Test->CollectParams(params);
}

void TKivAOMultiJoin::LockSources() {
  for (const auto& item : items_)
    if (item->Op != nullptr) item->Op->LockSources();
}

void TKivAOMultiJoin::UnlockSources() {
  for (const auto& item : items_)
    if (item->Op != nullptr) item->Op->UnlockSources();
}

// Returns -1 for columns out of range, and also for appended columns that BeforeOpen found in no
// item.
int32_t TKivAOMultiJoin::ItemOfColumn(int32_t column) const {
  if (column >= 0 && static_cast<size_t>(column) < itemOfColumn_.size())
    return itemOfColumn_[static_cast<size_t>(column)];
  return -1;
}

// --- planning --------------------------------------------------------------------------------

void TKivAOMultiJoin::SplitCondition() {
  // With no condition there are no edges or tests; Plan then sees steps_ empty and calls Order
  // itself.
  if (condition_ == nullptr || condition_->IsEmpty()) return;
  // The settings are copied into each new expression below, because TakeRoot empties condition_
  // and it is reset at the end.
  TKivExpression& settings = *condition_;
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  SplitAnd(condition_->TakeRoot(), parts);

  const size_t n = items_.size();
  std::vector<std::vector<std::unique_ptr<TKivExprNode>>> down(n);
  std::vector<std::vector<int32_t>> pendingItems;  // per later part: the items it reads
  std::vector<std::unique_ptr<TKivExprNode>> pending;
  std::vector<std::unique_ptr<TKivExprNode>> unplaced;  // read at the last step
  // Each part goes one way: unplaceable (a sub-query, or a field not resolving to exactly one
  // column) to the last step; one item read to that item; a bare field = field across two items to
  // an edge; anything else to the step at which all its items are bound.
  for (auto& part : parts) {
    std::vector<int32_t> read;
    bool placeable = !KivHasSubQuery(*part);
    part->VisitFieldName([&](TKivExprNodeField& field) {
      int32_t column = -1;
      if (FindExprField(field.FieldName(), field.TableName(), column) != 1) {
        placeable = false;
        return true;
      }
      const int32_t item = ItemOfColumn(column);
      if (std::find(read.begin(), read.end(), item) == read.end()) read.push_back(item);
      return true;
    });
    if (!placeable) {
      unplaced.push_back(std::move(part));
      continue;
    }
    if (read.size() == 1) {
      TItem& item = *items_[static_cast<size_t>(read[0])];
      item.Filtered = true;
      item.FilterTexts.push_back(Describe(*part));
      // Narrowed when one side is a bare field and the other names no field, as in t.a = 5; t.a =
      // t.b within one item filters but does not narrow.
      if (part->Kind() == TKivExprNodeKind::Comparison && part->Operator == eocEqual &&
          part->OperandCount() == 2) {
        const bool leftField = part->Operand(0)->Kind() == TKivExprNodeKind::Field;
        const bool rightField = part->Operand(1)->Kind() == TKivExprNodeKind::Field;
        if ((leftField && !HasField(*part->Operand(1))) ||
            (rightField && !HasField(*part->Operand(0))))
          item.Narrowed = true;
      }
      down[static_cast<size_t>(read[0])].push_back(std::move(part));
      continue;
    }
    // Only plain field = field between exactly two items becomes a key; t1.a = t2.b + 1 stays
    // pending as a test.
    if (read.size() == 2 && part->Kind() == TKivExprNodeKind::Comparison &&
        part->Operator == eocEqual && part->OperandCount() == 2 &&
        part->Operand(0)->Kind() == TKivExprNodeKind::Field &&
        part->Operand(1)->Kind() == TKivExprNodeKind::Field) {
      TEdge edge;
      auto* a = static_cast<TKivExprNodeField*>(part->Operand(0));
      auto* b = static_cast<TKivExprNodeField*>(part->Operand(1));
      // The columns are looked up again because the visitor kept only items. read[0] is the item
      // of whichever field was visited first, so the swap makes ColumnA belong to ItemA in either
      // case.
      FindExprField(a->FieldName(), a->TableName(), edge.ColumnA);
      FindExprField(b->FieldName(), b->TableName(), edge.ColumnB);
      edge.ItemA = static_cast<size_t>(read[0]);
      edge.ItemB = static_cast<size_t>(read[1]);
      if (ItemOfColumn(edge.ColumnA) != read[0]) std::swap(edge.ColumnA, edge.ColumnB);
      edge.Text = Describe(*part);
      edges_.push_back(std::move(edge));
      continue;
    }
    pendingItems.push_back(std::move(read));
    pending.push_back(std::move(part));
  }

  // Each item's parts go down its own tree (a table filters its scan with
  // them); what it cannot take is tested when the item is bound.
  std::vector<std::unique_ptr<TKivExprNode>> stay;
  std::vector<int32_t> stayItem;
  for (size_t i = 0; i < n; ++i) {
    if (down[i].empty()) continue;
    TKivExpression expression;
    expression.CopySettingsFrom(settings);
    if (down[i].size() == 1) {
      expression.SetRoot(std::move(down[i].front()));
    } else {
      auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
      for (auto& part : down[i]) conjunction->AddOperand(std::move(part));
      expression.SetRoot(std::move(conjunction));
    }
    // The item's operator takes what it can use for its own scan; the part of the expression left
    // afterwards is kept to be tested when the item is bound.
    expression.AssignToOperator(*items_[i]->Op, false);
    if (!expression.IsEmpty()) {
      stay.push_back(expression.TakeRoot());
      stayItem.push_back(static_cast<int32_t>(i));
    }
  }

  // Order runs only now because its ranking uses the Narrowed and Filtered flags and the edges set
  // above.
  Order();

  // Tests go to the first step at which every item they read is bound.
  std::vector<int32_t> stepOf(n, 0);
  for (size_t k = 0; k < steps_.size(); ++k)
    stepOf[static_cast<size_t>(steps_[k]->Item)] = static_cast<int32_t>(k);
  auto place = [&](std::unique_ptr<TKivExprNode> part, size_t k) {
    steps_[k]->TestTexts.push_back(Describe(*part));
    steps_[k]->TestParts.push_back(std::move(part));
  };
  for (size_t p = 0; p < pending.size(); ++p) {
    // A part that reads no item, such as 1 = 1, keeps last at 0 and is tested at the first step.
    int32_t last = 0;
    for (const int32_t item : pendingItems[p])
      last = std::max(last, stepOf[static_cast<size_t>(item)]);
    place(std::move(pending[p]), static_cast<size_t>(last));
  }
  for (size_t s = 0; s < stay.size(); ++s)
    place(std::move(stay[s]), static_cast<size_t>(stepOf[static_cast<size_t>(stayItem[s])]));
  // Unplaced parts go to the last step, where every item is bound, whatever fields they read.
  for (auto& part : unplaced) place(std::move(part), steps_.size() - 1);
  // Each step's parts become one expression with the condition's settings, under an AND when there
  // are several; TestParts is then emptied, leaving Test as their only owner.
  for (auto& step : steps_) {
    if (step->TestParts.empty()) continue;
    step->Test = std::make_unique<TKivExpression>();
    step->Test->CopySettingsFrom(settings);
    if (step->TestParts.size() == 1) {
      step->Test->SetRoot(std::move(step->TestParts.front()));
    } else {
      auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
      for (auto& part : step->TestParts) conjunction->AddOperand(std::move(part));
      step->Test->SetRoot(std::move(conjunction));
    }
    step->TestParts.clear();
  }
  // The whole condition now lives in the item operators, the edges and the step tests.
  condition_.reset();
}

// Greedy: each round picks, among unbound items joined by an edge to a bound item, the best by
// rank, else the best unbound item. Example: edges A-B and B-C, C narrowed: C first, then B, then
// A, keyed on A-B.
void TKivAOMultiJoin::Order() {
  const size_t n = items_.size();
  std::vector<uint8_t> bound(n, 0);
  // Rank of an item as the next step: narrowed first, then filtered, then
  // FROM order.
  auto better = [&](size_t a, size_t b) {
    // Ranks narrowed above not narrowed, then filtered above not filtered, then the earlier FROM
    // item.
    if (items_[a]->Narrowed != items_[b]->Narrowed) return items_[a]->Narrowed;
    if (items_[a]->Filtered != items_[b]->Filtered) return items_[a]->Filtered;
    return a < b;
  };
  auto connected = [&](size_t i) {
    for (const TEdge& e : edges_) {
      const size_t a = e.ItemA;
      const size_t b = e.ItemB;
      if ((a == i && bound[b] != 0) || (b == i && bound[a] != 0)) return true;
    }
    return false;
  };
  for (size_t k = 0; k < n; ++k) {
    size_t pick = n;
    for (size_t i = 0; i < n; ++i)
      if (bound[i] == 0 && connected(i) && (pick == n || better(i, pick))) pick = i;
    if (pick == n)  // nothing reaches further: a new start, as a product
      for (size_t i = 0; i < n; ++i)
        if (bound[i] == 0 && (pick == n || better(i, pick))) pick = i;
    auto step = std::make_unique<TStep>();
    step->Item = static_cast<int32_t>(pick);
    for (const TEdge& e : edges_) {
      const size_t a = e.ItemA;
      const size_t b = e.ItemB;
      int32_t own = -1;
      int32_t other = -1;
      // own is the picked item's column and other the bound item's. Edges with neither end bound
      // are skipped, so each edge becomes a key exactly once, at the step binding the later of its
      // two items.
      if (a == pick && bound[b] != 0) {
        own = e.ColumnA;
        other = e.ColumnB;
      } else if (b == pick && bound[a] != 0) {
        own = e.ColumnB;
        other = e.ColumnA;
      } else {
        continue;
      }
      TStep::TKey key{};
      key.BoundItem = static_cast<int32_t>(a == pick ? b : a);
      key.BoundColumn = other;
      key.OwnColumn = own;
      key.HashMode = KivJoinHashMode(Column(own).FieldType, Column(other).FieldType);
      step->Keys.push_back(key);
      step->KeyTexts.push_back(e.Text);
    }
    bound[pick] = 1;
    steps_.push_back(std::move(step));
  }
}

// planned_ makes planning happen once; later calls only describe. Access is "hash" with keys,
// "scan" for a key-less first step and "cross" for a later key-less step, a product.
std::vector<TKivPlanStep> TKivAOMultiJoin::Plan() {
  if (!planned_) {
    planned_ = true;
    SplitCondition();
    if (steps_.empty()) Order();
  }
  std::vector<TKivPlanStep> lines;
  for (size_t k = 0; k < steps_.size(); ++k) {
    const TStep& step = *steps_[k];
    const TItem& item = *items_[static_cast<size_t>(step.Item)];
    TKivPlanStep line;
    line.Step = static_cast<int32_t>(k + 1);
    line.Table = item.Label;
    line.Access = !step.Keys.empty() ? "hash" : k == 0 ? "scan" : "cross";
    std::vector<std::string> texts = step.KeyTexts;
    texts.insert(texts.end(), item.FilterTexts.begin(), item.FilterTexts.end());
    texts.insert(texts.end(), step.TestTexts.begin(), step.TestTexts.end());
    line.Condition = JoinTexts(texts);
    lines.push_back(std::move(line));
  }
  return lines;
}

// --- running ---------------------------------------------------------------------------------

void TKivAOMultiJoin::BeforeOpen() {
  // Planning must be finished before the step tests are bound and the slots are counted below.
  Plan();
  // Copies of selected columns were appended after construction.
  for (int32_t c = static_cast<int32_t>(itemOfColumn_.size()); c < ColumnCount(); ++c) {
    // Stays -1 when the column comes from no item; such columns are read through
    // TKivAO::ReadSourceColumn.
    int32_t item = -1;
    for (size_t i = 0; i < items_.size() && item < 0; ++i)
      if (Column(c).SourceOperator == items_[i]->Op.get()) item = static_cast<int32_t>(i);
    itemOfColumn_.push_back(item);
  }
  // Collects each column the join must copy: those the step tests read, visible columns and their
  // expressions' inputs, and both edge columns. A column seen twice keeps its first slot.
  std::vector<int32_t> read;
  for (auto& step : steps_) {
    if (step->Test == nullptr) continue;
    // Bound to this operator, so the tests' fields read through ReadSourceColumn and see the
    // combination at current_.
    step->Test->BindToAO(this);
    CollectBoundColumns(step->Test.get(), read);
  }
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    const int32_t c = visibleColumns_[i];
    read.push_back(c);
    if (Column(c).IsExpression) CollectBoundColumns(Column(c).Expression, read);
  }
  for (const TEdge& e : edges_) {
    read.push_back(e.ColumnA);
    read.push_back(e.ColumnB);
  }
  for (auto& item : items_) item->SlotOf.assign(static_cast<size_t>(item->Op->ColumnCount()), -1);
  for (const int32_t c : read) {
    const TKivFieldLink& link = Column(c);
    const int32_t i = ItemOfColumn(c);
    // Expression columns are computed rather than copied, and columns of no item are skipped.
    if (link.IsExpression || i < 0) continue;
    TItem& item = *items_[static_cast<size_t>(i)];
    int32_t& slot = item.SlotOf[static_cast<size_t>(link.SourceFieldNo)];
    if (slot >= 0) continue;
    // Slots are numbered in first-seen order, and ExposeColumn is called once per distinct item
    // column.
    slot = item.Width++;
    item.Op->ExposeColumn(link.SourceFieldNo);
  }
  for (auto& item : items_) item->Op->ExposeSomeColumn();
  for (auto& step : steps_) {
    // The key columns now turn into slots; edge columns were added to read above, so these slots
    // are assigned.
    for (TStep::TKey& key : step->Keys) {
      key.OwnSlot = items_[static_cast<size_t>(step->Item)]
                        ->SlotOf[static_cast<size_t>(Column(key.OwnColumn).SourceFieldNo)];
      key.BoundSlot = items_[static_cast<size_t>(key.BoundItem)]
                          ->SlotOf[static_cast<size_t>(Column(key.BoundColumn).SourceFieldNo)];
    }
    step->Probe.assign(step->Keys.size(), nullptr);
  }
}

// Opens the item and builds ColumnOfSlot from SlotOf. With allRows false only one row's space is
// made: the streamed first item, filled one row at a time by NextGroup.
void TKivAOMultiJoin::BufferItem(TItem& item, bool allRows) {
  TKivAO& op = *item.Op;
  op.Open(false);
  item.ColumnOfSlot.assign(static_cast<size_t>(item.Width), 0);
  for (size_t c = 0; c < item.SlotOf.size(); ++c)
    if (item.SlotOf[c] >= 0)
      item.ColumnOfSlot[static_cast<size_t>(item.SlotOf[c])] = static_cast<int32_t>(c);
  item.Values.clear();
  item.Rows = 0;
  if (!allRows) {
    item.Values.resize(static_cast<size_t>(item.Width));
    return;
  }
  // Growing by reallocation would copy every value kept so far.
  item.Values.reserve(static_cast<size_t>(std::max<int64_t>(op.RecordCount(), 0)) *
                      static_cast<size_t>(item.Width));
  TKivVariant value;
  for (op.First(); !op.Eof(); op.Next()) {
    for (int32_t k = 0; k < item.Width; ++k) {
      op.GetFieldValue(value, item.ColumnOfSlot[static_cast<size_t>(k)], true);
      item.Values.emplace_back();
      item.Values.back().Assign(value, true);
    }
    ++item.Rows;
  }
}

// Streaming only: reads the first item's rows until one yields a match, then sorts that group and
// points current_ at its first combination. The first item has already moved past that row, so the
// next call continues; at the end current_ is null and it returns false.
bool TKivAOMultiJoin::NextGroup() {
  const size_t n = items_.size();
  TItem& first = *items_.front();
  found_.clear();
  order_.clear();
  row_ = 0;
  while (!first.Op->Eof()) {
    // The first item's current row is its whole copy: row 0.
    for (int32_t k = 0; k < first.Width; ++k)
      first.Op->GetFieldValue(first.Values[static_cast<size_t>(k)],
                              first.ColumnOfSlot[static_cast<size_t>(k)], true);
    // The group's combinations keep reading row 0 after the Next call below moves the operator, so
    // borrowed values are replaced by copies of their own.
    for (TKivVariant& v : first.Values)
      if (v.Borrowed()) {
        TKivVariant copy;
        copy.Assign(v, true);
        v = std::move(copy);
      }
    first.Rows = 1;
    bound_.assign(n, -1);
    // During enumeration current_ points into bound_, so step tests read the rows being tried.
    current_ = bound_.data();
    Enumerate(0);
    first.Op->Next();
    if (!found_.empty()) {
      SortFound();
      current_ = found_.data() + order_.front() * n;
      return true;
    }
  }
  current_ = nullptr;
  return false;
}

// found_ holds n row numbers per combination, indexed by item in FROM order. Lexicographic order
// sorts by the first item's row, then the second's, like nested loops in FROM order: (1,0), (0,2),
// (0,1) become (0,1), (0,2), (1,0).
void TKivAOMultiJoin::SortFound() {
  // The chain's order: by the row positions of the items in FROM order.
  const size_t n = items_.size();
  const size_t count = found_.size() / n;
  order_.resize(count);
  for (size_t i = 0; i < count; ++i) order_[i] = i;
  const int32_t* rows = found_.data();
  auto before = [&](size_t a, size_t b) {
    return std::lexicographical_compare(rows + a * n, rows + a * n + n, rows + b * n,
                                        rows + b * n + n);
  };
  if (!std::is_sorted(order_.begin(), order_.end(), before))
    std::sort(order_.begin(), order_.end(), before);
}

// A counting sort of rows into buckets. The bucket count is the smallest power of two that is at
// least 16 and at least twice the rows: 100 rows give 256 buckets, Mask 255. Rows with any NULL
// key go in no bucket.
void TKivAOMultiJoin::BuildHash(TStep& step) {
  if (step.Keys.empty()) return;
  const TItem& item = *items_[static_cast<size_t>(step.Item)];
  const size_t rows = static_cast<size_t>(item.Rows);
  size_t buckets = 16;
  while (buckets < rows * 2) buckets *= 2;
  step.Mask = static_cast<uint32_t>(buckets - 1);
  step.RowHash.assign(rows, 0);
  std::vector<uint8_t> usable(rows, 1);
  step.BucketStart.assign(buckets + 1, 0);
  for (size_t r = 0; r < rows; ++r) {
    uint32_t hash = kKeySeed;
    for (const TStep::TKey& key : step.Keys) {
      const TKivVariant& v = item.Value(static_cast<int32_t>(r), key.OwnSlot);
      if (v.IsNull()) {
        usable[r] = 0;  // a NULL key equals nothing
        break;
      }
      hash = Combine(hash, KivJoinKeyHash(v, key.HashMode));
    }
    step.RowHash[r] = hash;
    if (usable[r] != 0) ++step.BucketStart[(hash & step.Mask) + 1];
  }
  // Afterwards BucketStart[b] is where bucket b begins and BucketStart[buckets] is the number of
  // usable rows.
  for (size_t b = 0; b < buckets; ++b) step.BucketStart[b + 1] += step.BucketStart[b];
  step.BucketRows.assign(static_cast<size_t>(step.BucketStart[buckets]), 0);
  // A copy, so BucketStart keeps each bucket's start; rows are placed in ascending row order
  // within each bucket.
  std::vector<int32_t> fill(step.BucketStart);  // next free place per bucket
  for (size_t r = 0; r < rows; ++r)
    if (usable[r] != 0)
      step.BucketRows[static_cast<size_t>(fill[step.RowHash[r] & step.Mask]++)] =
          static_cast<int32_t>(r);
}

// Binds the item of step k to each of its rows that match the items bound
// before, and goes on with the next step; a complete combination is kept.
void TKivAOMultiJoin::Enumerate(size_t k) {
  // Every item is bound here, so the n entries of bound_ form one complete combination.
  if (k == steps_.size()) {
    found_.insert(found_.end(), bound_.begin(), bound_.end());
    return;
  }
  TStep& step = *steps_[k];
  const TItem& item = *items_[static_cast<size_t>(step.Item)];
  // A reference into bound_, reset to -1 on leaving, so after backtracking no stale row stays
  // bound for this item.
  int32_t& position = bound_[static_cast<size_t>(step.Item)];
  auto visit = [&](int32_t r) {
    position = r;
    // A failing test ends the branch: later steps never see this row.
    if (step.Test != nullptr && !step.Test->IsTrue()) return;
    Enumerate(k + 1);
  };
  if (step.Keys.empty()) {
    for (int32_t r = 0; r < item.Rows; ++r) visit(r);
  } else {
    // The same seed and key order as BuildHash. A NULL bound key matches nothing, so this branch
    // ends without visiting any row.
    uint32_t hash = kKeySeed;
    for (size_t i = 0; i < step.Keys.size(); ++i) {
      const TStep::TKey& key = step.Keys[i];
      const TItem& other = *items_[static_cast<size_t>(key.BoundItem)];
      const TKivVariant& v = other.Value(bound_[static_cast<size_t>(key.BoundItem)], key.BoundSlot);
      if (v.IsNull()) {
        position = -1;
        return;
      }
      step.Probe[i] = &v;
      hash = Combine(hash, KivJoinKeyHash(v, key.HashMode));
    }
    const int32_t end = step.BucketStart[(hash & step.Mask) + 1];
    for (int32_t b = step.BucketStart[hash & step.Mask]; b < end; ++b) {
      const int32_t r = step.BucketRows[static_cast<size_t>(b)];
      // Comparing the stored full hash first rejects other keys sharing the bucket before any
      // value comparison.
      if (step.RowHash[static_cast<size_t>(r)] != hash) continue;
      bool equal = true;
      for (size_t i = 0; i < step.Keys.size() && equal; ++i)
        equal = step.Probe[i]->Compare(item.Value(r, step.Keys[i].OwnSlot), false, false, false) ==
                crEqual;
      if (equal) visit(r);
    }
  }
  position = -1;
}

// Nothing happens once materialised_ is set. Streaming is chosen only when the plan's first step
// binds item 0.
void TKivAOMultiJoin::Execute() {
  if (materialised_) return;
  // When the plan starts at the first item, its rows come in FROM order by
  // themselves: each is read once, its matches found and sorted, and only
  // that row is kept (the two-way chain's streaming of its left side).
  // Otherwise every item is copied, all matches found, then sorted.
  stream_ = steps_.front()->Item == 0;
  // In streaming mode the first item keeps one row and the others are copied whole; every other
  // mode copies all items.
  for (size_t i = 0; i < items_.size(); ++i) BufferItem(*items_[i], !(stream_ && i == 0));
  for (auto& step : steps_) BuildHash(*step);
  if (!stream_) {
    bound_.assign(items_.size(), -1);
    current_ = bound_.data();
    found_.clear();
    Enumerate(0);
    SortFound();
  }
  // The item operators and the copies are released right after this, so the join's rows must be
  // taken from them here.
  Materialise();
  for (auto& item : items_) {
    item->Values.clear();
    item->Values.shrink_to_fit();
    item->Op.reset();
  }
  found_.clear();
  found_.shrink_to_fit();
  order_.clear();
  order_.shrink_to_fit();
  for (auto& step : steps_) {
    step->RowHash.clear();
    step->BucketRows.clear();
    step->BucketStart.clear();
  }
}

// Streaming restarts the first item and reads its first group; otherwise current_ points at the
// first combination in sorted order, or is null when there is none.
void TKivAOMultiJoin::FirstSource() {
  row_ = 0;
  if (stream_) {
    items_.front()->Op->First();
    NextGroup();
    return;
  }
  const size_t n = items_.size();
  current_ = row_ < order_.size() ? found_.data() + order_[row_] * n : nullptr;
}

void TKivAOMultiJoin::NextSource() {
  ++row_;
  // At the end of a streamed group the next group is read; NextGroup sets row_ back to 0.
  if (stream_ && row_ >= order_.size()) {
    NextGroup();
    return;
  }
  const size_t n = items_.size();
  current_ = row_ < order_.size() ? found_.data() + order_[row_] * n : nullptr;
}

// Streaming clears order_ once no group is left, so this turns true at the end in both modes.
bool TKivAOMultiJoin::SourceEof() {
  return row_ >= order_.size();
}

// current_[i] is the row of item i in the current combination; columns of no item, or calls with
// no combination, fall back to TKivAO::ReadSourceColumn.
void TKivAOMultiJoin::ReadSourceColumn(TKivVariant& value, int32_t columnNo,
                                       const TKivFieldLink& link) {
  const int32_t i = ItemOfColumn(columnNo);
  if (i < 0 || current_ == nullptr) {
    TKivAO::ReadSourceColumn(value, columnNo, link);
    return;
  }
  const TItem& item = *items_[static_cast<size_t>(i)];
  const int32_t slot = item.SlotOf[static_cast<size_t>(link.SourceFieldNo)];
  const int32_t row = current_[i];
  if (slot < 0 || row < 0)
    KivRaiseFmt(10309, KivMsg::kInvalidFieldLink, {link.TableName, columnNo});
  value.Assign(item.Value(row, slot), false);
}

// --- describing a tree -------------------------------------------------------------------------

namespace {

// The width of the three text columns; longer texts are cut in ReadSourceColumn.
constexpr int32_t kPlanTextSize = 255;

// A planned join adds its own steps and a table one scan line; any other operator lists its left
// subtree, then its right, then its own line. Steps are numbered in the order they are added.
void DescribeInto(TKivAO& op, std::vector<TKivPlanStep>& out) {
  auto add = [&](std::string table, std::string access, std::string condition) {
    TKivPlanStep step;
    step.Step = static_cast<int32_t>(out.size() + 1);
    step.Table = std::move(table);
    step.Access = std::move(access);
    step.Condition = std::move(condition);
    out.push_back(std::move(step));
  };
  auto conditionText = [](const TKivAO& o) {
    const TKivExpression* c = o.Condition();
    return c != nullptr && !c->IsEmpty() ? Describe(*c->Root()) : std::string();
  };
  if (auto* planned = dynamic_cast<TKivAOMultiJoin*>(&op)) {
    // A step of the planned join carries its own conditions; the item
    // below it (a table) shows none of its own.
    for (TKivPlanStep& step : planned->Plan()) add(step.Table, step.Access, step.Condition);
    return;
  }
  if (auto* table = dynamic_cast<TKivAOTable*>(&op)) {
    add(LabelOf(*table), "scan", conditionText(*table));
    return;
  }
  if (op.Left() != nullptr) DescribeInto(*op.Left(), out);
  if (op.Right() != nullptr) DescribeInto(*op.Right(), out);
  if (dynamic_cast<TKivAOJoin*>(&op) != nullptr) {
    // Index 0 and index 1 both show "join", and indexes of 5 or more also show "join".
    static constexpr const char* kKinds[] = {"join", "join", "left join", "right join",
                                             "full join"};
    const auto kind = static_cast<size_t>(op.ExprJoinKind());
    add(LabelOf(op), kind < 5 ? kKinds[kind] : "join", conditionText(op));
  } else if (dynamic_cast<TKivAOGroupBy*>(&op) != nullptr) {
    // Operators not matched here add no line of their own, only those of their children.
    add("", "group", conditionText(op));
  } else if (dynamic_cast<TKivAOUnion*>(&op) != nullptr) {
    add("", "set operation", "");
  } else if (dynamic_cast<TKivAOSingleRow*>(&op) != nullptr) {
    add("", "one row", conditionText(op));
  }
}

}  // namespace

std::vector<TKivPlanStep> KivDescribePlan(TKivAO& root) {
  std::vector<TKivPlanStep> steps;
  DescribeInto(root, steps);
  return steps;
}

// Four columns: an integer step number, then table, access and condition as text of at most
// kPlanTextSize.
TKivAOPlanRows::TKivAOPlanRows(std::vector<TKivPlanStep> steps, std::string_view sessionName)
    : steps_(std::move(steps)) {
  resultSessionName_ = std::string(sessionName);
  static constexpr const char* kNames[] = {"step", "table", "access", "condition"};
  for (int32_t c = 0; c < 4; ++c) {
    TKivFieldLink link;
    link.Name = kNames[c];
    link.SourceName = link.Name;
    link.FieldType = c == 0 ? aftInteger : aftVarchar;
    link.Size = c == 0 ? 0 : kPlanTextSize;
    link.SourceOperator = this;  // the rows are the operator's own
    link.SourceFieldNo = c;
    link.Hidden = false;
    AppendColumn(std::move(link));
  }
}

void TKivAOPlanRows::ReadSourceColumn(TKivVariant& value, int32_t columnNo,
                                      const TKivFieldLink& /*link*/) {
  // row_ must be a valid index into steps_; it is not checked here.
  const TKivPlanStep& step = steps_[row_];
  // The scratch value keeps the type of what it held last.
  value.Clear();
  if (columnNo == 0) {
    value.SetAsInteger(step.Step);
    return;
  }
  const std::string& text = columnNo == 1   ? step.Table
                            : columnNo == 2 ? step.Access
                                            : step.Condition;
  // Left cleared, so an empty text, such as the table of a group step, reads as NULL.
  if (text.empty()) return;  // NULL
  // A longer text keeps 252 characters plus "...", 255 in all; a 300-character condition shows its
  // first 252.
  value.SetAsString(text.size() <= static_cast<size_t>(kPlanTextSize)
                        ? text
                        : text.substr(0, static_cast<size_t>(kPlanTextSize) - 3) + "...");
}
