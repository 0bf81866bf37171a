#include "storage/KivStorageTypes.h"

#include <algorithm>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

bool Less(const TKivRecordID& a, const TKivRecordID& b) {
  return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.ItemNo < b.ItemNo;
}

}  // namespace

void TKivRecordBitmap::Clear() {
  ids_.clear();
  active_ = false;
  sorted_ = true;
}

void TKivRecordBitmap::TuneGrowth(int64_t recordCount) {
  int64_t h = recordCount / 10;
  if (h < 1) h = 1000;
  maxStep_ = h;
  step_ = std::max<int64_t>(h / 100, 10);
}

void TKivRecordBitmap::Reserve() {
  if (ids_.size() < ids_.capacity()) return;
  ids_.reserve(ids_.size() + static_cast<size_t>(step_));
  step_ = std::min(step_ * 2, std::max<int64_t>(maxStep_, 10));
}

void TKivRecordBitmap::Append(TKivRecordID id) {
  if (sorted_ && !ids_.empty()) {
    const TKivRecordID& last = ids_.back();
    if (last == id)
      KivRaiseFmt(11328, KivMsg::kDuplicateRecordInMap,
                  {static_cast<int>(id.PageNo), static_cast<int>(id.ItemNo)});
    if (Less(id, last)) sorted_ = false;
  }
  Reserve();
  ids_.push_back(id);
}

void TKivRecordBitmap::InsertAt(int64_t index, TKivRecordID id) {
  KIV_ASSERT(index >= 0 && index <= Count());
  Reserve();
  ids_.insert(ids_.begin() + index, id);
  if (sorted_) {
    bool okBefore = index == 0 || Less(ids_[static_cast<size_t>(index - 1)], id);
    bool okAfter = index + 1 >= Count() || Less(id, ids_[static_cast<size_t>(index + 1)]);
    if (!okBefore || !okAfter) sorted_ = false;
  }
}

int64_t TKivRecordBitmap::IndexOf(TKivRecordID id) const {
  if (sorted_ && ids_.size() > 10) {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id, Less);
    return it != ids_.end() && *it == id ? it - ids_.begin() : -1;
  }
  auto it = std::find(ids_.begin(), ids_.end(), id);
  return it != ids_.end() ? it - ids_.begin() : -1;
}

void TKivRecordBitmap::Remove(TKivRecordID id) {
  int64_t index = IndexOf(id);
  if (index < 0)
    KivRaiseFmt(11327, KivMsg::kRecordDoesNotExist,
                {static_cast<int>(id.PageNo), static_cast<int>(id.ItemNo)});
  RemoveAt(index);
}

void TKivRecordBitmap::RemoveAt(int64_t index) {
  KIV_ASSERT(index >= 0 && index < Count());
  ids_.erase(ids_.begin() + index);
}

void TKivScanSearchConditionArray::Add(TKivScanSearchCondition condition) {
  if (condition.Expression == nullptr && condition.IndexID < 0)
    KivRaiseFmt(10388, KivMsg::kInvalidScanCondition, {condition.IndexID, Count()});
  items_.push_back(std::move(condition));
}
