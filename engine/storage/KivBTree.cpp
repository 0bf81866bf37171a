/*
 * Implements a B-tree index over table records. Keys are built from record fields into fixed-width
 * byte strings and kept sorted in leaf pages beside record IDs, while node pages hold separator
 * keys with child page numbers. A TKivBTreePage holds one page from the page manager for its
 * lifetime and reads the header and entries in place. A leaf or node controller, chosen by the
 * page's leaf flag, carries out locating, edge positioning and bound searches, recording the route
 * taken in a TKivKeyPath. TKivBTreeIndex starts each walk at the root, steps between entries along
 * the pages' Prev and Next links, and caches one path per session and thread so the next read can
 * resume without a new search.
 */
#include "storage/KivBTree.h"

#include <cstring>
#include <exception>
#include <unordered_set>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

// Page fields are read and written through memcpy, so they need no alignment; values are in the
// machine's byte order.
int32_t LoadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreInt32(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}
// The 16-bit fields are unsigned: a stored value reads back as 0 to 65535.
int32_t LoadUInt16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// Only the low 16 bits of v are kept.
void StoreUInt16(uint8_t* p, int32_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  std::memcpy(p, &u, 2);
}

// Answers "is this record listed" for a match list: by the list's own
// binary search while it is sorted, else through a set built once, so a
// walk over the index stays linear.
class TListedIDs {
 public:
  // A sorted list is searched directly; an unsorted one is copied into ids_ once here, so each
  // later lookup takes constant time on average. A null list builds nothing.
  explicit TListedIDs(const TKivRecordBitmap* list) : list_(list) {
    if (list_ != nullptr && !list_->Sorted()) {
      for (int64_t i = 0; i < list_->Count(); ++i) ids_.insert(Pack(list_->Get(i)));
    }
  }
  // Needs a non-null list; the callers pass null only when no filter is active, and then they
  // never call this.
  bool Contains(TKivRecordID id) const {
    if (list_->Sorted()) return list_->IndexOf(id) >= 0;
    return ids_.count(Pack(id)) != 0;
  }

 private:
  // Page number in the high bits, item number in the low 16: page 3, item 5 gives 3 << 16 | 5 =
  // 196613.
  static uint64_t Pack(TKivRecordID id) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.ItemNo;
  }
  const TKivRecordBitmap* list_;
  std::unordered_set<uint64_t> ids_;
};

// A zero-filled buffer for one key (a key of no columns still gets a byte,
// the allocator refuses zero sizes).
TKivMemBlock NewKeyBuffer(const TKivBTreeKeyRef& keyRef) {
  return TKivMemBlock(static_cast<size_t>(keyRef.KeySize() > 0 ? keyRef.KeySize() : 1), true);
}

}  // namespace

// ---------------------------------------------------------------------------
// TKivBTreeKeyRef
// ---------------------------------------------------------------------------

void TKivBTreeKeyRef::Build(const TKivIndexDef& def, const TKivBaseFieldManager* fieldManager) {
  // State is emptied first, so a descriptor whose build raises is left with no columns and a key
  // size of 0.
  columns_.clear();
  keySize_ = 0;
  comparedColumns_ = 0;
  if (fieldManager == nullptr) KivRaise(20044, KivMsg::kPointerIsNil);
  const TKivFieldDefs& fields = fieldManager->FieldDefs();
  if (fields.Count() == 0) KivRaise(20045, KivMsg::kPointerIsNil);
  std::vector<TKivBTreeKeyColumn> columns;
  columns.reserve(static_cast<size_t>(def.ColumnCount()));
  int32_t offset = 0;
  // Each key column is a null-flag byte followed by the field's data bytes, laid out in index
  // order: fields of 4 and 10 data bytes sit at key offsets 0 and 5, giving a key size of 16.
  for (int32_t i = 0; i < def.ColumnCount(); ++i) {
    const TKivIndexColumn& ic = def.Column(i);
    const int32_t fieldNo = fields.IndexOfName(ic.FieldName);
    if (fieldNo < 0) KivRaiseFmt(20043, KivMsg::kCannotFindIndexField, {ic.FieldName});
    const TKivFieldDef* field = fields.GetFieldDef(fieldNo);
    TKivBTreeKeyColumn c;
    c.KeyOffset = offset;
    c.RecordOffset = field->Offset();
    c.FieldNo = fieldNo;
    c.ColumnSize = field->DataSize() + 1;
    c.DataType = field->DataType();
    c.Descending = ic.Descending;
    c.CaseInsensitive = ic.CaseInsensitive;
    offset += c.ColumnSize;
    columns.push_back(c);
  }
  columns_ = std::move(columns);
  keySize_ = offset;
  // By default every column takes part in comparisons.
  comparedColumns_ = ColumnCount();
}

namespace {

// The calling thread's lowered count and the descriptor it applies to (at
// most one at a time: scopes nest by saving and restoring these).
thread_local const TKivBTreeKeyRef* tScopedKeyRef = nullptr;
thread_local int32_t tScopedColumns = 0;

}  // namespace

// A scope lowers the count only for this descriptor on this thread; other threads and other
// descriptors keep comparedColumns_.
int32_t TKivBTreeKeyRef::ComparedColumnCount() const {
  return tScopedKeyRef == this ? tScopedColumns : comparedColumns_;
}

// Saves the previous thread-local pair for the destructor to restore, so scopes must end in
// reverse order of creation. A count of zero or less, or one above the column count, means all:
// with 3 columns, 2 compares two and 5 compares three.
TComparedColumnsScope::TComparedColumnsScope(const TKivBTreeKeyRef& keyRef, int32_t columns)
    : savedKeyRef_(tScopedKeyRef), savedColumns_(tScopedColumns) {
  const int32_t all = keyRef.ColumnCount();
  tScopedKeyRef = &keyRef;
  tScopedColumns = (columns <= 0 || columns > all) ? all : columns;
}

TComparedColumnsScope::~TComparedColumnsScope() {
  tScopedKeyRef = savedKeyRef_;
  tScopedColumns = savedColumns_;
}

void TKivBTreeKeyRef::MakeKey(const uint8_t* record, uint8_t* key) const {
  for (const TKivBTreeKeyColumn& c : columns_) {
    uint8_t* dest = key + c.KeyOffset;
    const size_t dataSize = static_cast<size_t>(c.ColumnSize - 1);
    // A null column gets flag 1 and zeroed data, so its key bytes do not depend on what the record
    // buffer holds under a null field; a non-null column gets flag 0 and the field's bytes.
    if (IsNullFlagSet(c.FieldNo, record)) {
      dest[0] = 1;
      std::memset(dest + 1, 0, dataSize);
    } else {
      dest[0] = 0;
      std::memcpy(dest + 1, record + c.RecordOffset, dataSize);
    }
  }
}

int TKivBTreeKeyRef::CompareKeys(const uint8_t* a, const uint8_t* b) const {
  return CompareKeys(a, b, ComparedColumnCount());
}

int TKivBTreeKeyRef::CompareKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) const {
  // As in the scope, an out-of-range count means all columns.
  if (columnCount <= 0 || columnCount > ColumnCount()) columnCount = ColumnCount();
  for (int32_t i = 0; i < columnCount; ++i) {
    const TKivBTreeKeyColumn& c = columns_[static_cast<size_t>(i)];
    const uint8_t* ca = a + c.KeyOffset;
    const uint8_t* cb = b + c.KeyOffset;
    // Each column is compared on its type with its null flag and case rule; the first unequal
    // column decides, with the sign flipped for a descending one.
    int r = TKivVariant::CompareEncoded(c.DataType, ca + 1, ca[0] != 0, c.DataType, cb + 1,
                                        cb[0] != 0, c.CaseInsensitive, -1);
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TKivKeyPath, TKivKeyPathCache
// ---------------------------------------------------------------------------

void TKivKeyPath::AddLevel(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // The level is written at the current depth and anything deeper is dropped; going past
  // kMaxLevels raises 11660.
  if (currentLevel_ < 0 || currentLevel_ >= kMaxLevels)
    KivRaiseFmt(11660, KivMsg::kInvalidKeyPathItem, {currentLevel_, pageNo, entryNo, entryCount});
  levels_[static_cast<size_t>(currentLevel_)] = TKivKeyPathLevel{pageNo, entryNo, entryCount};
  ++currentLevel_;
  levelCount_ = currentLevel_;
}

void TKivKeyPath::RemoveLevel() {
  // Pops the deepest level, as a failed descent into one child does before the next child is
  // tried.
  KIV_ASSERT(levelCount_ > 0);
  --levelCount_;
  currentLevel_ = levelCount_;
}

bool TKivKeyPathCache::Lookup(TKivSessionID session, TKivRecordID recordID, bool reuse,
                              TKivKeyPath& path) {
  TKivMutexLock guard(mutex_);
  // There is one entry per session and calling thread; a missing one is created here, and Store
  // later requires it.
  auto [it, added] = entries_.try_emplace(TKey{session, std::this_thread::get_id()});
  TEntry& e = it->second;
  // The cached path is handed out only when reuse is asked for and it was stored for this very
  // record; otherwise both paths are emptied and the caller must search again.
  if (!added && reuse && e.RecordID == recordID) {
    path = e.Path;
    return true;
  }
  if (added) e.RecordID = recordID;
  e.Path.Reset();
  path.Reset();
  return false;
}

void TKivKeyPathCache::Store(TKivSessionID session, TKivRecordID recordID,
                             const TKivKeyPath& path) {
  TKivMutexLock guard(mutex_);
  // Raises 11630 when this session and thread have no entry, so Lookup must come first on the same
  // thread.
  auto it = entries_.find(TKey{session, std::this_thread::get_id()});
  if (it == entries_.end())
    KivRaiseFmt(11630, KivMsg::kKeyPathNotFound,
                {session, recordID.PageNo, static_cast<int>(recordID.ItemNo),
                 static_cast<int32_t>(entries_.size())});
  it->second.RecordID = recordID;
  it->second.Path = path;
}

void TKivKeyPathCache::Clear(TKivSessionID session) {
  TKivMutexLock guard(mutex_);
  // kNoSession clears every entry; any other session loses its entries on all threads.
  if (session == kNoSession) {
    entries_.clear();
    return;
  }
  std::erase_if(entries_, [session](const auto& entry) { return entry.first.first == session; });
}

int32_t TKivKeyPathCache::Count() const {
  TKivMutexLock guard(mutex_);
  return static_cast<int32_t>(entries_.size());
}

// ---------------------------------------------------------------------------
// TKivBTreePage
// ---------------------------------------------------------------------------

TKivBTreePage::TKivBTreePage(TKivBTreeIndex& index, TKivSessionID session, int32_t pageNo)
    : index_(index), session_(session), page_(index.PageManager()->GetPage(session, pageNo)) {}

// Takes a fresh page from the page manager instead of an existing one.
TKivBTreePage::TKivBTreePage(TKivBTreeIndex& index, TKivSessionID session)
    : index_(index), session_(session), page_(index.PageManager()->NewPage(session)) {}

// Each wrapper gives its page back to the page manager once, either here or in Release.
TKivBTreePage::~TKivBTreePage() {
  if (page_ == nullptr) return;
  try {
    index_.PageManager()->PutPage(page_);
  } catch (...) {
    // Putting a held page back fails only when the page lists are already
    // inconsistent or memory runs out; a destructor cannot report it, and
    // while another failure unwinds, that one is reported.
  }
}

// Gives the page back early; unlike the destructor, a failure here propagates, and the destructor
// then does nothing.
void TKivBTreePage::Release() {
  TKivPage* page = page_;
  page_ = nullptr;
  if (page != nullptr) index_.PageManager()->PutPage(page);
}

// Header fields sit at fixed offsets: sibling page numbers are signed 32-bit values with -1 for
// none, while key size and entry count are unsigned 16-bit values.
int32_t TKivBTreePage::Prev() const {
  return LoadInt32(Data() + kOffPrev);
}
int32_t TKivBTreePage::Next() const {
  return LoadInt32(Data() + kOffNext);
}
int32_t TKivBTreePage::KeySizeField() const {
  return LoadUInt16(Data() + kOffKeySize);
}
int32_t TKivBTreePage::Count() const {
  return LoadUInt16(Data() + kOffCount);
}
void TKivBTreePage::SetPrev(int32_t pageNo) {
  StoreInt32(Data() + kOffPrev, pageNo);
}
void TKivBTreePage::SetNext(int32_t pageNo) {
  StoreInt32(Data() + kOffNext, pageNo);
}
void TKivBTreePage::SetCount(int32_t count) {
  KIV_ASSERT(count >= 0 && count <= 0xFFFF);
  StoreUInt16(Data() + kOffCount, count);
}

// A new index starts as one empty page that is both root and leaf, with no siblings, marked as the
// initial root and stamped with the key size.
void TKivBTreePage::InitEmptyRoot() {
  std::memset(Data(), 0, kHeaderSize);
  SetPrev(-1);
  SetNext(-1);
  SetRoot(true);
  SetLeaf(true);
  Data()[kOffInitialRoot] = 1;
  StoreUInt16(Data() + kOffKeySize, index_.KeyRef().KeySize());
}

void TKivBTreePage::CopyHeaderFrom(const TKivBTreePage& other) {
  std::memcpy(Data(), other.Data(), kHeaderSize);
}

// A leaf entry is the key followed by a record ID; a node entry is the key followed by a 4-byte
// child page number.
int32_t TKivBTreePage::EntrySize() const {
  return index_.KeyRef().KeySize() + (IsLeaf() ? TKivBTreeKeyRef::RecordIDSize() : 4);
}

// Counts whole entries only: 1000 bytes after the header with 24-byte entries hold 41.
int32_t TKivBTreePage::Capacity() const {
  return (page_->PageSize() - kHeaderSize) / EntrySize();
}

bool TKivBTreePage::IsUnderFull() const {
  // True for a non-root page whose entries fill less than half of the space after the header; the
  // root never counts as under-full.
  return !IsRoot() && Count() * EntrySize() < (page_->PageSize() - kHeaderSize) / 2;
}

TKivRecordID TKivBTreePage::RecordIDAt(int32_t i) const {
  KIV_ASSERT(IsLeaf() && i >= 0 && i < Count());
  return LoadRecordID(Entry(i) + index_.KeyRef().KeySize());
}

int32_t TKivBTreePage::ChildAt(int32_t i) const {
  KIV_ASSERT(!IsLeaf() && i >= 0 && i < Count());
  return LoadInt32(Entry(i) + index_.KeyRef().KeySize());
}

uint8_t* TKivBTreePage::InsertGap(int32_t position, const uint8_t* key) {
  const int32_t count = Count();
  const int32_t e = EntrySize();
  KIV_ASSERT(position >= 0 && position <= count);
  const int32_t needed = kHeaderSize + (count + 1) * e;
  // When the in-memory buffer lacks room, it grows to at least one entry beyond the page size, so
  // a page can briefly hold one more entry than fits on it.
  if (needed > page_->BufferSize() - page_->HeaderSize())
    page_->GrowBuffer(std::max(page_->PageSize() + e, needed));
  uint8_t* at = Entry(position);
  // Entries from position on shift up by one. Only the key is copied; the caller writes the record
  // ID or child number after it through the returned pointer.
  std::memmove(at + e, at, static_cast<size_t>((count - position) * e));
  std::memcpy(at, key, static_cast<size_t>(index_.KeyRef().KeySize()));
  SetCount(count + 1);
  return at;
}

void TKivBTreePage::RemoveAt(int32_t position) {
  const int32_t count = Count();
  const int32_t e = EntrySize();
  KIV_ASSERT(position >= 0 && position < count);
  uint8_t* at = Entry(position);
  // Later entries slide down over the removed one.
  std::memmove(at, at + e, static_cast<size_t>((count - position - 1) * e));
  SetCount(count - 1);
}

TKivSearchOutcome TKivBTreePage::SearchPage(const uint8_t* key, int32_t lowerBound, TKivTieMode tie,
                                            int32_t& position) const {
  const int32_t count = Count();
  if (count == 0) {
    position = 0;
    return soEmpty;
  }
  const TKivBTreeKeyRef& keyRef = index_.KeyRef();
  // The search starts at lowerBound, and nodes pass 1. On soNotFound, position is the insertion
  // point, the first entry greater than the key: searching 25 in 10, 20, 20, 30 gives 3.
  int32_t lo = lowerBound;
  int32_t hi = count - 1;
  for (;;) {
    // The probe comes before the bound test: a node with one entry probes
    // entry 0, and every outcome then leads to child 0.
    const int32_t mid = (lo + hi) / 2;
    const int c = keyRef.CompareKeys(key, Key(mid));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      int32_t p = mid;
      // With duplicates the tie mode picks an end of the run: for 20 in 10, 20, 20, 30, tmFirst
      // gives 1 and tmLast gives 2. Any other mode keeps the probe's hit.
      if (tie == tmFirst) {
        while (p - 1 >= lowerBound && keyRef.CompareKeys(key, Key(p - 1)) == 0) --p;
      } else if (tie == tmLast) {
        while (p + 1 <= count - 1 && keyRef.CompareKeys(key, Key(p + 1)) == 0) ++p;
      }
      position = p;
      return soFound;
    }
    if (hi < lo) {
      position = lo;
      return soNotFound;
    }
  }
}

TKivBTreePageController& TKivBTreePage::Controller() const {
  // The leaf flag picks which controller's behaviour applies to this page.
  return IsLeaf() ? index_.LeafController() : index_.NodeController();
}

// ---------------------------------------------------------------------------
// Leaf behaviour: locating and positioning
// ---------------------------------------------------------------------------

bool TKivBTreeLeafController::LocateEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  int32_t pos = 0;
  // Keys may repeat, so the run of equal keys is scanned for the one carrying this record ID; the
  // level is added only on a match.
  if (page.SearchPage(key, 0, tmFirst, pos) != soFound) return false;
  const TKivBTreeKeyRef& keyRef = page.Index().KeyRef();
  const int32_t count = page.Count();
  for (int32_t i = pos; i < count && keyRef.CompareKeys(key, page.Key(i)) == 0; ++i) {
    if (page.RecordIDAt(i) == recordID) {
      path.AddLevel(page.PageNo(), i, count);
      return true;
    }
  }
  return false;
}

bool TKivBTreeLeafController::GoFirst(TKivBTreePage& page, TKivKeyPath& path) {
  const int32_t count = page.Count();
  // An empty leaf positions nowhere.
  if (count == 0) return false;
  path.AddLevel(page.PageNo(), 0, count);
  return true;
}

bool TKivBTreeLeafController::GoLast(TKivBTreePage& page, TKivKeyPath& path) {
  const int32_t count = page.Count();
  if (count == 0) return false;
  path.AddLevel(page.PageNo(), count - 1, count);
  return true;
}

bool TKivBTreeLeafController::FindBound(TKivBTreePage& page, const uint8_t* key, bool fromBelow,
                                        bool strict, TKivKeyPath& path) {
  int32_t pos = 0;
  int32_t entry;
  const bool firstOfRun = fromBelow != strict;  // >= and < start at the run's first entry
  const TKivSearchOutcome o = page.SearchPage(key, 0, firstOfRun ? tmFirst : tmLast, pos);
  // For 10, 20, 20, 30: >20 lands on 3, >=20 on 1, <20 on 0 and <=20 on 2; >=25 lands on 3 and
  // <=25 on 2. The entry may be -1 or Count(), just off the leaf, and an empty leaf gives 0 from
  // below and -1 from above.
  if (o == soFound) {
    if (fromBelow) {
      entry = strict ? pos + 1 : pos;
    } else {
      entry = strict ? pos - 1 : pos;
    }
  } else {
    entry = fromBelow ? pos : pos - 1;
  }
  path.AddLevel(page.PageNo(), entry, page.Count());
  return true;
}

void TKivBTreeLeafController::GetFirstKey(TKivBTreePage& page, uint8_t* key) {
  // An empty page leaves key as it was.
  if (page.Count() == 0) return;
  std::memcpy(key, page.Key(0), static_cast<size_t>(page.Index().KeyRef().KeySize()));
}

void TKivBTreeLeafController::GetLastKey(TKivBTreePage& page, uint8_t* key) {
  if (page.Count() == 0) return;
  std::memcpy(key, page.Key(page.Count() - 1),
              static_cast<size_t>(page.Index().KeyRef().KeySize()));
}

void TKivBTreeLeafController::AddChildEntry(TKivBTreePage& /*page*/, int32_t /*position*/,
                                            const uint8_t* /*key*/, int32_t /*childPageNo*/) {
  // Leaves hold record IDs, not children, so both child calls raise internal index errors.
  KivRaise(20020, KivMsg::kInternalIndexError);
}

void TKivBTreeLeafController::RemoveChildEntry(TKivBTreePage& /*page*/, int32_t /*position*/) {
  KivRaise(20024, KivMsg::kInternalIndexError);
}

// ---------------------------------------------------------------------------
// Node behaviour: locating and positioning
// ---------------------------------------------------------------------------

bool TKivBTreeNodeController::LocateEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  const int32_t count = page.Count();
  int32_t first = 0;
  // Searching from entry 1 with separators 20 and 40 at entries 1 and 2: key 30 gives first 2 and
  // descends only into child 1, while key 40 is found at 2 and tries children 1 and 2.
  const TKivSearchOutcome o = page.SearchPage(key, 1, tmFirst, first);
  if (o == soEmpty) return false;
  int32_t from;
  int32_t to;
  if (o == soFound) {
    // Equal keys may sit at the end of the child before the first equal
    // separator and in every child up to the last equal one.
    from = first == 0 ? 0 : first - 1;
    const TKivBTreeKeyRef& keyRef = page.Index().KeyRef();
    to = first;
    while (to + 1 < count && keyRef.CompareKeys(key, page.Key(to + 1)) == 0) ++to;
  } else {
    from = to = first - 1;
  }
  // Each candidate child is tried in turn; its level is pushed before the descent and popped after
  // a miss.
  for (int32_t c = from; c <= to; ++c) {
    path.AddLevel(page.PageNo(), c, count);
    TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(c));
    if (child.Controller().LocateEntry(child, key, path, recordID)) return true;
    path.RemoveLevel();
  }
  return false;
}

// Descends through entry 0 at every level to the leftmost leaf.
bool TKivBTreeNodeController::GoFirst(TKivBTreePage& page, TKivKeyPath& path) {
  const int32_t count = page.Count();
  if (count == 0) return false;
  path.AddLevel(page.PageNo(), 0, count);
  TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(0));
  return child.Controller().GoFirst(child, path);
}

// Descends through the last entry at every level to the rightmost leaf.
bool TKivBTreeNodeController::GoLast(TKivBTreePage& page, TKivKeyPath& path) {
  const int32_t count = page.Count();
  if (count == 0) return false;
  path.AddLevel(page.PageNo(), count - 1, count);
  TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(count - 1));
  return child.Controller().GoLast(child, path);
}

bool TKivBTreeNodeController::FindBound(TKivBTreePage& page, const uint8_t* key, bool fromBelow,
                                        bool strict, TKivKeyPath& path) {
  const int32_t count = page.Count();
  if (count == 0) return false;
  // The child to descend into is the last one whose separator is below the
  // key (">=" and "<" searches) or not above it ("<=" and ">" searches):
  // every earlier child then lies wholly before the bound, every later one
  // wholly after it.
  const bool belowOnly = fromBelow != strict;
  int32_t pos = 0;
  const TKivSearchOutcome o = page.SearchPage(key, 1, belowOnly ? tmFirst : tmLast, pos);
  int32_t child;
  if (o == soFound) {
    // With separators 20 and 40 at entries 1 and 2, >=40 descends into child 1 and >40 into child
    // 2. A node with one entry always gives child 0.
    child = belowOnly ? (pos > 0 ? pos - 1 : 0) : pos;
  } else {
    child = pos - 1;
  }
  path.AddLevel(page.PageNo(), child, count);
  TKivBTreePage next(page.Index(), page.Session(), page.ChildAt(child));
  return next.Controller().FindBound(next, key, fromBelow, strict, path);
}

void TKivBTreeNodeController::GetFirstKey(TKivBTreePage& page, uint8_t* key) {
  if (page.Count() == 0) return;
  TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(0));
  child.Controller().GetFirstKey(child, key);
}

void TKivBTreeNodeController::GetLastKey(TKivBTreePage& page, uint8_t* key) {
  if (page.Count() == 0) return;
  TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(page.Count() - 1));
  child.Controller().GetLastKey(child, key);
}

void TKivBTreeNodeController::AddChildEntry(TKivBTreePage& page, int32_t position,
                                            const uint8_t* key, int32_t childPageNo) {
  // The gap holds the separator key, and the child page number is stored right after it.
  uint8_t* entry = page.InsertGap(position, key);
  StoreInt32(entry + page.Index().KeyRef().KeySize(), childPageNo);
}

void TKivBTreeNodeController::RemoveChildEntry(TKivBTreePage& page, int32_t position) {
  page.RemoveAt(position);
}

// ---------------------------------------------------------------------------
// TKivBTreeIndex: the object, positions and reading in key order
// ---------------------------------------------------------------------------

TKivBTreeIndex::TKivBTreeIndex(TKivPageManager* pageManager,
                               const TKivBaseFieldManager* fieldManager)
    : pageManager_(pageManager),
      fieldManager_(fieldManager),
      indexDef_(std::make_unique<TKivIndexDef>()),
      keyRef_(std::make_unique<TKivBTreeKeyRef>()),
      keyPaths_(std::make_unique<TKivKeyPathCache>()) {
  // A new index has an empty definition and key descriptor until OpenIndex runs.
  KIV_ASSERT(pageManager_ != nullptr);
}

TKivBTreeIndex::~TKivBTreeIndex() = default;

void TKivBTreeIndex::ClearKeyPaths(TKivSessionID session) {
  keyPaths_->Clear(session);
}

void TKivBTreeIndex::OpenIndex(const TKivIndexDef& def) {
  // Built aside, so a failure leaves the object as it was.
  auto copy = std::make_unique<TKivIndexDef>();
  copy->Assign(def);
  auto keyRef = std::make_unique<TKivBTreeKeyRef>();
  keyRef->Build(*copy, fieldManager_);
  const int32_t pageSize = pageManager_->PageSize();
  // The page must hold at least two node entries, each the key plus a 4-byte child number, after
  // the header; otherwise 20079 is raised.
  if (2 * (keyRef->KeySize() + 4) + TKivBTreePage::kHeaderSize > pageSize)
    KivRaiseFmt(20079, KivMsg::kIndexKeyTooLong, {keyRef->KeySize(), pageSize});
  keyRef_ = std::move(keyRef);
  indexDef_ = std::move(copy);
  // Cached paths of every session are dropped once the new descriptor is installed.
  keyPaths_->Clear(kNoSession);
}

std::unique_ptr<TKivKeyPath> TKivBTreeIndex::CreateKeyPath() {
  return std::make_unique<TKivKeyPath>();
}

void TKivBTreeIndex::FreeKeyPath(std::unique_ptr<TKivKeyPath>& path) {
  path.reset();
}

std::unique_ptr<TKivScanPosition> TKivBTreeIndex::CreateScanPosition() {
  return std::make_unique<TKivScanPosition>();
}

void TKivBTreeIndex::FreeScanPosition(std::unique_ptr<TKivScanPosition>& position) {
  position.reset();
}

bool TKivBTreeIndex::FindEntry(TKivSessionID session, TKivRecordID recordID, TKivKeyPath& path,
                               const uint8_t* recordBuffer) {
  path.Reset();
  // A negative root page number means the index has no pages yet.
  if (RootPage() < 0) return false;
  TKivMemBlock key = NewKeyBuffer(*keyRef_);
  // The key is built from recordBuffer, so the buffer must hold the indexed values the entry was
  // made from; among equal keys the record ID picks the entry.
  keyRef_->MakeKey(recordBuffer, key.data());
  TKivBTreePage root(*this, session, RootPage());
  if (root.Controller().LocateEntry(root, key.data(), path, recordID)) return true;
  // On a miss the path is left empty.
  path.Reset();
  return false;
}

// Paths must have the same depth (else 20051) and the same pages down to the first differing entry
// (else 20052); that entry number decides. For example, [(5,1),(9,3)] against [(5,1),(9,7)] gives
// -1.
int TKivBTreeIndex::CompareKeyPaths(const TKivKeyPath* a, const TKivKeyPath* b) {
  if (a == nullptr) KivRaise(10384, KivMsg::kNilPointer);
  if (b == nullptr) KivRaise(10385, KivMsg::kNilPointer);
  if (a->LevelCount() != b->LevelCount()) KivRaise(20051, KivMsg::kInvalidIndexKeyPath);
  for (int32_t i = 0; i < a->LevelCount(); ++i) {
    const TKivKeyPathLevel& la = a->Level(i);
    const TKivKeyPathLevel& lb = b->Level(i);
    if (la.PageNo != lb.PageNo) KivRaise(20052, KivMsg::kInvalidIndexKeyPath);
    if (la.EntryNo != lb.EntryNo) return la.EntryNo < lb.EntryNo ? -1 : 1;
  }
  return 0;
}

bool TKivBTreeIndex::GoFirst(TKivSessionID session, TKivKeyPath& path) {
  path.Reset();
  if (RootPage() < 0) return false;
  TKivBTreePage root(*this, session, RootPage());
  if (root.Controller().GoFirst(root, path)) return true;
  path.Reset();
  return false;
}

bool TKivBTreeIndex::GoLast(TKivSessionID session, TKivKeyPath& path) {
  path.Reset();
  if (RootPage() < 0) return false;
  TKivBTreePage root(*this, session, RootPage());
  if (root.Controller().GoLast(root, path)) return true;
  path.Reset();
  return false;
}

bool TKivBTreeIndex::StepNext(TKivSessionID session, TKivKeyPath& path) {
  const int32_t levels = path.LevelCount();
  if (levels == 0) KivRaise(20069, KivMsg::kIndexInvalidPosition);
  int32_t j = levels - 1;
  while (j >= 0 && path.Level(j).EntryNo >= path.Level(j).EntryCount - 1) --j;
  if (j < 0) return false;
  if (j == levels - 1) {  // within the leaf: no page is touched
    ++path.Level(j).EntryNo;
    return true;
  }
  // Works on a copy, so a missing sibling (20070) leaves the caller's path as it was. Each deeper
  // level moves to its page's Next sibling at entry 0: a root at entry 0 of 2 over leaf 7 at its
  // last entry becomes root entry 1 over the leaf after 7.
  TKivKeyPath moved = path;
  ++moved.Level(j).EntryNo;
  for (int32_t k = j + 1; k < levels; ++k) {
    int32_t next;
    {
      // The block gives the current page back before the next one is fetched, so only one page is
      // held at a time.
      TKivBTreePage current(*this, session, moved.Level(k).PageNo);
      next = current.Next();
    }
    if (next < 0) KivRaise(20070, KivMsg::kIndexInvalidPageNumber);
    TKivBTreePage page(*this, session, next);
    moved.Level(k) = TKivKeyPathLevel{next, 0, page.Count()};
  }
  path = moved;
  return true;
}

bool TKivBTreeIndex::StepPrior(TKivSessionID session, TKivKeyPath& path) {
  const int32_t levels = path.LevelCount();
  if (levels == 0) KivRaise(20069, KivMsg::kIndexInvalidPosition);
  int32_t j = levels - 1;
  while (j >= 0 && path.Level(j).EntryNo <= 0) --j;
  if (j < 0) return false;
  if (j == levels - 1) {
    --path.Level(j).EntryNo;
    return true;
  }
  TKivKeyPath moved = path;
  --moved.Level(j).EntryNo;
  for (int32_t k = j + 1; k < levels; ++k) {
    int32_t prev;
    {
      TKivBTreePage current(*this, session, moved.Level(k).PageNo);
      prev = current.Prev();
    }
    if (prev < 0) KivRaise(20071, KivMsg::kIndexInvalidPageNumber);
    TKivBTreePage page(*this, session, prev);
    moved.Level(k) = TKivKeyPathLevel{prev, page.Count() - 1, page.Count()};
  }
  path = moved;
  return true;
}

TKivRecordID TKivBTreeIndex::RecordIDAt(TKivSessionID session, const TKivKeyPath& path) {
  // The record is named by the leaf entry at the path's last level.
  if (path.LevelCount() == 0) KivRaise(20068, KivMsg::kIndexInvalidPosition);
  TKivBTreePage leaf(*this, session, path.Last().PageNo);
  return leaf.RecordIDAt(path.Last().EntryNo);
}

void TKivBTreeIndex::ReadRecordByIndex(TKivNavigationRequest& request, TKivRecordReader& reader) {
  // Only next and prior reads are served here; nmCurrent raises 20053.
  if (request.Mode == nmCurrent) KivRaise(20053, KivMsg::kInvalidIndexGetRecordMode);
  if (RootPage() < 0) {
    request.Result = nrEnd;
    return;
  }
  const TKivSessionID session = request.SessionID;
  const bool fromEdge = request.AtBeginning || request.AtEnd;
  TKivKeyPath path;
  // A cached path is reused only when reading on from the record it was stored for. From an edge
  // it is ignored, but the lookup still creates the entry that Store needs.
  keyPaths_->Lookup(session, request.RecordID, !fromEdge, path);

  if (fromEdge) {
    // From an edge the first or last entry itself is read, with no step.
    const bool positioned = request.AtBeginning ? GoFirst(session, path) : GoLast(session, path);
    if (!positioned) {
      // No entries: the same answer a read of an empty table gives.
      const bool next = request.Mode == nmNext;
      request.Result = next ? nrEnd : nrBeginning;
      request.AtEnd = next;
      request.AtBeginning = !next;
      return;
    }
  } else {
    // Without a cached path, the current record's entry is found from its ID and buffer; a record
    // missing from the index gives nrError.
    if (path.LevelCount() == 0 && !FindEntry(session, request.RecordID, path, request.Buffer)) {
      request.Result = nrError;
      return;
    }
    const bool stepped =
        request.Mode == nmNext ? StepNext(session, path) : StepPrior(session, path);
    if (!stepped) {
      const bool next = request.Mode == nmNext;
      request.Result = next ? nrEnd : nrBeginning;
      request.AtEnd = next;
      request.AtBeginning = !next;
      return;
    }
  }

  request.AtBeginning = false;
  request.AtEnd = false;
  const TKivRecordID found = RecordIDAt(session, path);
  // The found record is read as the current one through a copy of the request, and its result and
  // ID are copied back. The path is cached under that ID so the next call resumes from it.
  TKivNavigationRequest read = request;
  read.Mode = nmCurrent;
  read.RecordID = found;
  reader.ReadRecord(read);
  request.RecordID = found;
  request.Result = read.Result;
  keyPaths_->Store(session, found, path);
}

// ---------------------------------------------------------------------------
// Record numbers and key services
// ---------------------------------------------------------------------------

int64_t TKivBTreeIndex::GetIndexRecNo(TKivSessionID session, TKivRecordID recordID,
                                      const TKivRecordBitmap* matchList,
                                      const uint8_t* recordBuffer) {
  TKivKeyPath path;
  // Returns -1 when the record is not in the index.
  if (!FindEntry(session, recordID, path, recordBuffer)) return -1;
  const bool filtered = matchList != nullptr && matchList->Active();
  TListedIDs listed(filtered ? matchList : nullptr);
  int64_t number = 0;
  int32_t pageNo = path.Last().PageNo;
  // Numbers are 1-based. Entries on this leaf up to the record are counted, then every entry of
  // each earlier leaf through Prev links: entry 2 after a preceding leaf of 5 gives 3 + 5 = 8.
  // With an active match list only listed records count.
  int32_t upTo = path.Last().EntryNo;  // inclusive, on the record's own leaf
  while (pageNo >= 0) {
    TKivBTreePage leaf(*this, session, pageNo);
    const int32_t last = upTo >= 0 ? upTo : leaf.Count() - 1;
    if (!filtered) {
      number += last + 1;
    } else {
      for (int32_t i = 0; i <= last; ++i)
        if (listed.Contains(leaf.RecordIDAt(i))) ++number;
    }
    pageNo = leaf.Prev();
    upTo = -1;
  }
  return number;
}

TKivRecordID TKivBTreeIndex::GoToIndexRecNo(TKivSessionID session,
                                            const TKivRecordBitmap* matchList, int64_t number) {
  TKivKeyPath path;
  if (!GoFirst(session, path)) KivRaise(20074, KivMsg::kEmptyIndexRecord);
  const bool filtered = matchList != nullptr && matchList->Active();
  TListedIDs listed(filtered ? matchList : nullptr);
  // Numbers below 1 are taken as 1. With leaves of 5 and 4 entries, number 7 is entry 1 of the
  // second leaf. An empty index raises 20074, and a number past the last counted entry raises
  // 20075.
  int64_t remaining = number < 1 ? 1 : number;
  int32_t pageNo = path.Last().PageNo;
  for (;;) {
    TKivBTreePage leaf(*this, session, pageNo);
    const int32_t count = leaf.Count();
    if (!filtered) {
      if (remaining <= count) return leaf.RecordIDAt(static_cast<int32_t>(remaining - 1));
      remaining -= count;
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const TKivRecordID id = leaf.RecordIDAt(i);
        if (listed.Contains(id) && --remaining == 0) return id;
      }
    }
    pageNo = leaf.Next();
    if (pageNo < 0) KivRaise(20075, KivMsg::kRecNoAboveRecordCount);
  }
}

int TKivBTreeIndex::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) {
  TKivMemBlock ka = NewKeyBuffer(*keyRef_);
  TKivMemBlock kb = NewKeyBuffer(*keyRef_);
  keyRef_->MakeKey(a, ka.data());
  keyRef_->MakeKey(b, kb.data());
  // Both records' keys are built and compared over columnCount columns, where 0 compares all.
  return keyRef_->CompareKeys(ka.data(), kb.data(), columnCount);
}

// After-key and at-or-after conditions give -1, before-key and before-or-at give 1, and all others
// 0.
int TKivBTreeIndex::GetConditionSide(const TKivScanSearchCondition& condition) const {
  switch (condition.Kind) {
    case sckAfterKey:
    case sckAtOrAfter:
      return -1;
    case sckBeforeKey:
    case sckBeforeOrAt:
      return 1;
    default:
      return 0;
  }
}

bool TKivBTreeIndex::KeyIsFree(TKivSessionID session, const uint8_t* recordBuffer) {
  // Only unique or primary indexes can refuse a key, and an empty index refuses none.
  if (RootPage() < 0 || (!indexDef_->Unique && !indexDef_->Primary)) return true;
  TKivMemBlock key = NewKeyBuffer(*keyRef_);
  keyRef_->MakeKey(recordBuffer, key.data());
  TKivKeyPath path;
  // The first entry at or after the key is found; the key is free unless that entry's key equals
  // it.
  if (!FindBoundEntry(session, key.data(), true, false, path)) return true;
  TKivBTreePage leaf(*this, session, path.Last().PageNo);
  return keyRef_->CompareKeys(key.data(), leaf.Key(path.Last().EntryNo)) != 0;
}

bool TKivBTreeIndex::KeyIsFreeForUpdate(TKivSessionID session, const uint8_t* oldBuffer,
                                        const uint8_t* newBuffer) {
  // A row whose indexed values are unchanged keeps its own entry, so its key is free; otherwise
  // the new key is checked as for a new row.
  if (CompareRecordKeys(oldBuffer, newBuffer, 0) == 0) return true;
  return KeyIsFree(session, newBuffer);
}
