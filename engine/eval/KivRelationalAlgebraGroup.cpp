// The grouping operator: hash aggregation of its child's rows and the
// aggregate functions COUNT, SUM, AVG, MIN and MAX (with DISTINCT).
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "platform/KivText.h"

namespace {

// Starting value of a group's key hash. GroupOfCurrentRow folds in each key part by xor, then a
// multiply by 16777619.
constexpr uint32_t kGroupSeed = 2166136261u;

}  // namespace

// One aggregate's running state within one group.
struct TKivAOGroupBy::TState {
  // Count decides the empty case. In LoadGroup, SUM, AVG, MIN and MAX give NULL while it is 0, and
  // Accumulate uses Count > 1 to know Extreme already holds a value.
  int64_t Count = 0;  // rows (COUNT(*)) or non-NULL values taken
  // Used only for a SUM whose integerSum_ flag is set. Overflow raises rather than wraps.
  int64_t IntSum = 0;
  // AVG always sums here, and so does a SUM over a non-integer type.
  double FloatSum = 0;
  TKivVariant Extreme;  // MIN/MAX so far (an owned copy)
  // DISTINCT: the values taken, by hash.
  std::unique_ptr<std::unordered_map<uint32_t, std::vector<TKivVariant>>> Seen;
};

// Takes ownership of the child and mirrors each child column c as this operator's column c. It is
// hidden and plain, with SourceFieldNo c. Child column numbers therefore index keySlotOf_, which
// is sized childCount_.
TKivAOGroupBy::TKivAOGroupBy(std::unique_ptr<TKivAO> child, std::unique_ptr<TKivFields> groupBy,
                             std::vector<TKivExpression*> keyExpressions)
    : groupBy_(std::move(groupBy)), keyExpressions_(std::move(keyExpressions)) {
  left_ = std::move(child);
  resultSessionName_ = left_->ResultSessionName();
  childCount_ = left_->ColumnCount();
  for (int32_t c = 0; c < childCount_; ++c) {
    TKivFieldLink link = left_->Column(c);
    // The copy reads through left_ in ReadSourceColumn rather than from a row set, so the child's
    // display name, expression and source links are dropped.
    link.DisplayName.clear();
    link.SourceOperator = left_.get();
    link.SourceDataSet = nullptr;
    link.SourceFieldNo = c;
    link.SecondFieldNo = -1;
    link.Hidden = true;
    link.IsExpression = false;
    link.HasAggregate = false;
    link.Expression = nullptr;
    link.IsCopy = false;
    AppendColumn(std::move(link));
  }
}

TKivAOGroupBy::~TKivAOGroupBy() = default;

// Searches only this operator's own columns, through FindInnerFields.
int32_t TKivAOGroupBy::FindFields(std::string_view fieldName, std::string_view tableName,
                                  bool plainSearch, TKivIntegerArray& result) {
  return FindInnerFields(fieldName, tableName, plainSearch, result);
}

namespace {

// Every bound column of this operator below node.
void CollectOwnColumns(const TKivExprNode& node, const TKivExprOperator* self,
                       std::vector<int32_t>& columns) {
  // Only field leaves bound to self with a resolved column number are gathered. Duplicates are
  // kept.
  if (node.Kind() == TKivExprNodeKind::Field) {
    const auto& field = static_cast<const TKivExprNodeField&>(node);
    if (field.AO() == self && field.FieldNo() >= 0) columns.push_back(field.FieldNo());
    return;
  }
  for (size_t i = 0; i < node.OperandCount(); ++i) CollectOwnColumns(*node.Operand(i), self, columns);
}

// Two trees that compute the same value from the same row: same kinds,
// operators, types and constants, fields bound to the same column. Nodes
// whose value is not the row's alone (aggregates, sub-queries) never match.
bool SameComputation(TKivExprNode& a, TKivExprNode& b) {
  // The same node object always matches, even one of the kinds refused below.
  if (&a == &b) return true;
  if (a.Kind() != b.Kind() || a.Operator != b.Operator || a.OperandCount() != b.OperandCount())
    return false;
  switch (a.Kind()) {
    case TKivExprNodeKind::Field: {
      const auto& fa = static_cast<const TKivExprNodeField&>(a);
      const auto& fb = static_cast<const TKivExprNodeField&>(b);
      // An unbound field, with no operator or a negative column, never matches, not even another
      // unbound one.
      return fa.AO() != nullptr && fa.AO() == fb.AO() && fa.FieldNo() >= 0 &&
             fa.FieldNo() == fb.FieldNo();
    }
    case TKivExprNodeKind::Const: {
      const auto& ca = static_cast<const TKivExprNodeConst&>(a);
      const auto& cb = static_cast<const TKivExprNodeConst&>(b);
      const TKivVariant& va = ca.Value();
      const TKivVariant& vb = cb.Value();
      // A parameter never matches a literal, even of equal value. Types must be identical, so a 1
      // and a 1.0 of different types differ.
      if (ca.IsParameter != cb.IsParameter || va.DataType() != vb.DataType()) return false;
      // Two NULLs of the same type match; a NULL and a value never do.
      if (va.IsNull() || vb.IsNull()) return va.IsNull() && vb.IsNull();
      return va.Compare(vb, false, false, false) == crEqual;
    }
    case TKivExprNodeKind::Aggregated:
    case TKivExprNodeKind::SubQuery:
    case TKivExprNodeKind::SubQueryIn:
    case TKivExprNodeKind::SubQueryExists:
    case TKivExprNodeKind::System:
      return false;
    default:
      break;
  }
  // A CAST or a function differs from another of the same operator at
  // most in the type it answers.
  if (a.GetDataType() != b.GetDataType()) return false;
  // Operands are compared in order, so a+b does not match b+a.
  for (size_t i = 0; i < a.OperandCount(); ++i)
    if (!SameComputation(*a.Operand(i), *b.Operand(i))) return false;
  return true;
}

}  // namespace

// Linear scan of the GROUP BY expressions. A key with no root is skipped.
bool TKivAOGroupBy::IsKeyExpression(TKivExprNode& node) const {
  for (const TKivExpression* key : keyExpressions_)
    if (key->Root() != nullptr && SameComputation(*key->Root(), node)) return true;
  return false;
}

// Walks a select item or the condition. A subtree outside any aggregate that computes a GROUP BY
// expression counts as key: its columns become carried and it is not descended. Each aggregate
// node is recorded once in aggregates_, and fields outside aggregates go to bare for the later
// check.
void TKivAOGroupBy::CollectAggregates(TKivExprNode& node, bool insideAggregate,
                                      std::vector<int32_t>& bare) {
  // Inside an aggregate, a key expression's columns are read row by row while accumulating, so no
  // match is sought there.
  if (!insideAggregate && !keyExpressions_.empty() && IsKeyExpression(node)) {
    // Its columns need no grouping of their own: the group's first row
    // gives the part the key's value.
    CollectOwnColumns(node, this, carriedColumns_);
    return;
  }
  if (node.Kind() == TKivExprNodeKind::Aggregated) {
    // An aggregate inside another, such as SUM(COUNT(x)), raises here.
    if (insideAggregate)
      KivRaiseFmt(kKivErrNestedAggregate, KivMsg::kNestedAggregate,
                  {ExprOperatorText(node.Operator)});
    auto* aggregate = static_cast<TKivExprNodeAggregated*>(&node);
    // Deduplicated by node identity: a node reached twice gets one state slot, while two equal
    // aggregates written separately get two.
    if (std::find(aggregates_.begin(), aggregates_.end(), aggregate) == aggregates_.end())
      aggregates_.push_back(aggregate);
    for (size_t i = 0; i < node.OperandCount(); ++i)
      CollectAggregates(*node.Operand(i), true, bare);
    return;
  }
  if (node.Kind() == TKivExprNodeKind::Field) {
    auto& field = static_cast<TKivExprNodeField&>(node);
    // Fields under an aggregate are read live during accumulation and escape the GROUP BY check.
    if (!insideAggregate && field.AO() == this && field.FieldNo() >= 0)
      bare.push_back(field.FieldNo());
    return;
  }
  for (size_t i = 0; i < node.OperandCount(); ++i)
    CollectAggregates(*node.Operand(i), insideAggregate, bare);
}

// Must run before Execute: it fixes hashedCount_, stride_, keySlotOf_, aggregates_ and
// integerSum_, which grouping and reading depend on.
void TKivAOGroupBy::BeforeOpen() {
  if (condition_ != nullptr && !condition_->IsEmpty()) condition_->BindToAO(this);

  keyColumns_.clear();
  // keySlotOf_ maps a child column to its position in a group's stored key row; -1 means the group
  // stores no value for it.
  keySlotOf_.assign(static_cast<size_t>(childCount_), -1);
  if (groupBy_ != nullptr) {
    for (int32_t i = 0; i < groupBy_->Count(); ++i) {
      const TKivSelectListItem& item = groupBy_->Item(i);
      const std::string written =
          item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName;
      TKivIntegerArray found;
      FindFields(item.FieldName, item.TableName, true, found);
      const int32_t matches = PreferInputColumns(item.FieldName, found);
      // Only columns of the source group rows; a computed select item
      // (found by its alias) has no value before its group exists.
      if (matches == 0 || Column(found[0]).IsExpression)
        KivRaiseFmt(kKivErrGroupByField, KivMsg::kCannotFindField, {written});
      if (matches > 1)
        KivRaiseFmt(kKivErrAmbiguousColumn, KivMsg::kAmbiguousFieldReference, {written});
      const int32_t childColumn = Column(found[0]).SourceFieldNo;
      // A column named twice in GROUP BY keeps its first slot, so GROUP BY a, a hashes one part.
      if (keySlotOf_[static_cast<size_t>(childColumn)] >= 0) continue;
      // Column keys take slots 0 to keyColumns_.size()-1 in the order written.
      keySlotOf_[static_cast<size_t>(childColumn)] = static_cast<int32_t>(keyColumns_.size());
      keyColumns_.push_back(found[0]);
    }
  }
  // Column keys hash first, then expression keys. With GROUP BY a, b, a+b this gives 3: slots 0
  // and 1 hold a and b, slot 2 holds the value of a+b.
  hashedCount_ = keyColumns_.size() + keyExpressions_.size();

  aggregates_.clear();
  carriedColumns_.clear();
  std::vector<int32_t> bare;
  // read gathers every column any key, select item or condition touches, so the child can be told
  // what to present.
  std::vector<int32_t> read(keyColumns_);
  for (TKivExpression* key : keyExpressions_) {
    key->BindToAO(this);
    // The parser refuses an aggregate in GROUP BY.
    KIV_ASSERT(!key->HasAggregate());
    CollectBoundColumns(key, read);
  }
  // A visible plain column is bare: it must later prove to be a GROUP BY column.
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    const int32_t c = visibleColumns_[i];
    const TKivFieldLink& link = Column(c);
    if (link.IsExpression) {
      if (link.Expression != nullptr && !link.Expression->IsEmpty()) {
        CollectAggregates(*link.Expression->Root(), false, bare);
        CollectBoundColumns(link.Expression, read);
      }
    } else {
      bare.push_back(c);
    }
  }
  // The condition is bound to this operator, so its aggregates join the list and its bare columns
  // face the same check.
  if (condition_ != nullptr && !condition_->IsEmpty()) {
    CollectAggregates(*condition_->Root(), false, bare);
    CollectBoundColumns(condition_.get(), read);
  }
  {
    // Carried columns take the kept positions after the key's.
    std::vector<int32_t> carried;
    // The swap empties carriedColumns_ so it can be refilled with only columns not already
    // slotted, each once.
    carried.swap(carriedColumns_);
    for (const int32_t c : carried) {
      const TKivFieldLink& link = Column(c);
      if (link.IsExpression || link.SourceFieldNo < 0) continue;
      int32_t& slot = keySlotOf_[static_cast<size_t>(link.SourceFieldNo)];
      if (slot >= 0) continue;
      // Carried slots follow the hashed ones. With hashedCount_ 3, the first carried column gets
      // slot 3 and the next slot 4. They are stored but neither hashed nor compared.
      slot = static_cast<int32_t>(hashedCount_ + carriedColumns_.size());
      carriedColumns_.push_back(c);
    }
  }
  // stride_ is the number of values each group occupies in keys_.
  stride_ = hashedCount_ + carriedColumns_.size();
  // Only a GROUP BY column may stand on its own; a carried one has its
  // group's value only inside the key's expression.
  const auto groupedColumns = static_cast<int32_t>(keyColumns_.size());
  for (const int32_t c : bare) {
    const TKivFieldLink& link = Column(c);
    if (link.IsExpression) continue;
    const int32_t slot = keySlotOf_[static_cast<size_t>(link.SourceFieldNo)];
    // A slot of -1, or a carried slot at or above groupedColumns, raises. For GROUP BY a+1,
    // selecting a alone fails, while selecting a+1 passes.
    if (slot < 0 || slot >= groupedColumns)
      KivRaiseFmt(
          kKivErrNotInGroupBy, KivMsg::kNotInGroupBy,
          {link.TableName, link.Name, c, link.DisplayName.empty() ? link.Name : link.DisplayName});
  }
  for (const int32_t c : read) {
    const TKivFieldLink& link = Column(c);
    if (!link.IsExpression && link.SourceFieldNo >= 0) left_->ExposeColumn(link.SourceFieldNo);
  }
  left_->ExposeSomeColumn();

  // integerSum_[j] is 1 only for a SUM over an integer base type. Such a sum is exact with an
  // overflow check; every other SUM and every AVG goes through FloatSum.
  integerSum_.assign(aggregates_.size(), 0);
  for (size_t j = 0; j < aggregates_.size(); ++j) {
    TKivExprNodeAggregated& node = *aggregates_[j];
    // COUNT(*) has no operand, and other aggregates need no flag.
    if (node.Operator != eocAggSum || node.OperandCount() == 0) continue;
    integerSum_[j] = IsIntegerType(AdvancedToBaseType(node.Operand(0)->GetDataType())) ? 1 : 0;
  }
}

// Evaluates the current child row's key parts into rowKey_, hashes them, and walks the bucket's
// chain for a group with equal keys. Otherwise it appends a new group, with key copies, carried
// values and fresh states. Without keys it always answers group 0, which Execute created.
int32_t TKivAOGroupBy::GroupOfCurrentRow() {
  const size_t keyCount = hashedCount_;
  if (keyCount == 0) return 0;
  const size_t columnKeys = keyColumns_.size();
  uint32_t hash = kGroupSeed;
  for (size_t k = 0; k < keyCount; ++k) {
    if (k < columnKeys)
      left_->GetFieldValue(rowKey_[k], Column(keyColumns_[k]).SourceFieldNo, true);
    else
      rowKey_[k].Assign(keyExpressions_[k - columnKeys]->EvaluateValue(true), false);
    hash = (hash ^ rowKey_[k].KeyHash()) * 16777619u;
  }
  // heads_ always has a power-of-two size, 1024 doubled as needed, so masking selects a bucket.
  const size_t bucket = hash & (heads_.size() - 1);
  for (int32_t g = heads_[bucket]; g >= 0; g = chain_[static_cast<size_t>(g)]) {
    // The stored hash filters cheaply before comparing the key parts one by one.
    if (keyHash_[static_cast<size_t>(g)] != hash) continue;
    bool same = true;
    for (size_t k = 0; k < keyCount && same; ++k)
      same = KivSameKey(rowKey_[k], keys_[static_cast<size_t>(g) * stride_ + k]);
    if (same) return g;
  }
  const int32_t g = groupCount_++;
  for (size_t k = 0; k < keyCount; ++k) {
    keys_.emplace_back();
    // rowKey_ is overwritten by the next row, so the group keeps owned copies.
    keys_.back().Assign(rowKey_[k], true);
  }
  // Carried values come from the group's first row only.
  for (const int32_t c : carriedColumns_) {
    TKivVariant value;
    left_->GetFieldValue(value, Column(c).SourceFieldNo, true);
    keys_.emplace_back();
    keys_.back().Assign(value, true);
  }
  keyHash_.push_back(hash);
  chain_.push_back(heads_[bucket]);
  heads_[bucket] = g;
  // states_ holds aggregates_.size() default TStates per group, group-major.
  states_.resize(static_cast<size_t>(groupCount_) * aggregates_.size());
  // Example: the 1025th group doubles 1024 buckets to 2048, and every chain is rebuilt from
  // keyHash_.
  if (static_cast<size_t>(groupCount_) > heads_.size()) {
    // Keep the chains short: twice the buckets, every group rehung.
    heads_.assign(heads_.size() * 2, -1);
    for (int32_t h = 0; h < groupCount_; ++h) {
      const size_t b = keyHash_[static_cast<size_t>(h)] & (heads_.size() - 1);
      chain_[static_cast<size_t>(h)] = heads_[b];
      heads_[b] = h;
    }
  }
  return g;
}

// Folds the current child row into each of the group's aggregate states, at index group*count+j in
// states_.
void TKivAOGroupBy::Accumulate(int32_t group) {
  const size_t count = aggregates_.size();
  for (size_t j = 0; j < count; ++j) {
    TKivExprNodeAggregated& node = *aggregates_[j];
    TState& state = states_[static_cast<size_t>(group) * count + j];
    // COUNT(*) counts every row, NULLs included.
    if (node.Operator == eocAggCountStar) {
      ++state.Count;
      continue;
    }
    const TKivVariant& value = node.Operand(0)->Evaluate();
    // Every other aggregate skips NULL, so a group of only NULLs keeps Count 0 and LoadGroup
    // yields NULL, or 0 for COUNT.
    if (value.IsNull()) continue;
    // A value already seen, with equal hash and KivSameKey, is skipped before counting. Over 1, 1,
    // 2, COUNT(DISTINCT) gives 2 and SUM(DISTINCT) gives 3.
    if (node.Distinct()) {
      if (state.Seen == nullptr)
        state.Seen = std::make_unique<std::unordered_map<uint32_t, std::vector<TKivVariant>>>();
      std::vector<TKivVariant>& bucket = (*state.Seen)[value.KeyHash()];
      if (std::any_of(bucket.begin(), bucket.end(),
                      [&](const TKivVariant& v) { return KivSameKey(v, value); }))
        continue;
      bucket.emplace_back();
      bucket.back().Assign(value, true);
    }
    ++state.Count;
    switch (node.Operator) {
      case eocAggSum:
      case eocAggAvg:
        if (integerSum_[j] != 0 && node.Operator == eocAggSum) {
          // Example: a running IntSum at the int64 maximum plus 1 raises instead of wrapping.
          if (__builtin_add_overflow(state.IntSum, value.AsLargeInt(), &state.IntSum))
            KivRaiseFmt(kKivErrSumOverflow, KivMsg::kAggregateOverflow, {"SUM"});
        } else {
          state.FloatSum += value.AsFloat();
        }
        break;
      case eocAggMin:
      case eocAggMax: {
        // The first value is always taken. A later one replaces it only if strictly smaller for
        // MIN or larger for MAX, so ties keep the earlier value.
        if (state.Count > 1) {
          const TKivCompareResult order = value.Compare(state.Extreme, false, false, false);
          if (order != (node.Operator == eocAggMin ? crLess : crGreater)) break;
        }
        state.Extreme.Assign(value, true);
        break;
      }
      default:
        break;  // COUNT(x): the count is all
    }
  }
}

// Turns the group's states into values and hands each to its node through SetGroupResult, so
// expressions over aggregates evaluate for this group.
void TKivAOGroupBy::LoadGroup(int32_t group) {
  const size_t count = aggregates_.size();
  TKivVariant result;
  for (size_t j = 0; j < count; ++j) {
    TKivExprNodeAggregated& node = *aggregates_[j];
    const TState& state = states_[static_cast<size_t>(group) * count + j];
    // A typed value converts what it is given into its own type: start over.
    result.Clear();
    switch (node.Operator) {
      case eocAggCount:
      case eocAggCountStar:
        // COUNT of an empty group is 0, never NULL.
        result.SetAsLargeInt(state.Count);
        break;
      case eocAggSum:
        // No values: NULL, not 0.
        if (state.Count == 0)
          result.Clear(integerSum_[j] != 0 ? bftSignedInt64 : bftFloat);
        else if (integerSum_[j] != 0)
          result.SetAsLargeInt(state.IntSum);
        else
          result.SetAsFloat(state.FloatSum);
        break;
      case eocAggAvg:
        if (state.Count == 0)
          result.Clear(bftFloat);
        else
          result.SetAsFloat(state.FloatSum / static_cast<double>(state.Count));
        break;
      default:  // MIN, MAX
        if (state.Count == 0)
          result.Clear(state.Extreme.DataType());
        else
          result.Assign(state.Extreme, false);
        break;
    }
    node.SetGroupResult(result);
  }
}

// Runs once per materialisation. One pass over the child builds every group, then the result is
// materialised. keys_ and states_, which LoadGroup and ReadSourceColumn read, are released
// afterwards.
void TKivAOGroupBy::Execute() {
  if (materialised_) return;
  const size_t keyCount = hashedCount_;
  groupCount_ = 0;
  keys_.clear();
  keyHash_.clear();
  chain_.clear();
  states_.clear();
  // The bucket count must stay a power of two for the mask in GroupOfCurrentRow.
  heads_.assign(1024, -1);
  rowKey_.clear();
  rowKey_.resize(keyCount);
  // Without GROUP BY there is one group, rows or not.
  if (keyCount == 0) {
    // Group 0 exists even for an empty child, so an aggregate over no rows gives one row: COUNT 0,
    // SUM NULL.
    groupCount_ = 1;
    states_.resize(aggregates_.size());
  }
  // While set, ReadSourceColumn answers from the child's live row, which aggregate operands and
  // key expressions need, instead of from stored keys.
  accumulating_ = true;
  for (left_->First(); !left_->Eof(); left_->Next()) Accumulate(GroupOfCurrentRow());
  accumulating_ = false;
  Materialise();
  keys_.clear();
  states_.clear();
}

// group_ is the output cursor over groups. Nothing is loaded when there are no groups.
void TKivAOGroupBy::FirstSource() {
  group_ = 0;
  if (group_ < groupCount_) LoadGroup(group_);
}

void TKivAOGroupBy::NextSource() {
  if (++group_ < groupCount_) LoadGroup(group_);
}

// Columns of other operators go to the base class. During accumulation, a child column reads the
// live row; afterwards it reads the current group's stored slot. A column with no slot raises
// NotInGroupBy.
void TKivAOGroupBy::ReadSourceColumn(TKivVariant& value, int32_t columnNo,
                                     const TKivFieldLink& link) {
  if (left_ == nullptr || link.SourceOperator != left_.get()) {
    TKivAO::ReadSourceColumn(value, columnNo, link);
    return;
  }
  if (accumulating_) {
    left_->GetFieldValue(value, link.SourceFieldNo, true);
    return;
  }
  const int32_t slot = keySlotOf_[static_cast<size_t>(link.SourceFieldNo)];
  if (slot < 0)
    KivRaiseFmt(kKivErrNotInGroupBy, KivMsg::kNotInGroupBy,
                {link.TableName, link.Name, columnNo,
                 link.DisplayName.empty() ? link.Name : link.DisplayName});
  value.Assign(keys_[static_cast<size_t>(group_) * stride_ + static_cast<size_t>(slot)], false);
}
