// UNION, INTERSECT and EXCEPT: two operators' rows combined into one result.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "platform/KivText.h"

namespace {

// Raised for operands whose column counts differ, whose corresponding names cannot be paired, or
// whose column types share no base type.
constexpr int32_t kErrColumnCount = 31240;
constexpr int32_t kErrCorresponding = 31241;
constexpr int32_t kErrColumnTypes = 31242;

std::string_view KindName(TKivUnionKind kind) {
  switch (kind) {
    case ukUnion:
      return "UNION";
    case ukIntersect:
      return "INTERSECT";
    case ukExcept:
      return "EXCEPT";
  }
  return "UNION";
}

// The presented column of `side` whose name is `name` (ignoring case), or -1.
int32_t PresentedColumn(const TKivAO& side, std::string_view name) {
  // The first matching presented position wins, and its operator column number is returned.
  for (int32_t i = 0; i < side.ResultColumnCount(); ++i)
    if (KivPlatform::AnsiSameText(side.ResultColumnName(i), name)) return side.ResultColumn(i);
  return -1;
}

bool IsTextType(uint8_t advanced) {
  return advanced == aftChar || advanced == aftVarchar || advanced == aftWideChar ||
         advanced == aftWideVarchar || advanced == aftMemo || advanced == aftWideMemo ||
         advanced == aftFormattedMemo;
}

}  // namespace

// The right side's rows of an INTERSECT or EXCEPT, each with the number of
// times the right side holds it, found by the combined hash of its values.
struct TKivAOUnion::TRowSet {
  // Count starts at the number of equal right rows and, under ALL, is lowered as left rows use
  // them up.
  struct TRow {
    std::vector<TKivVariant> Values;
    int64_t Count = 0;
  };

  // Starts at the row-hash seed and folds in each value's key hash as hash times 31 plus it,
  // wrapping as unsigned. So (1, 2) and (2, 1) usually hash differently.
  static uint32_t HashOf(const std::vector<TKivVariant>& values) {
    uint32_t hash = TKivRecordComparison::kRowHashSeed;
    for (const TKivVariant& value : values) hash = hash * 31u + value.KeyHash();
    return hash;
  }

  // Rows with the same hash are compared value by value with KivSameKey. values must not be longer
  // than the stored row.
  TRow* Find(const std::vector<TKivVariant>& values) {
    auto range = byHash.equal_range(HashOf(values));
    for (auto it = range.first; it != range.second; ++it) {
      TRow& row = rows[it->second];
      bool same = true;
      for (size_t i = 0; i < values.size() && same; ++i)
        same = KivSameKey(row.Values[i], values[i]);
      if (same) return &row;
    }
    return nullptr;
  }

  // A row already held only raises its count. A new row takes the values by move, and values is
  // refilled with as many default values so the caller can reuse it.
  void Add(std::vector<TKivVariant>& values) {
    if (TRow* row = Find(values)) {
      ++row->Count;
      return;
    }
    byHash.emplace(HashOf(values), rows.size());
    TRow row;
    row.Values = std::move(values);
    row.Count = 1;
    rows.push_back(std::move(row));
    values = std::vector<TKivVariant>(rows.back().Values.size());
  }

  std::vector<TRow> rows;
  // Maps each row hash to the row's index in rows, an index that stays valid as rows grows.
  std::unordered_multimap<uint32_t, size_t> byHash;
};

TKivAOUnion::TKivAOUnion(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                         TKivUnionKind kind, bool removeDuplicates, bool corresponding,
                         std::unique_ptr<TKivFields> correspondingBy)
    : kind_(kind), removeDuplicates_(removeDuplicates) {
  left_ = std::move(left);
  right_ = std::move(right);
  const std::string_view kindName = KindName(kind);
  std::vector<std::string> names;
  // For CORRESPONDING, columns pair by name: from the BY list, or else from the left's presented
  // names also found on the right, in left order. For example, left (A, B, C) and right (C, A)
  // give A then C. Otherwise they pair by position, with equal counts.
  if (corresponding) {
    if (correspondingBy != nullptr && correspondingBy->Count() > 0) {
      for (int32_t i = 0; i < correspondingBy->Count(); ++i)
        names.push_back(correspondingBy->Item(i).FieldName);
    } else {
      for (int32_t i = 0; i < left_->ResultColumnCount(); ++i) {
        const std::string name = left_->ResultColumnName(i);
        if (PresentedColumn(*right_, name) >= 0) names.push_back(name);
      }
      if (names.empty()) KivRaiseFmt(kErrCorresponding, KivMsg::kSetNoCommonColumn, {kindName});
    }
    for (const std::string& name : names) {
      const int32_t l = PresentedColumn(*left_, name);
      const int32_t r = PresentedColumn(*right_, name);
      if (l < 0 || r < 0)
        KivRaiseFmt(kErrCorresponding, KivMsg::kSetCorrespondingName, {name, kindName});
      leftColumns_.push_back(l);
      rightColumns_.push_back(r);
    }
  } else {
    const int32_t count = left_->ResultColumnCount();
    if (right_->ResultColumnCount() != count)
      KivRaiseFmt(kErrColumnCount, KivMsg::kSetOperandColumnCount,
                  {kindName, count, right_->ResultColumnCount()});
    for (int32_t i = 0; i < count; ++i) {
      names.push_back(left_->ResultColumnName(i));
      leftColumns_.push_back(left_->ResultColumn(i));
      rightColumns_.push_back(right_->ResultColumn(i));
    }
  }

  for (size_t i = 0; i < names.size(); ++i) {
    const TKivFieldLink& l = left_->Column(leftColumns_[i]);
    const TKivFieldLink& r = right_->Column(rightColumns_[i]);
    TKivFieldLink link;
    link.Name = names[i];
    link.DisplayName = names[i];
    link.SourceName = names[i];
    // Each column takes the larger size. Equal types are kept and two text types become varchar.
    // Any other pair takes their common base type, where 0 means none and raises with the 1-based
    // column number.
    link.Size = std::max(l.Size, r.Size);
    if (l.FieldType == r.FieldType) {
      link.FieldType = l.FieldType;
    } else if (IsTextType(l.FieldType) && IsTextType(r.FieldType)) {
      link.FieldType = aftVarchar;
    } else {
      const TKivBaseFieldType common =
          CommonBaseType(AdvancedToBaseType(l.FieldType), AdvancedToBaseType(r.FieldType));
      if (common == 0)
        KivRaiseFmt(kErrColumnTypes, KivMsg::kSetColumnTypes,
                    {static_cast<int32_t>(i) + 1, kindName});
      link.FieldType = BaseToAdvancedType(common);
    }
    link.SourceOperator = left_.get();
    link.SourceFieldNo = leftColumns_[i];
    MakeVisible(AppendColumn(std::move(link)));
  }
  selectedCount_ = visibleColumns_.Count();
}

TKivAOUnion::~TKivAOUnion() = default;

void TKivAOUnion::ReadFrom(TKivAO& side, const std::vector<int32_t>& sideColumns) {
  for (size_t i = 0; i < sideColumns.size(); ++i) {
    TKivFieldLink& link = MutableColumn(static_cast<int32_t>(i));
    link.SourceOperator = &side;
    link.SourceFieldNo = sideColumns[i];
  }
}

// Each value is copied and converted to the union column's base type, so equal values from the two
// sides hash and compare alike.
void TKivAOUnion::ReadRow(TKivAO& side, const std::vector<int32_t>& sideColumns,
                          std::vector<TKivVariant>& values) {
  values.resize(sideColumns.size());
  TKivVariant value;
  for (size_t i = 0; i < sideColumns.size(); ++i) {
    side.GetFieldValue(value, sideColumns[i], true);
    TKivVariant& kept = values[i];
    kept.Assign(value, true);
    kept.ConvertTo(AdvancedToBaseType(Column(static_cast<int32_t>(i)).FieldType));
    value.SetNull();
  }
}

void TKivAOUnion::PrepareRun() {
  TKivAO::PrepareRun();
  // Duplicates are tracked only when they are removed. For INTERSECT and EXCEPT the whole right
  // side is read into rightRows_ before the scan, which then walks only the left side.
  if (removeDuplicates_)
    seen_ = std::make_unique<TKivRecordComparison>(ColumnCount(), left_->RecordCount());
  if (kind_ == ukUnion) return;
  rightRows_ = std::make_unique<TRowSet>();
  std::vector<TKivVariant> values;
  for (right_->First(); !right_->Eof(); right_->Next()) {
    ReadRow(*right_, rightColumns_, values);
    rightRows_->Add(values);
  }
}

void TKivAOUnion::FinishRun() {
  TKivAO::FinishRun();
  rightRows_.reset();
  seen_.reset();
  values_.clear();
}

// Only UNION moves to the right side, once the left is at its end. FirstSource calls this too, so
// an empty left goes straight to the right.
void TKivAOUnion::SwitchSideAtEnd() {
  if (onRight_ || kind_ != ukUnion || !left_->Eof()) return;
  onRight_ = true;
  ReadFrom(*right_, rightColumns_);
  right_->First();
}

void TKivAOUnion::FirstSource() {
  onRight_ = false;
  ReadFrom(*left_, leftColumns_);
  left_->First();
  SwitchSideAtEnd();
}

void TKivAOUnion::NextSource() {
  if (onRight_) {
    right_->Next();
    return;
  }
  left_->Next();
  SwitchSideAtEnd();
}

bool TKivAOUnion::SourceEof() {
  return onRight_ ? right_->Eof() : left_->Eof();
}

bool TKivAOUnion::RowQualifies() {
  if (onRight_)
    ReadRow(*right_, rightColumns_, values_);
  else
    ReadRow(*left_, leftColumns_, values_);
  // With ALL each right row matches one left row. If the left holds x three times and the right
  // twice, INTERSECT ALL gives two x rows and EXCEPT ALL gives one.
  if (kind_ != ukUnion) {
    TRowSet::TRow* match = rightRows_->Find(values_);
    const bool inRight = match != nullptr && match->Count > 0;
    if (!removeDuplicates_) {
      // ALL: each right row answers for one left row.
      if (inRight) --match->Count;
      return kind_ == ukIntersect ? inRight : !inRight;
    }
    // Without ALL, a row passes only if its presence on the right fits the kind; the duplicate
    // test below then decides.
    if ((kind_ == ukIntersect) != inRight) return false;
  }
  if (!removeDuplicates_) return true;
  // Each union column's slot gets its value's key hash before IsNewRow compares the values
  // themselves.
  for (int32_t i = 0; i < static_cast<int32_t>(values_.size()); ++i)
    seen_->SetSlot(i, values_[static_cast<size_t>(i)].KeyHash());
  return seen_->IsNewRow(values_.data(), values_.size());
}
