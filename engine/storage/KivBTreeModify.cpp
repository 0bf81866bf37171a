// Changing a B-tree: inserting with splits, deleting with merges, building
// from a table, giving the pages back.
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBTree.h"

namespace {

TKivMemBlock NewKey(const TKivBTreeKeyRef& keyRef) {
  return TKivMemBlock(static_cast<size_t>(keyRef.KeySize() > 0 ? keyRef.KeySize() : 1), true);
}

void CopyKey(uint8_t* dest, const uint8_t* src, const TKivBTreeKeyRef& keyRef) {
  std::memcpy(dest, src, static_cast<size_t>(keyRef.KeySize()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Inserting
// ---------------------------------------------------------------------------

void TKivBTreeLeafController::InsertEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  // An equal key goes before the equal entry the binary search probes first
  // (not after the run): rows with equal keys read back in that order.
  int32_t pos = 0;
  page.SearchPage(key, 0, tmAny, pos);
  path.AddLevel(page.PageNo(), pos, page.Count());
  uint8_t* entry = page.InsertGap(pos, key);
  StoreRecordID(entry + page.Index().KeyRef().KeySize(), recordID);
  page.MarkDirty();
  if (page.IsOverFull()) page.Index().SplitUpwards(page, path);
}

void TKivBTreeNodeController::InsertEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  KIV_ASSERT(page.Count() > 0);
  int32_t pos = 0;
  if (page.SearchPage(key, 1, tmAny, pos) == soNotFound) --pos;
  path.AddLevel(page.PageNo(), pos, page.Count());
  TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(pos));
  child.Controller().InsertEntry(child, key, path, recordID);
}

void TKivBTreeIndex::SplitUpwards(TKivBTreePage& page, TKivKeyPath& path) {
  // The path's last recorded level is this page's; its parent is the level
  // above (the level whose entry led here).
  const int32_t level = path.CurrentLevel() - 1;
  KIV_ASSERT(level >= 0);
  if (page.IsRoot()) {
    SplitRoot(page);
    return;
  }
  const TKivSessionID session = page.Session();
  const int32_t n = page.Count();
  const int32_t h = n / 2;
  const int32_t e = page.EntrySize();
  TKivMemBlock separator = NewKey(*keyRef_);
  int32_t newPageNo;
  {
    TKivBTreePage q(*this, session);
    q.CopyHeaderFrom(page);
    q.SetInitialRoot(false);
    std::memcpy(q.Entry(0), page.Entry(h), static_cast<size_t>((n - h) * e));
    q.SetCount(n - h);
    page.SetCount(h);
    q.SetPrev(page.PageNo());
    q.SetNext(page.Next());
    if (page.Next() >= 0) {
      TKivBTreePage after(*this, session, page.Next());
      after.SetPrev(q.PageNo());
      after.MarkDirty();
    }
    page.SetNext(q.PageNo());
    page.MarkDirty();
    q.MarkDirty();
    CopyKey(separator.data(), q.Key(0), *keyRef_);
    newPageNo = q.PageNo();
    q.Release();
  }

  const TKivKeyPathLevel parentLevel = path.Level(level - 1);
  path.SetCurrentLevel(level);
  TKivBTreePage parent(*this, session, parentLevel.PageNo);
  const int32_t position = parent.Count() <= 1 ? parent.Count() : parentLevel.EntryNo + 1;
  parent.Controller().AddChildEntry(parent, position, separator.data(), newPageNo);
  parent.MarkDirty();
  if (parent.IsOverFull()) SplitUpwards(parent, path);
  path.SetCurrentLevel(level + 1);
}

void TKivBTreeIndex::SplitRoot(TKivBTreePage& root) {
  // Both halves move to new pages so the root keeps its number; the tree
  // grows in height only here.
  const TKivSessionID session = root.Session();
  const int32_t n = root.Count();
  const int32_t h = n / 2;
  const int32_t e = root.EntrySize();
  TKivBTreePage left(*this, session);
  TKivBTreePage right(*this, session);
  left.CopyHeaderFrom(root);
  right.CopyHeaderFrom(root);
  for (TKivBTreePage* half : {&left, &right}) {
    half->SetRoot(false);
    half->SetInitialRoot(false);
  }
  std::memcpy(left.Entry(0), root.Entry(0), static_cast<size_t>(h * e));
  left.SetCount(h);
  std::memcpy(right.Entry(0), root.Entry(h), static_cast<size_t>((n - h) * e));
  right.SetCount(n - h);
  left.SetNext(right.PageNo());
  right.SetPrev(left.PageNo());
  left.MarkDirty();
  right.MarkDirty();

  TKivMemBlock zeroKey = NewKey(*keyRef_);
  TKivMemBlock separator = NewKey(*keyRef_);
  CopyKey(separator.data(), right.Key(0), *keyRef_);
  root.SetLeaf(false);
  root.SetCount(0);
  NodeController().AddChildEntry(root, 0, zeroKey.data(), left.PageNo());
  NodeController().AddChildEntry(root, 1, separator.data(), right.PageNo());
  root.MarkDirty();
  left.Release();
  right.Release();
}

void TKivBTreeIndex::InsertEntryKey(TKivSessionID session, const uint8_t* key,
                                    TKivRecordID recordID) {
  TKivKeyPath path;
  if (RootPage() < 0) {
    TKivBTreePage root(*this, session);
    root.InitEmptyRoot();
    root.MarkDirty();
    indexDef_->RootPage = root.PageNo();
    root.Controller().InsertEntry(root, key, path, recordID);
    root.Release();
    return;
  }
  TKivBTreePage root(*this, session, RootPage());
  root.Controller().InsertEntry(root, key, path, recordID);
  root.Release();
}

void TKivBTreeIndex::InsertKey(const TKivIndexKeyContext& context) {
  KIV_ASSERT(context.CurrentBuffer != nullptr);
  TKivMemBlock key = NewKey(*keyRef_);
  keyRef_->MakeKey(context.CurrentBuffer, key.data());
  InsertEntryKey(context.SessionID, key.data(), context.RecordID);
  keyPaths_->Clear(kNoSession);
}

// ---------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------

bool TKivBTreeLeafController::DeleteEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  if (page.Count() == 0) KivRaise(20025, KivMsg::kIndexPageIsEmpty);
  if (!LocateEntry(page, key, path, recordID)) return false;
  page.RemoveAt(path.Last().EntryNo);
  page.MarkDirty();
  page.Index().RebalanceUpwards(page, path);
  return true;
}

bool TKivBTreeNodeController::DeleteEntry(TKivBTreePage& page, const uint8_t* key,
                                          TKivKeyPath& path, TKivRecordID recordID) {
  // The same candidate children as LocateEntry; the leaf that holds the
  // entry removes it and rebalances upwards along the path.
  const int32_t count = page.Count();
  int32_t first = 0;
  const TKivSearchOutcome o = page.SearchPage(key, 1, tmFirst, first);
  if (o == soEmpty) return false;
  int32_t from;
  int32_t to;
  if (o == soFound) {
    from = first == 0 ? 0 : first - 1;
    to = first;
    while (to + 1 < count && page.Index().KeyRef().CompareKeys(key, page.Key(to + 1)) == 0) ++to;
  } else {
    from = to = first - 1;
  }
  for (int32_t c = from; c <= to; ++c) {
    path.AddLevel(page.PageNo(), c, count);
    TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(c));
    if (child.Controller().DeleteEntry(child, key, path, recordID)) return true;
    path.RemoveLevel();
  }
  return false;
}

void TKivBTreeIndex::RebalanceUpwards(TKivBTreePage& page, TKivKeyPath& path) {
  // Walks up from the page at the path's last level while merges empty
  // parents; each level's page is the one the path recorded.
  int32_t level = path.LevelCount() - 1;
  if (page.IsRoot()) {
    CollapseRoot(page);
    return;
  }
  if (!page.IsUnderFull()) return;
  if (!MergePage(page, path, level)) return;
  for (--level; level >= 0; --level) {
    TKivBTreePage parent(*this, page.Session(), path.Level(level).PageNo);
    if (parent.IsRoot()) {
      CollapseRoot(parent);
      return;
    }
    if (!parent.IsUnderFull()) return;
    if (!MergePage(parent, path, level)) return;
  }
}

bool TKivBTreeIndex::MergePage(TKivBTreePage& page, TKivKeyPath& path, int32_t level) {
  KIV_ASSERT(level >= 1);
  const TKivSessionID session = page.Session();
  const TKivKeyPathLevel parentLevel = path.Level(level - 1);
  const int32_t r = parentLevel.EntryNo;
  const int32_t e = page.EntrySize();
  const int32_t count = page.Count();
  const int32_t pageSize = pageManager_->PageSize();
  const int32_t ks = keyRef_->KeySize();
  const int32_t pageNo = page.PageNo();

  // An empty page always goes, whatever its neighbour holds: a node without
  // entries could not route a descent.
  auto fits = [&](int32_t neighbourCount) {
    return count == 0 || (count + neighbourCount) * e + TKivBTreePage::kHeaderSize < pageSize;
  };

  if (page.Prev() >= 0) {
    TKivBTreePage prev(*this, session, page.Prev());
    if (fits(prev.Count())) {
      if (!page.IsLeaf() && count > 0) {
        // Entry 0 becomes an inner separator of the previous node.
        TKivMemBlock first = NewKey(*keyRef_);
        page.Controller().GetFirstKey(page, first.data());
        CopyKey(page.Entry(0), first.data(), *keyRef_);
      }
      const int32_t prevCount = prev.Count();
      std::memcpy(prev.Entry(prevCount), page.Entry(0), static_cast<size_t>(count * e));
      prev.SetCount(prevCount + count);
      prev.SetNext(page.Next());
      if (page.Next() >= 0) {
        TKivBTreePage after(*this, session, page.Next());
        after.SetPrev(prev.PageNo());
        after.MarkDirty();
      }
      prev.MarkDirty();
      pageManager_->DeferFreePage(session, pageNo);

      TKivBTreePage parent(*this, session, parentLevel.PageNo);
      if (r == 0 && parent.Count() >= 2) {
        // The page was its parent's first child, so its keys now sit before
        // the separator that leads to the parent's subtree: that separator
        // (at the nearest ancestor not on its entry 0) moves up to the key
        // of the parent's next child.
        for (int32_t j = level - 2; j >= 0; --j) {
          const TKivKeyPathLevel& a = path.Level(j);
          if (a.EntryNo == 0) continue;
          TKivBTreePage ancestor(*this, session, a.PageNo);
          std::memcpy(ancestor.Entry(a.EntryNo), parent.Key(1), static_cast<size_t>(ks));
          ancestor.MarkDirty();
          break;
        }
      }
      parent.Controller().RemoveChildEntry(parent, r);
      parent.MarkDirty();
      return true;
    }
  }

  if (page.Next() >= 0) {
    TKivBTreePage next(*this, session, page.Next());
    if (fits(next.Count())) {
      TKivBTreePage parent(*this, session, parentLevel.PageNo);
      // The separator that leads to the next page's subtree must now admit
      // this page's keys: the page's own separator does, and so does its
      // first key when the page was a first child (entry 0 carries none).
      TKivMemBlock separator = NewKey(*keyRef_);
      if (count > 0) {
        if (r >= 1) {
          CopyKey(separator.data(), parent.Key(r), *keyRef_);
        } else {
          page.Controller().GetFirstKey(page, separator.data());
        }
      }
      const int32_t nextCount = next.Count();
      if (!next.IsLeaf() && nextCount > 0 && count > 0) {
        TKivMemBlock first = NewKey(*keyRef_);
        next.Controller().GetFirstKey(next, first.data());
        CopyKey(next.Entry(0), first.data(), *keyRef_);
      }
      if (count > 0) {
        if (nextCount + count > next.Capacity()) {
          // Cannot happen (fits() leaves room); guarded so a bad count can
          // never write past the page.
          KivRaise(20024, KivMsg::kInternalIndexError);
        }
        std::memmove(next.Entry(count), next.Entry(0), static_cast<size_t>(nextCount * e));
        std::memcpy(next.Entry(0), page.Entry(0), static_cast<size_t>(count * e));
        next.SetCount(nextCount + count);
      }
      next.SetPrev(page.Prev());
      if (page.Prev() >= 0) {
        TKivBTreePage before(*this, session, page.Prev());
        before.SetNext(next.PageNo());
        before.MarkDirty();
      }
      next.MarkDirty();
      pageManager_->DeferFreePage(session, pageNo);

      if (count > 0) {
        for (int32_t j = level - 1; j >= 0; --j) {
          const TKivKeyPathLevel& a = path.Level(j);
          if (a.EntryNo >= a.EntryCount - 1) continue;
          TKivBTreePage ancestor(*this, session, a.PageNo);
          std::memcpy(ancestor.Entry(a.EntryNo + 1), separator.data(), static_cast<size_t>(ks));
          ancestor.MarkDirty();
          break;
        }
      }
      parent.Controller().RemoveChildEntry(parent, r);
      parent.MarkDirty();
      return true;
    }
  }
  return false;
}

void TKivBTreeIndex::CollapseRoot(TKivBTreePage& root) {
  // A root node with a single child takes over that child's content, so
  // the root page keeps its number while the tree shrinks.
  while (!root.IsLeaf() && root.Count() == 1) {
    const int32_t childNo = root.ChildAt(0);
    {
      TKivBTreePage child(*this, root.Session(), childNo);
      const int32_t bytes = child.Count() * child.EntrySize();
      root.CopyHeaderFrom(child);
      root.SetRoot(true);
      std::memcpy(root.Entry(0), child.Entry(0), static_cast<size_t>(bytes));
      root.MarkDirty();
    }
    pageManager_->DeferFreePage(root.Session(), childNo);
  }
}

bool TKivBTreeIndex::DeleteEntryKey(TKivSessionID session, const uint8_t* key,
                                    TKivRecordID recordID) {
  if (RootPage() < 0) return false;
  TKivKeyPath path;
  TKivBTreePage root(*this, session, RootPage());
  const bool removed = root.Controller().DeleteEntry(root, key, path, recordID);
  root.Release();
  return removed;
}

void TKivBTreeIndex::DeleteKey(const TKivIndexKeyContext& context) {
  KIV_ASSERT(context.CurrentBuffer != nullptr);
  TKivMemBlock key = NewKey(*keyRef_);
  keyRef_->MakeKey(context.CurrentBuffer, key.data());
  const bool removed = DeleteEntryKey(context.SessionID, key.data(), context.RecordID);
  keyPaths_->Clear(kNoSession);
  if (!removed) KivRaise(20027, KivMsg::kCannotDeleteIndexEntry);
}

void TKivBTreeIndex::UpdateKey(const TKivIndexKeyContext& context) {
  KIV_ASSERT(context.CurrentBuffer != nullptr && context.OldBuffer != nullptr);
  TKivMemBlock oldKey = NewKey(*keyRef_);
  TKivMemBlock newKey = NewKey(*keyRef_);
  keyRef_->MakeKey(context.OldBuffer, oldKey.data());
  keyRef_->MakeKey(context.CurrentBuffer, newKey.data());
  if (keyRef_->CompareKeys(oldKey.data(), newKey.data()) == 0) return;
  keyPaths_->Clear(kNoSession);
  if (!DeleteEntryKey(context.SessionID, oldKey.data(), context.RecordID))
    KivRaise(20027, KivMsg::kCannotDeleteIndexEntry);
  InsertEntryKey(context.SessionID, newKey.data(), context.RecordID);
}

// ---------------------------------------------------------------------------
// Building and giving pages back
// ---------------------------------------------------------------------------

void TKivBTreeIndex::BuildIndex(TKivSessionID session, TKivRecordReader& reader,
                                TKivIndexDef& def) {
  OpenIndex(def);
  {
    TKivBTreePage root(*this, session);
    root.InitEmptyRoot();
    root.MarkDirty();
    indexDef_->RootPage = root.PageNo();
    def.RootPage = root.PageNo();
    root.Release();
  }
  // A record buffer of the index's own, read in physical order.
  TKivMemBlock buffer(static_cast<size_t>(reader.RecordSize() > 0 ? reader.RecordSize() : 1), true);
  TKivNavigationRequest request;
  request.SessionID = session;
  request.Mode = nmNext;
  request.IndexID = -1;
  request.AtBeginning = true;
  request.Buffer = buffer.data();
  TKivIndexKeyContext context;
  context.SessionID = session;
  context.CurrentBuffer = buffer.data();
  for (;;) {
    reader.ReadRecord(request);
    if (request.Result != nrFound) break;
    context.RecordID = request.RecordID;
    InsertKey(context);
  }
}

void TKivBTreeLeafController::FreePages(TKivBTreePage& page) {
  page.Index().PageManager()->DeferFreePage(page.Session(), page.PageNo());
}

void TKivBTreeNodeController::FreePages(TKivBTreePage& page) {
  for (int32_t i = 0; i < page.Count(); ++i) {
    TKivBTreePage child(page.Index(), page.Session(), page.ChildAt(i));
    child.Controller().FreePages(child);
  }
  page.Index().PageManager()->DeferFreePage(page.Session(), page.PageNo());
}

void TKivBTreeIndex::FreeIndexPages(TKivSessionID session) {
  if (RootPage() < 0) return;
  {
    TKivBTreePage root(*this, session, RootPage());
    root.Controller().FreePages(root);
    root.Release();
  }
  // The pages stay readable until the session commits, but this object
  // must not reach them again.
  indexDef_->RootPage = -1;
  keyPaths_->Clear(kNoSession);
}
