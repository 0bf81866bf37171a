// Searching a B-tree by conditions: bound searches, range scans, range
// estimates, duplicate removal for match lists, and the integrity check.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBTree.h"

namespace {

// Allocates a buffer for one key of keyRef. A key size of zero or less still gets one byte, so the
// block is never empty.
TKivMemBlock NewKey(const TKivBTreeKeyRef& keyRef) {
  return TKivMemBlock(static_cast<size_t>(keyRef.KeySize() > 0 ? keyRef.KeySize() : 1), true);
}

// Whether an entry key satisfies a condition of that kind against the
// condition's key, in index order.
bool Satisfies(TKivScanConditionKind kind, int entryVsKey) {
  // entryVsKey is the CompareKeys result of the entry against the condition key. For example, with
  // sckBeforeOrAt an entry equal to the key (0) passes and a greater one (positive) fails. Kinds
  // not listed here, such as expressions, pass every entry.
  switch (kind) {
    case sckEqual:
      return entryVsKey == 0;
    case sckBeforeKey:
      return entryVsKey < 0;
    case sckAfterKey:
      return entryVsKey > 0;
    case sckBeforeOrAt:
      return entryVsKey <= 0;
    case sckAtOrAfter:
      return entryVsKey >= 0;
    default:
      return true;
  }
}

// Same set-or-sorted lookup as the record number walk uses.
bool Listed(const TKivRecordBitmap& list, const std::unordered_set<uint64_t>& unsorted,
            TKivRecordID id) {
  // A sorted list answers through its own IndexOf. Otherwise the caller must have filled unsorted
  // with IDs packed as page number shifted left 16 bits OR item number, as RemoveDuplicateKeys
  // does; page 3, item 5 packs to 196613.
  if (list.Sorted()) return list.IndexOf(id) >= 0;
  return unsorted.count((static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) |
                        id.ItemNo) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bound and condition searches
// ---------------------------------------------------------------------------

bool TKivBTreeIndex::FindBoundEntry(TKivSessionID session, const uint8_t* key, bool fromBelow,
                                    bool strict, TKivKeyPath& path) {
  // Reset first, so every false return leaves an empty path.
  path.Reset();
  // A negative root page number means the tree has no pages, so there is no entry to find.
  if (RootPage() < 0) return false;
  bool positioned;
  {
    // The root page is held only for the descent. Its controller fills path with one level per
    // page visited, down to a leaf position.
    TKivBTreePage root(*this, session, RootPage());
    positioned = root.Controller().FindBound(root, key, fromBelow, strict, path);
  }
  // Fails when the descent found no position or ended on an empty leaf.
  if (!positioned || path.LevelCount() == 0 || path.Last().EntryCount == 0) {
    path.Reset();
    return false;
  }
  // The leaf search may end just past its leaf (or just before it); the
  // answer is then the neighbouring leaf's first (last) entry.
  TKivKeyPathLevel& leaf = path.Last();
  bool ok = true;
  // For example, a 4-entry leaf with EntryNo 4 is moved back to entry 3 and then stepped forward
  // into the next leaf. When there is no next entry, the step fails and the path is cleared.
  if (leaf.EntryNo >= leaf.EntryCount) {
    leaf.EntryNo = leaf.EntryCount - 1;
    ok = StepNext(session, path);
  } else if (leaf.EntryNo < 0) {
    leaf.EntryNo = 0;
    ok = StepPrior(session, path);
  }
  if (!ok) path.Reset();
  return ok;
}

// Positions path on the first (first true) or last (first false) entry that satisfies condition.
// Returns false with an empty path when no such entry exists.
bool TKivBTreeIndex::FindByCondition(TKivSessionID session, bool first, TKivKeyPath& path,
                                     const TKivScanSearchCondition& condition) {
  path.Reset();
  if (RootPage() < 0) return false;
  const TKivScanConditionKind kind = condition.Kind;
  // Expression conditions, and conditions without a key buffer, set no key bound, so the answer is
  // simply the tree's first or last entry.
  if (kind == sckExpression || !condition.KeyBuffer) {
    return first ? GoFirst(session, path) : GoLast(session, path);
  }
  // Builds the search key in index form from the condition's buffer.
  TKivMemBlock key = NewKey(*keyRef_);
  keyRef_->MakeKey(condition.KeyBuffer.data(), key.data());
  // prefix lives until the function returns, so the bound searches and the final CompareKeys all
  // run while it is in effect.
  TComparedColumnsScope prefix(*keyRef_, condition.KeyColumnCount);
  bool found;
  // Lower-bound kinds search from below, strict for sckAfterKey so that equal keys are skipped.
  // Upper-bound kinds search from above in the branch further down.
  if (first) {
    switch (kind) {
      case sckEqual:
      case sckAtOrAfter:
        found = FindBoundEntry(session, key.data(), true, false, path);
        break;
      case sckAfterKey:
        found = FindBoundEntry(session, key.data(), true, true, path);
        break;
      default:  // upper bounds: the range starts at the first entry
        found = GoFirst(session, path);
        break;
    }
  } else {
    switch (kind) {
      case sckEqual:
      case sckBeforeOrAt:
        found = FindBoundEntry(session, key.data(), false, false, path);
        break;
      case sckBeforeKey:
        found = FindBoundEntry(session, key.data(), false, true, path);
        break;
      default:  // lower bounds: the range ends at the last entry
        found = GoLast(session, path);
        break;
    }
  }
  // The entry found must itself satisfy the condition. For example, sckEqual with key 10 in a tree
  // holding 5 and 12 lands on 12; the comparison is positive, so the search fails.
  if (!found) return false;
  TKivBTreePage leaf(*this, session, path.Last().PageNo);
  if (!Satisfies(kind, keyRef_->CompareKeys(leaf.Key(path.Last().EntryNo), key.data()))) {
    path.Reset();
    return false;
  }
  return true;
}

// Returns one record per call. The first call on a position (Started false) sets up the start and
// end paths; each later call steps one entry in the chosen direction until it reaches the end
// path.
bool TKivBTreeIndex::FindNextInRange(TKivSessionID session, bool restart,
                                     TKivScanPosition* position, TKivRecordID& recordID,
                                     const TKivScanSearchCondition* lower,
                                     const TKivScanSearchCondition* upper, bool forward) {
  if (position == nullptr) KivRaise(20077, KivMsg::kPointerIsNil);
  // restart is only allowed on a position that has not started yet.
  if (restart && position->Started) KivRaise(20078, KivMsg::kIndexInvalidParams);
  if (!position->Started) {
    position->Started = true;
    position->Forward = forward;
    // Finished is set before the searches, so every early false return leaves the position
    // finished.
    position->Finished = true;
    TKivKeyPath start;
    TKivKeyPath end;
    // A backward scan starts at the upper bound's last match and ends at the lower bound's first
    // match.
    const TKivScanSearchCondition* from = forward ? lower : upper;
    const TKivScanSearchCondition* to = forward ? upper : lower;
    const bool okStart = from != nullptr
                             ? FindByCondition(session, forward, start, *from)
                             : (forward ? GoFirst(session, start) : GoLast(session, start));
    if (!okStart) return false;
    const bool okEnd = to != nullptr ? FindByCondition(session, !forward, end, *to)
                                     : (forward ? GoLast(session, end) : GoFirst(session, end));
    if (!okEnd) return false;
    const int order = CompareKeyPaths(&start, &end);
    // An empty range gives false. For example, a forward scan with lower >= 20 and upper <= 10
    // starts after its end.
    if (forward ? order > 0 : order < 0) return false;
    position->Current = start;
    // The end path is kept as a copy of its own, separate from Current.
    position->End = std::make_unique<TKivKeyPath>(end);
    position->Finished = false;
    recordID = RecordIDAt(session, position->Current);
    return true;
  }
  if (position->Finished) return false;
  // Stops on reaching the end path before stepping, so the end entry is returned once and nothing
  // past it.
  if (position->End && CompareKeyPaths(&position->Current, position->End.get()) == 0) {
    position->Finished = true;
    return false;
  }
  const bool stepped = position->Forward ? StepNext(session, position->Current)
                                         : StepPrior(session, position->Current);
  // Running off either end of the tree also finishes the scan.
  if (!stepped) {
    position->Finished = true;
    return false;
  }
  recordID = RecordIDAt(session, position->Current);
  return true;
}

// Maps a path to a fraction of the tree by adding each level's entry number divided by the product
// of the entry counts down to that level. Root entry 2 of 4, then leaf entry 5 of 10, gives 2/4 +
// 5/40 = 0.625. This assumes even fan-out.
double TKivBTreeIndex::RelativePosition(const TKivKeyPath& path) const {
  double position = 0.0;
  double scale = 1.0;
  for (int32_t i = 0; i < path.LevelCount(); ++i) {
    const TKivKeyPathLevel& level = path.Level(i);
    // A level with no entries counts as one, so the division never uses zero.
    scale *= level.EntryCount > 0 ? level.EntryCount : 1;
    position += level.EntryNo / scale;
  }
  return position;
}

// Estimates how many of recordCount records lie between the conditions. It multiplies recordCount
// by the distance between the relative positions of the range's first and last entries.
int64_t TKivBTreeIndex::EstimateRangeCount(TKivSessionID session, const TKivScanSearchCondition* a,
                                           const TKivScanSearchCondition* b, int64_t recordCount) {
  if (RootPage() < 0 || recordCount <= 0) return 0;
  const TKivScanSearchCondition* lower = a;
  const TKivScanSearchCondition* upper = b;
  if (a != nullptr && b != nullptr) {
    // As the single-condition branch shows, a negative side marks a lower bound and a positive
    // side an upper bound. The pair is swapped when a is an upper bound or b is a lower bound.
    if (GetConditionSide(*a) > 0 || GetConditionSide(*b) < 0) std::swap(lower, upper);
  } else {
    const TKivScanSearchCondition* only = a != nullptr ? a : b;
    // A single equality condition (side 0) bounds both ends. Other side-0 conditions leave both
    // ends open, so the estimate covers the whole tree.
    lower = upper = nullptr;
    if (only != nullptr) {
      const int side = GetConditionSide(*only);
      if (side < 0) {
        lower = only;
      } else if (side > 0) {
        upper = only;
      } else if (only->Kind == sckEqual) {
        lower = upper = only;
      }
    }
  }
  double start = 0.0;
  double end = 1.0;
  TKivKeyPath path;
  if (lower != nullptr) {
    // A bound that no entry satisfies makes the range empty.
    if (!FindByCondition(session, true, path, *lower)) return 0;
    start = RelativePosition(path);
  }
  if (upper != nullptr) {
    if (!FindByCondition(session, false, path, *upper)) return 0;
    // The upper end includes its entry: one entry's share past its position.
    double share = 1.0;
    for (int32_t i = 0; i < path.LevelCount(); ++i)
      share /= path.Level(i).EntryCount > 0 ? path.Level(i).EntryCount : 1;
    end = RelativePosition(path) + share;
  }
  // With 1000 records, start 0.5 and end 0.65 this gives 150. The result is then clamped to the
  // range 0 to recordCount.
  const double estimate = std::round(static_cast<double>(recordCount) * (end - start));
  if (estimate <= 0.0) return 0;
  if (estimate >= static_cast<double>(recordCount)) return recordCount;
  return static_cast<int64_t>(estimate);
}

// ---------------------------------------------------------------------------
// Duplicate removal
// ---------------------------------------------------------------------------

void TKivBTreeIndex::RemoveDuplicateKeys(TKivSessionID session, TKivRecordBitmap* matchList) {
  // Of every run of equal keys among the listed records, keeps only the first in index order and
  // removes the others from matchList.
  if (matchList == nullptr) KivRaise(20076, KivMsg::kPointerIsNil);
  TKivKeyPath path;
  if (!GoFirst(session, path)) return;
  std::unordered_set<uint64_t> unsorted;
  // An unsorted list is copied into a hash set once, using the packing that Listed expects.
  if (!matchList->Sorted()) {
    for (int64_t i = 0; i < matchList->Count(); ++i) {
      const TKivRecordID id = matchList->Get(i);
      unsorted.insert((static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.ItemNo);
    }
  }
  // previous holds the last kept key and is compared only with listed entries. Equal keys sit next
  // to each other in index order, so for keys A (listed), A (not listed), A (listed) the third is
  // removed.
  TKivMemBlock previous = NewKey(*keyRef_);
  bool havePrevious = false;
  int32_t pageNo = path.Last().PageNo;
  // Walks the leaf chain through Next, starting from the first leaf, until a negative page number.
  while (pageNo >= 0) {
    TKivBTreePage leaf(*this, session, pageNo);
    for (int32_t i = 0; i < leaf.Count(); ++i) {
      const TKivRecordID id = leaf.RecordIDAt(i);
      if (!Listed(*matchList, unsorted, id)) continue;
      if (havePrevious && keyRef_->CompareKeys(previous.data(), leaf.Key(i)) == 0) {
        matchList->Remove(id);
      } else {
        // Copies the whole KeySize bytes, so the next comparison sees the full key.
        std::memcpy(previous.data(), leaf.Key(i), static_cast<size_t>(keyRef_->KeySize()));
        havePrevious = true;
      }
    }
    pageNo = leaf.Next();
  }
}

// ---------------------------------------------------------------------------
// Integrity check
// ---------------------------------------------------------------------------

struct TKivBTreeIndex::TIntegrityRun {
  // Pages are pushed in visit order. The node controller descends children left to right, so this
  // is key order, which CheckLevels relies on when it checks sibling links.
  std::vector<std::vector<int32_t>> Levels;  // page numbers per depth, in key order
  // A page number seen twice means the links form a cycle.
  std::unordered_set<int32_t> Visited;
  // Set by the first leaf reached. Every later leaf must sit at the same depth.
  int32_t LeafDepth = -1;
  // Bounds of the subtree being checked: keys inside parent pages, which
  // stay held (and unchanged) while their children are checked.
  const uint8_t* Lower = nullptr;
  // A null Lower or Upper means that side is unbounded, as it is at the root. The page and entry
  // fields name where the bound key lives, for the error report.
  const uint8_t* Upper = nullptr;
  int32_t LowerPage = -1;
  int32_t LowerEntry = -1;
  int32_t UpperPage = -1;
  int32_t UpperEntry = -1;
  // The first key found outside its parents' bounds (node page, entry,
  // page holding the key). Reported after the level checks, so a page
  // whose keys overlap its neighbour's is named as such first.
  bool BoundBroken = false;
  int32_t BrokenNode = -1;
  int32_t BrokenEntry = -1;
  int32_t BrokenPage = -1;

  // Keeps only the first broken bound; later ones are ignored.
  void NoteBoundBroken(int32_t node, int32_t entry, int32_t page) {
    if (BoundBroken) return;
    BoundBroken = true;
    BrokenNode = node;
    BrokenEntry = entry;
    BrokenPage = page;
  }
};

// Walks the whole tree depth-first through the page controllers, which call CheckPage on each
// page. It then checks sibling links per level and finally raises any broken bound. The first
// fault found is raised as an error.
void TKivBTreeIndex::CheckIntegrity(TKivSessionID session) {
  if (RootPage() < 0) return;
  TIntegrityRun run;
  // integrity_ points at this stack object only for the duration of the call. TReset clears it on
  // every exit, including exceptions.
  integrity_ = &run;
  struct TReset {
    TIntegrityRun*& run;
    ~TReset() { run = nullptr; }
  } reset{integrity_};
  {
    TKivBTreePage root(*this, session, RootPage());
    TKivKeyPath path;
    // The controllers pass path.CurrentLevel() to CheckPage as the depth. Node controllers push a
    // level for each child.
    root.Controller().CheckIntegrity(root, path);
  }
  // Runs after the walk, because it needs every page's place in Levels.
  CheckLevels(session);
  if (run.BoundBroken)
    KivRaiseFmt(20032, KivMsg::kIndexNodeKeyBound,
                {run.BrokenNode, run.BrokenEntry, run.BrokenPage});
}

// Runs the checks for one page in this order: revisit, header, leaf depth, entry count, key order,
// and parent bounds.
void TKivBTreeIndex::CheckPage(TKivBTreePage& page, int32_t depth) {
  TIntegrityRun& run = *integrity_;
  const int32_t pageNo = page.PageNo();
  if (!run.Visited.insert(pageNo).second) KivRaiseFmt(20031, KivMsg::kIndexCircularLink, {pageNo});
  // Grows Levels the first time a new depth is reached.
  if (static_cast<int32_t>(run.Levels.size()) <= depth) run.Levels.resize(depth + 1);
  run.Levels[static_cast<size_t>(depth)].push_back(pageNo);

  // The root flag must be set on the depth-0 page and on no other page.
  if (page.IsRoot() != (depth == 0)) {
    KivRaiseFmt(
        20034, KivMsg::kIndexPageHeader,
        {depth == 0 ? "root flag missing on the root" : "root flag set below the root", pageNo});
  }
  if (page.KeySizeField() != keyRef_->KeySize()) {
    const std::string what = "key size field " + std::to_string(page.KeySizeField()) +
                             " differs from the key size " + std::to_string(keyRef_->KeySize());
    KivRaiseFmt(20034, KivMsg::kIndexPageHeader, {what, pageNo});
  }
  if (page.IsLeaf()) {
    // The first leaf fixes the leaf depth, which keeps the tree balanced.
    if (run.LeafDepth < 0) run.LeafDepth = depth;
    if (run.LeafDepth != depth) {
      const std::string what = "leaf at depth " + std::to_string(depth) +
                               " while other leaves are at depth " + std::to_string(run.LeafDepth);
      KivRaiseFmt(20034, KivMsg::kIndexPageHeader, {what, pageNo});
    }
  }
  const int32_t count = page.Count();
  // Non-root pages need at least one entry, a root node needs two children, and a root leaf may be
  // empty. Every page must fit its capacity.
  const int32_t minimum = depth > 0 ? 1 : (page.IsLeaf() ? 0 : 2);
  if (count < minimum || count > page.Capacity())
    KivRaiseFmt(20033, KivMsg::kIndexEntryCount, {pageNo, count, minimum, page.Capacity()});

  // In node pages the key of entry 0 is skipped. Child 0 takes its lower bound from the parent's
  // bound, not from Key(0). A 3-entry node therefore compares only Key(1) with Key(2).
  const int32_t firstKey = page.IsLeaf() ? 0 : 1;
  // Only a strictly greater predecessor raises an error, so equal neighbouring keys are accepted.
  for (int32_t i = firstKey + 1; i < count; ++i) {
    if (keyRef_->CompareKeys(page.Key(i - 1), page.Key(i)) > 0)
      KivRaiseFmt(20028, KivMsg::kIndexKeyOrderInPage, {pageNo, i});
  }
  if (count > firstKey) {
    // Keys are in order, so the page's first and last keys stand for all.
    if (run.Lower != nullptr && keyRef_->CompareKeys(run.Lower, page.Key(firstKey)) > 0)
      run.NoteBoundBroken(run.LowerPage, run.LowerEntry, pageNo);
    // A key equal to a bound passes on either side.
    if (run.Upper != nullptr && keyRef_->CompareKeys(page.Key(count - 1), run.Upper) > 0)
      run.NoteBoundBroken(run.UpperPage, run.UpperEntry, pageNo);
  }
}

// A leaf has no children, so only the page itself is checked.
void TKivBTreeLeafController::CheckIntegrity(TKivBTreePage& page, TKivKeyPath& path) {
  page.Index().CheckPage(page, path.CurrentLevel());
}

// Checks the node itself, then each child with the bounds narrowed to that child's separators.
void TKivBTreeNodeController::CheckIntegrity(TKivBTreePage& page, TKivKeyPath& path) {
  TKivBTreeIndex& index = page.Index();
  index.CheckPage(page, path.CurrentLevel());
  TKivBTreeIndex::TIntegrityRun& run = *index.integrity_;
  // Only the bound fields are restored from saved. Levels, Visited, LeafDepth and the broken-bound
  // note carry over from the children.
  const TKivBTreeIndex::TIntegrityRun saved = run;
  const int32_t count = page.Count();
  for (int32_t i = 0; i < count; ++i) {
    // Child i lies between its own separator (entry 0: the parent's bound)
    // and the next one (last child: the parent's bound).
    run.Lower = i >= 1 ? page.Key(i) : saved.Lower;
    run.LowerPage = i >= 1 ? page.PageNo() : saved.LowerPage;
    run.LowerEntry = i >= 1 ? i : saved.LowerEntry;
    run.Upper = i + 1 < count ? page.Key(i + 1) : saved.Upper;
    run.UpperPage = i + 1 < count ? page.PageNo() : saved.UpperPage;
    run.UpperEntry = i + 1 < count ? i + 1 : saved.UpperEntry;
    // The node's level is pushed before descending and popped after, so each child is checked one
    // level deeper.
    path.AddLevel(page.PageNo(), i, count);
    {
      // Each child page is held only while its subtree is checked.
      TKivBTreePage child(index, page.Session(), page.ChildAt(i));
      child.Controller().CheckIntegrity(child, path);
    }
    path.RemoveLevel();
  }
  // Restores this node's own bounds for the caller's remaining children.
  run.Lower = saved.Lower;
  run.LowerPage = saved.LowerPage;
  run.LowerEntry = saved.LowerEntry;
  run.Upper = saved.Upper;
  run.UpperPage = saved.UpperPage;
  run.UpperEntry = saved.UpperEntry;
}

// Within each depth, every page's Prev and Next must name its neighbours in key order, with -1 at
// both ends. For pages [7, 3, 9], page 3 must have Prev 7 and Next 9.
void TKivBTreeIndex::CheckLevels(TKivSessionID session) {
  const TIntegrityRun& run = *integrity_;
  for (size_t depth = 0; depth < run.Levels.size(); ++depth) {
    const std::vector<int32_t>& pages = run.Levels[depth];
    for (size_t k = 0; k < pages.size(); ++k) {
      const int32_t expectedPrev = k > 0 ? pages[k - 1] : -1;
      const int32_t expectedNext = k + 1 < pages.size() ? pages[k + 1] : -1;
      TKivBTreePage page(*this, session, pages[k]);
      const int level = static_cast<int>(depth);
      if (page.Prev() != expectedPrev)
        KivRaiseFmt(20030, KivMsg::kIndexBrokenLink,
                    {"previous", pages[k], page.Prev(), expectedPrev, level});
      if (page.Next() != expectedNext)
        KivRaiseFmt(20030, KivMsg::kIndexBrokenLink,
                    {"next", pages[k], page.Next(), expectedNext, level});
      // Leaves are also checked across page borders: the previous leaf's last key must not exceed
      // this leaf's first key.
      if (k > 0 && page.IsLeaf() && page.Count() > 0) {
        TKivBTreePage before(*this, session, pages[k - 1]);
        if (before.Count() > 0 &&
            keyRef_->CompareKeys(before.Key(before.Count() - 1), page.Key(0)) > 0)
          KivRaiseFmt(20029, KivMsg::kIndexKeyOrderBetweenPages, {pages[k - 1], pages[k]});
      }
    }
  }
}
