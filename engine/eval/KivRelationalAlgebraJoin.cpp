// The join operator: a hash join on the equality pairs (a loop over the
// buffered right side when there are none), outer joins, USING and NATURAL.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "eval/KivRelationalAlgebraImpl.h"
#include "platform/KivText.h"

namespace {

// Same seed as the grouping operator. Combine folds key parts in order, so swapping two pairs
// changes the hash.
constexpr uint32_t kKeySeed = 2166136261u;

uint32_t Combine(uint32_t hash, uint32_t part) {
  return (hash ^ part) * 16777619u;
}

// A column of a child, seen through the join: no longer linked to the
// child's row set, hidden until someone selects it.
TKivFieldLink CopyOfChildColumn(const TKivFieldLink& child, TKivAO* side, int32_t c) {
  // SourceOperator and SourceFieldNo tell ReadSourceColumn which child, and which of its columns,
  // to read.
  TKivFieldLink link = child;
  link.DisplayName.clear();
  link.SourceOperator = side;
  link.SourceDataSet = nullptr;
  link.SourceFieldNo = c;
  link.Hidden = true;
  link.IsExpression = false;
  link.HasAggregate = false;
  link.Expression = nullptr;
  link.IsCopy = false;
  return link;
}

}  // namespace

// Delegates with an empty clause: no USING, no NATURAL, no match condition.
TKivAOJoin::TKivAOJoin(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                       TKivExprJoinKind kind, std::vector<TKivJoinFieldPair> fieldPairs)
    : TKivAOJoin(std::move(left), std::move(right), kind, std::move(fieldPairs), TKivJoinClause()) {}

// Pairs are checked first. NATURAL then adds each left column name that also exists on the right
// and is not yet listed, compared case-insensitively. MergeSharedColumns lays out the columns.
TKivAOJoin::TKivAOJoin(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                       TKivExprJoinKind kind, std::vector<TKivJoinFieldPair> fieldPairs,
                       TKivJoinClause clause)
    : kind_(kind), matchCondition_(std::move(clause.MatchCondition)) {
  left_ = std::move(left);
  right_ = std::move(right);
  resultSessionName_ = left_->ResultSessionName();
  AddFieldPairs(std::move(fieldPairs));
  std::vector<std::string> shared = clause.UsingNames;
  if (clause.Natural) {
    TKivIntegerArray leftStar;
    // A "*" search yields every left column.
    left_->FindFields("*", "", true, leftStar);
    for (int32_t i = 0; i < leftStar.Count(); ++i) {
      const std::string& name = left_->Column(leftStar[i]).Name;
      TKivIntegerArray onRight;
      const bool known = std::any_of(shared.begin(), shared.end(), [&](const std::string& n) {
        return KivPlatform::AnsiSameText(n, name);
      });
      // Any right match adds the name; more than one match raises later in MergeSharedColumns.
      if (!known && right_->FindFields(name, "", true, onRight) > 0) shared.push_back(name);
    }
  }
  MergeSharedColumns(shared, clause.Natural);
}

TKivAOJoin::~TKivAOJoin() = default;

// Every pair is validated before any is added, so a bad pair leaves pairs_ unchanged.
void TKivAOJoin::AddFieldPairs(std::vector<TKivJoinFieldPair> fieldPairs) {
  for (const TKivJoinFieldPair& pair : fieldPairs) {
    if (pair.LeftColumn < 0 || pair.LeftColumn >= left_->ColumnCount() || pair.RightColumn < 0 ||
        pair.RightColumn >= right_->ColumnCount())
      KivRaiseFmt(kKivErrJoinPairColumn, KivMsg::kJoinFieldsSameTable,
                  {pair.LeftFieldName, pair.RightFieldName, pair.LeftColumn, pair.RightColumn});
  }
  for (TKivJoinFieldPair& pair : fieldPairs) pairs_.push_back(std::move(pair));
}

void TKivAOJoin::SetMatchCondition(std::unique_ptr<TKivExpression> condition) {
  matchCondition_ = std::move(condition);
}

// Layout: merged columns first (mergedCount_), then every left column, then every right column.
// Each shared name must resolve to exactly one column on each side and also becomes an equality
// pair.
void TKivAOJoin::MergeSharedColumns(const std::vector<std::string>& names, bool /*natural*/) {
  std::vector<int32_t> leftOf;
  std::vector<int32_t> rightOf;
  for (const std::string& name : names) {
    TKivIntegerArray l;
    TKivIntegerArray r;
    const int32_t onLeft = left_->FindFields(name, "", true, l);
    if (onLeft == 0) KivRaiseFmt(kKivErrUsingLeft, KivMsg::kJoinColumnNotFound, {name, "left"});
    if (onLeft > 1) KivRaiseFmt(kKivErrUsingAmbiguous, KivMsg::kAmbiguousFieldReference, {name});
    const int32_t onRight = right_->FindFields(name, "", true, r);
    if (onRight == 0) KivRaiseFmt(kKivErrUsingRight, KivMsg::kJoinColumnNotFound, {name, "right"});
    if (onRight > 1) KivRaiseFmt(kKivErrUsingAmbiguous, KivMsg::kAmbiguousFieldReference, {name});
    if (std::find(leftOf.begin(), leftOf.end(), l[0]) != leftOf.end()) continue;  // named twice
    leftOf.push_back(l[0]);
    rightOf.push_back(r[0]);
  }
  for (size_t i = 0; i < leftOf.size(); ++i) {
    TKivFieldLink link = CopyOfChildColumn(left_->Column(leftOf[i]), left_.get(), leftOf[i]);
    // The merged column belongs to neither table: only the bare name finds it.
    link.TableName.clear();
    link.TableAlias.clear();
    link.Shadowed = false;
    // SecondFieldNo keeps the right column so ReadSourceColumn can pick a side.
    link.SecondFieldNo = rightOf[i];
    AppendColumn(std::move(link));
    TKivJoinFieldPair pair;
    pair.LeftFieldName = names[i];
    pair.LeftColumn = leftOf[i];
    pair.RightFieldName = names[i];
    pair.RightColumn = rightOf[i];
    pairs_.push_back(std::move(pair));
  }
  mergedCount_ = static_cast<int32_t>(leftOf.size());
  for (int32_t c = 0; c < left_->ColumnCount(); ++c) {
    TKivFieldLink link = CopyOfChildColumn(left_->Column(c), left_.get(), c);
    link.SecondFieldNo = -1;  // the child resolves its own merged columns
    if (std::find(leftOf.begin(), leftOf.end(), c) != leftOf.end()) link.Shadowed = true;
    AppendColumn(std::move(link));
  }
  // Right columns therefore start at mergedCount_ + leftCount_.
  leftCount_ = left_->ColumnCount();
  for (int32_t c = 0; c < right_->ColumnCount(); ++c) {
    TKivFieldLink link = CopyOfChildColumn(right_->Column(c), right_.get(), c);
    link.SecondFieldNo = -1;
    if (std::find(rightOf.begin(), rightOf.end(), c) != rightOf.end()) link.Shadowed = true;
    AppendColumn(std::move(link));
  }
}

int32_t TKivAOJoin::FindFields(std::string_view fieldName, std::string_view tableName,
                               bool plainSearch, TKivIntegerArray& result) {
  return FindInnerFields(fieldName, tableName, plainSearch, result);
}

void TKivAOJoin::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  TKivAO::CollectParams(params);
  // Parameters of the match condition are reported along with the operator's own.
  if (matchCondition_ != nullptr) matchCondition_->CollectParams(params);
}

// Decides which child columns anyone reads, has the children present them,
// and lays out the buffered right row.
void TKivAOJoin::BeforeOpen() {
  // Both conditions are bound before CollectBoundColumns looks for their columns.
  if (matchCondition_ != nullptr && !matchCondition_->IsEmpty()) matchCondition_->BindToAO(this);
  if (condition_ != nullptr && !condition_->IsEmpty()) condition_->BindToAO(this);
  std::vector<int32_t> read;
  for (int32_t i = 0; i < visibleColumns_.Count(); ++i) {
    const int32_t c = visibleColumns_[i];
    read.push_back(c);
    if (Column(c).IsExpression) CollectBoundColumns(Column(c).Expression, read);
  }
  CollectBoundColumns(condition_.get(), read);
  CollectBoundColumns(matchCondition_.get(), read);

  std::vector<uint8_t> leftRead(static_cast<size_t>(left_->ColumnCount()), 0);
  std::vector<uint8_t> rightRead(static_cast<size_t>(right_->ColumnCount()), 0);
  for (const int32_t c : read) {
    const TKivFieldLink& link = Column(c);
    if (link.IsExpression) continue;
    if (link.SourceOperator == left_.get()) {
      leftRead[static_cast<size_t>(link.SourceFieldNo)] = 1;
      // A merged column may be read from either side, so both are exposed.
      if (link.SecondFieldNo >= 0) rightRead[static_cast<size_t>(link.SecondFieldNo)] = 1;
    } else if (link.SourceOperator == right_.get()) {
      rightRead[static_cast<size_t>(link.SourceFieldNo)] = 1;
    }
  }
  // Key columns are always read, selected or not.
  for (const TKivJoinFieldPair& pair : pairs_) {
    leftRead[static_cast<size_t>(pair.LeftColumn)] = 1;
    rightRead[static_cast<size_t>(pair.RightColumn)] = 1;
  }
  for (int32_t c = 0; c < left_->ColumnCount(); ++c)
    if (leftRead[static_cast<size_t>(c)] != 0) left_->ExposeColumn(c);
  left_->ExposeSomeColumn();
  // Only read right columns are buffered. Example: reading right columns 1 and 3 of five gives
  // them slots 0 and 1, rightWidth_ 2, and -1 elsewhere.
  rightSlotOf_.assign(static_cast<size_t>(right_->ColumnCount()), -1);
  rightWidth_ = 0;
  for (int32_t c = 0; c < right_->ColumnCount(); ++c) {
    if (rightRead[static_cast<size_t>(c)] == 0) continue;
    right_->ExposeColumn(c);
    rightSlotOf_[static_cast<size_t>(c)] = rightWidth_++;
  }
  right_->ExposeSomeColumn();
  keys_.clear();
  for (const TKivJoinFieldPair& pair : pairs_) {
    const uint8_t mode = KivJoinHashMode(left_->Column(pair.LeftColumn).FieldType,
                                         right_->Column(pair.RightColumn).FieldType);
    // The mode comes from the two columns' field types, so every row of a pair hashes alike on
    // both sides.
    keys_.push_back({pair.LeftColumn, rightSlotOf_[static_cast<size_t>(pair.RightColumn)], mode});
  }
  probe_.clear();
  // One probe value per key, reused for each left row.
  probe_.resize(keys_.size());
}

// Buffers the whole right child row-major, rightWidth_ values per row. With key pairs, it then
// indexes rows by hash bucket: bucketStart_ holds prefix offsets and bucketRows_ holds row numbers
// grouped by bucket.
void TKivAOJoin::BuildRightSide() {
  std::vector<int32_t> columnOfSlot(static_cast<size_t>(rightWidth_));
  for (size_t c = 0; c < rightSlotOf_.size(); ++c)
    if (rightSlotOf_[c] >= 0)
      columnOfSlot[static_cast<size_t>(rightSlotOf_[c])] = static_cast<int32_t>(c);
  rightValues_.clear();
  // A negative RecordCount reserves nothing.
  rightValues_.reserve(static_cast<size_t>(std::max<int64_t>(right_->RecordCount(), 0)) *
                       static_cast<size_t>(rightWidth_));
  rightRows_ = 0;
  TKivVariant value;
  for (right_->First(); !right_->Eof(); right_->Next()) {
    for (int32_t k = 0; k < rightWidth_; ++k) {
      right_->GetFieldValue(value, columnOfSlot[static_cast<size_t>(k)], true);
      rightValues_.emplace_back();
      rightValues_.back().Assign(value, true);
    }
    ++rightRows_;
  }
  rightMatched_.assign(static_cast<size_t>(rightRows_), 0);
  hashed_ = !keys_.empty();
  if (!hashed_) return;

  const size_t rows = static_cast<size_t>(rightRows_);
  size_t buckets = 16;
  while (buckets < rows * 2) buckets *= 2;
  bucketMask_ = static_cast<uint32_t>(buckets - 1);
  rowHash_.assign(rows, 0);
  std::vector<uint8_t> usable(rows, 1);
  bucketStart_.assign(buckets + 1, 0);
  for (size_t r = 0; r < rows; ++r) {
    uint32_t hash = kKeySeed;
    for (const TKey& key : keys_) {
      const TKivVariant& v =
          rightValues_[r * static_cast<size_t>(rightWidth_) + static_cast<size_t>(key.RightSlot)];
      if (v.IsNull()) {
        usable[r] = 0;  // a NULL key equals nothing
        break;
      }
      hash = Combine(hash, KivJoinKeyHash(v, key.HashMode));
    }
    rowHash_[r] = hash;
    // Counting at b+1 makes the prefix sum put bucket b's start at bucketStart_[b].
    if (usable[r] != 0) ++bucketStart_[(hash & bucketMask_) + 1];
  }
  // Rows of bucket b now occupy bucketStart_[b] up to bucketStart_[b+1].
  for (size_t b = 0; b < buckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
  bucketRows_.assign(static_cast<size_t>(bucketStart_[buckets]), 0);
  // fill holds each bucket's next write position.
  std::vector<int32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
  for (size_t r = 0; r < rows; ++r)
    if (usable[r] != 0)
      bucketRows_[static_cast<size_t>(fill[rowHash_[r] & bucketMask_]++)] = static_cast<int32_t>(r);
}

// Runs once. The right buffer is dropped after materialising.
void TKivAOJoin::Execute() {
  if (materialised_) return;
  BuildRightSide();
  Materialise();
  rightValues_.clear();
  rightValues_.shrink_to_fit();
}

// Sets the candidate range for the current left row. It is empty once the left side ends or a key
// is NULL, covers every right row without keys, and is the probe's bucket otherwise.
void TKivAOJoin::BeginLeftRow() {
  leftMatched_ = false;
  candidate_ = 0;
  candidateEnd_ = 0;
  if (left_->Eof()) {
    // Ends the left phase; right rows left unmatched are scanned from 0.
    onLeftRows_ = false;
    restRow_ = 0;
    return;
  }
  if (!hashed_) {
    candidateEnd_ = rightRows_;
    return;
  }
  uint32_t hash = kKeySeed;
  for (size_t k = 0; k < keys_.size(); ++k) {
    left_->GetFieldValue(probe_[k], keys_[k].LeftColumn, true);
    if (probe_[k].IsNull()) return;  // no candidates
    hash = Combine(hash, KivJoinKeyHash(probe_[k], keys_[k].HashMode));
  }
  probeHash_ = hash;
  candidate_ = bucketStart_[hash & bucketMask_];
  candidateEnd_ = bucketStart_[(hash & bucketMask_) + 1];
}

void TKivAOJoin::FirstSource() {
  eof_ = false;
  onLeftRows_ = true;
  std::fill(rightMatched_.begin(), rightMatched_.end(), 0);
  left_->First();
  BeginLeftRow();
  Advance();
}

void TKivAOJoin::NextSource() {
  if (!eof_) Advance();
}

// Produces the next joined row by setting current_, the right row or -1 for NULLs, and leftNull_.
// It walks left rows and their candidates first. For right and full outer joins, it then gives
// each unmatched right row with NULLs on the left.
void TKivAOJoin::Advance() {
  const bool keepLeft = kind_ == ejkLeftOuter || kind_ == ejkFullOuter;
  const bool keepRight = kind_ == ejkRightOuter || kind_ == ejkFullOuter;
  const size_t width = static_cast<size_t>(rightWidth_);
  while (onLeftRows_) {
    leftNull_ = false;
    while (candidate_ < candidateEnd_) {
      int32_t r;
      if (hashed_) {
        r = bucketRows_[static_cast<size_t>(candidate_++)];
        // A bucket mixes hashes, so rows with another hash are skipped before comparing.
        if (rowHash_[static_cast<size_t>(r)] != probeHash_) continue;
        bool equal = true;
        for (size_t k = 0; k < keys_.size() && equal; ++k) {
          const TKivVariant& v = rightValues_[static_cast<size_t>(r) * width +
                                              static_cast<size_t>(keys_[k].RightSlot)];
          // Mode 1 hashes numbers by value, so values of different numeric types can be candidates
          // here and compare equal.
          equal = probe_[k].Compare(v, false, false, false) == crEqual;
        }
        if (!equal) continue;
      } else {
        r = candidate_++;
      }
      current_ = r;
      // current_ is set first so the match condition reads this candidate. A false result skips
      // the row without marking it matched.
      if (matchCondition_ != nullptr && !matchCondition_->IsEmpty() && !matchCondition_->IsTrue())
        continue;
      leftMatched_ = true;
      rightMatched_[static_cast<size_t>(r)] = 1;
      return;
    }
    if (keepLeft && !leftMatched_) {
      leftMatched_ = true;  // given once, with NULLs on the right
      current_ = -1;
      return;
    }
    left_->Next();
    BeginLeftRow();
  }
  // Right rows with NULL keys never enter a bucket, so they come out here unmatched.
  if (keepRight) {
    while (restRow_ < rightRows_) {
      const int32_t r = restRow_++;
      if (rightMatched_[static_cast<size_t>(r)] != 0) continue;
      leftNull_ = true;
      current_ = r;
      return;
    }
  }
  eof_ = true;
  current_ = -1;
}

void TKivAOJoin::ReadLeft(TKivVariant& value, int32_t childColumn) {
  // Set only while giving unmatched right rows.
  if (leftNull_) {
    value.SetNull();
    return;
  }
  left_->GetFieldValue(value, childColumn, true);
}

void TKivAOJoin::ReadRight(TKivVariant& value, int32_t childColumn) {
  // -1 stands for no right row: a left row kept alone, or the end.
  if (current_ < 0) {
    value.SetNull();
    return;
  }
  const int32_t slot = rightSlotOf_[static_cast<size_t>(childColumn)];
  // A right column outside the buffer cannot be read.
  if (slot < 0) KivRaiseFmt(10309, KivMsg::kInvalidFieldLink, {std::string(), childColumn});
  value.Assign(rightValues_[static_cast<size_t>(current_) * static_cast<size_t>(rightWidth_) +
                            static_cast<size_t>(slot)],
               false);
}

void TKivAOJoin::ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) {
  if (left_ != nullptr && link.SourceOperator == left_.get()) {
    if (link.SecondFieldNo >= 0) {
      // A merged column: the side whose rows are all kept supplies it; a
      // full join takes whichever side has the row.
      if (kind_ == ejkRightOuter) {
        ReadRight(value, link.SecondFieldNo);
        return;
      }
      ReadLeft(value, link.SourceFieldNo);
      // In a full join, NULL from the left, whether from a missing left row or a NULL value, falls
      // back to the right.
      if (value.IsNull() && kind_ == ejkFullOuter) ReadRight(value, link.SecondFieldNo);
      return;
    }
    ReadLeft(value, link.SourceFieldNo);
    return;
  }
  if (right_ != nullptr && link.SourceOperator == right_.get()) {
    ReadRight(value, link.SourceFieldNo);
    return;
  }
  TKivAO::ReadSourceColumn(value, columnNo, link);
}

// Only records the session name.
TKivAOSingleRow::TKivAOSingleRow(std::string_view sessionName) {
  resultSessionName_ = std::string(sessionName);
}

// Any two numeric types give 1. Equal non-numeric base types give 0, and differing ones give 2,
// whose hash is always 0.
uint8_t KivJoinHashMode(uint8_t leftType, uint8_t rightType) {
  const uint8_t l = AdvancedToBaseType(leftType);
  const uint8_t r = AdvancedToBaseType(rightType);
  if (IsNumericType(l) && IsNumericType(r)) return 1;
  return l == r ? 0 : 2;
}

uint32_t KivJoinKeyHash(const TKivVariant& value, uint8_t mode) {
  switch (mode) {
    case 0:
      return value.Hash();
    case 1: {
      double d = value.AsFloat();
      if (d == 0) d = 0;  // -0 equals 0
      uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      // Folds the double's 64 bits to 32, then multiplies to spread them.
      return static_cast<uint32_t>(bits ^ (bits >> 32)) * 2654435761u;
    }
    default:
      return 0;
  }
}
