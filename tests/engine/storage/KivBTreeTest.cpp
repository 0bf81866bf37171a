#include "storage/KivBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"

namespace {

// Field numbers of the test table.
enum : int32_t { kN = 0, kT = 1, kW = 2 };

// A table in a std::vector: rows are record buffers laid out by the field
// definitions; a deleted row keeps its slot. Reads follow the in-memory
// storage's rules (physical order, mode 0 by slot).
class TVectorTable : public TKivRecordReader {
 public:
  TVectorTable() {
    TKivFieldDefs defs;
    defs.AddFieldDef("N", aftInteger, 0);
    defs.AddFieldDef("T", aftVarchar, 20);
    // Wide keys give small fan-outs, so few rows build deep trees.
    defs.AddFieldDef("W", aftVarchar, 200);
    fields.AssignFieldDefs(defs);
  }

  const TKivFieldDefs& Defs() const { return fields.FieldDefs(); }
  int32_t RecordSize() const override { return Defs().RecordSize(); }

  // A record with N (NULL when absent), T and W (NULL when empty).
  std::vector<uint8_t> Record(std::optional<int32_t> n, const std::string& t = "",
                              const std::string& w = "") const {
    std::vector<uint8_t> r(static_cast<size_t>(RecordSize()), 0);
    SetFieldData(kN, Defs(), n ? &*n : nullptr, r.data());
    SetFieldData(kT, Defs(), t.empty() ? nullptr : t.c_str(), r.data());
    SetFieldData(kW, Defs(), w.empty() ? nullptr : w.c_str(), r.data());
    return r;
  }

  TKivRecordID Append(std::vector<uint8_t> record) {
    rows.push_back(std::move(record));
    live.push_back(true);
    return TKivRecordID{static_cast<int32_t>(rows.size() - 1), 0};
  }

  void ReadRecord(TKivNavigationRequest& r) override {
    const int32_t size = static_cast<int32_t>(rows.size());
    int32_t s;
    if (r.Mode == nmCurrent) {
      s = r.RecordID.PageNo;
      if (r.AtBeginning || r.AtEnd || s < 0 || s >= size || !live[static_cast<size_t>(s)]) {
        r.Result = nrError;
        return;
      }
    } else if (r.Mode == nmNext) {
      if (r.AtEnd) {
        r.Result = nrEnd;
        return;
      }
      s = r.AtBeginning ? 0 : r.RecordID.PageNo + 1;
      while (s < size && !live[static_cast<size_t>(s)]) ++s;
      if (s >= size) {
        r.Result = nrEnd;
        return;
      }
    } else {
      if (r.AtBeginning) {
        r.Result = nrBeginning;
        return;
      }
      s = r.AtEnd ? size - 1 : r.RecordID.PageNo - 1;
      while (s >= 0 && !live[static_cast<size_t>(s)]) --s;
      if (s < 0) {
        r.Result = nrBeginning;
        return;
      }
    }
    std::memcpy(r.Buffer, rows[static_cast<size_t>(s)].data(), rows[0].size());
    r.RecordID = TKivRecordID{s, 0};
    r.AtBeginning = r.AtEnd = false;
    r.Result = nrFound;
  }

  TKivBaseFieldManager fields{nullptr, nullptr};
  std::vector<std::vector<uint8_t>> rows;
  std::vector<bool> live;
};

struct TColumn {
  const char* Field;
  bool Descending = false;
  bool CaseInsensitive = false;
};

std::unique_ptr<TKivIndexDef> MakeIndexDef(std::initializer_list<TColumn> columns,
                                           bool unique = false) {
  auto def = std::make_unique<TKivIndexDef>();
  def->Name = "IX";
  def->ObjectID = 1;
  def->Unique = unique;
  def->SetColumnCount(static_cast<int32_t>(columns.size()));
  int32_t i = 0;
  for (const TColumn& c : columns) {
    def->Column(i).FieldName = c.Field;
    def->Column(i).Descending = c.Descending;
    def->Column(i).CaseInsensitive = c.CaseInsensitive;
    ++i;
  }
  return def;
}

// One table, one page manager and one index on them. Every change commits
// the session's pages as the table data does.
class BTreeTest : public ::testing::Test {
 protected:
  static constexpr TKivSessionID kSession = 0;

  void Open(std::initializer_list<TColumn> columns, bool unique = false) {
    index = std::make_unique<TKivBTreeIndex>(&pages, &table.fields);
    index->OpenIndex(*MakeIndexDef(columns, unique));
  }

  void TearDown() override {
    if (index) {
      index->FreeIndexPages(kSession);
      pages.CommitPages(kSession);
    }
    // Every page the tree ever took is back: merges and FreeIndexPages
    // leave nothing behind.
    EXPECT_EQ(pages.AllocatedPageCount(), 0);
    EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }), 0);
  }

  TKivIndexKeyContext Context(TKivRecordID id, const uint8_t* old = nullptr) {
    TKivIndexKeyContext c;
    c.SessionID = kSession;
    c.RecordID = id;
    c.CurrentBuffer = table.rows[static_cast<size_t>(id.PageNo)].data();
    c.OldBuffer = old;
    return c;
  }

  TKivRecordID Insert(std::vector<uint8_t> record) {
    const TKivRecordID id = table.Append(std::move(record));
    index->InsertKey(Context(id));
    pages.CommitPages(kSession);
    return id;
  }

  void Delete(TKivRecordID id) {
    index->DeleteKey(Context(id));
    pages.CommitPages(kSession);
    table.live[static_cast<size_t>(id.PageNo)] = false;
  }

  void Update(TKivRecordID id, std::vector<uint8_t> record) {
    std::vector<uint8_t> old = table.rows[static_cast<size_t>(id.PageNo)];
    table.rows[static_cast<size_t>(id.PageNo)] = std::move(record);
    index->UpdateKey(Context(id, old.data()));
    pages.CommitPages(kSession);
  }

  // One read in key order from the request's position.
  TKivNavigationResult Read(TKivNavigationRequest& r, TKivNavigationMode mode) {
    r.Mode = mode;
    index->ReadRecordByIndex(r, table);
    return r.Result;
  }

  TKivNavigationRequest Request() {
    TKivNavigationRequest r;
    r.SessionID = kSession;
    r.IndexID = 1;
    r.Buffer = buffer.data();
    return r;
  }

  // Slots of the whole index in key order, read forwards from the
  // beginning or backwards from the end (then reversed into key order).
  std::vector<int32_t> ReadAll(bool forward) {
    std::vector<int32_t> slots;
    TKivNavigationRequest r = Request();
    (forward ? r.AtBeginning : r.AtEnd) = true;
    while (Read(r, forward ? nmNext : nmPrior) == nrFound) slots.push_back(r.RecordID.PageNo);
    EXPECT_EQ(r.Result, forward ? nrEnd : nrBeginning);
    EXPECT_TRUE(forward ? r.AtEnd : r.AtBeginning);
    if (!forward) std::reverse(slots.begin(), slots.end());
    return slots;
  }

  // The root page, as a view for looking at the tree's shape.
  struct TShape {
    bool Leaf;
    int32_t Count;
    std::vector<int32_t> ChildCounts;
  };
  TShape RootShape() {
    TKivBTreePage root(*index, kSession, index->RootPage());
    TShape s{root.IsLeaf(), root.Count(), {}};
    if (!s.Leaf) {
      for (int32_t i = 0; i < root.Count(); ++i) {
        TKivBTreePage child(*index, kSession, root.ChildAt(i));
        s.ChildCounts.push_back(child.Count());
      }
    }
    return s;
  }
  int32_t Height() {
    int32_t h = 1;
    int32_t pageNo = index->RootPage();
    for (;;) {
      TKivBTreePage page(*index, kSession, pageNo);
      if (page.IsLeaf()) return h;
      pageNo = page.ChildAt(0);
      ++h;
    }
  }

  TVectorTable table;
  TKivMemoryPageManager pages;
  std::unique_ptr<TKivBTreeIndex> index;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(static_cast<size_t>(table.RecordSize()));
};

TEST_F(BTreeTest, KeyLayoutIsNullByteThenFieldBytes) {
  Open({{"T"}, {"N", true}});
  const TKivBTreeKeyRef& k = index->KeyRef();
  ASSERT_EQ(k.ColumnCount(), 2);
  EXPECT_EQ(k.Column(0).KeyOffset, 0);
  EXPECT_EQ(k.Column(0).ColumnSize, 22);  // VARCHAR(20): 21 bytes + null byte
  EXPECT_EQ(k.Column(1).KeyOffset, 22);
  EXPECT_EQ(k.Column(1).ColumnSize, 5);
  EXPECT_EQ(k.Column(1).FieldNo, kN);
  EXPECT_TRUE(k.Column(1).Descending);
  EXPECT_EQ(k.KeySize(), 27);

  std::vector<uint8_t> key(27, 0xEE);
  k.MakeKey(table.Record(std::nullopt, "ab").data(), key.data());
  EXPECT_EQ(key[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&key[1])), "ab");
  EXPECT_EQ(key[22], 1);  // N is NULL: null byte set, value bytes zero
  EXPECT_EQ(std::count(key.begin() + 23, key.end(), 0), 4);
}

TEST_F(BTreeTest, EqualKeysReadBackInTheInsertionRuleOrder) {
  Open({{"N"}});
  for (const char* t : {"a", "b", "c", "d", "e"}) Insert(table.Record(7, t));
  std::string order;
  for (int32_t slot : ReadAll(true)) order += static_cast<char>('a' + slot);
  EXPECT_EQ(order, "cedba");
  order.clear();
  for (int32_t slot : ReadAll(false)) order += static_cast<char>('a' + slot);
  EXPECT_EQ(order, "cedba");
}

TEST_F(BTreeTest, TheRowThatOverfillsTheRootLeafSplitsIt) {
  Open({{"N"}});
  for (int32_t i = 0; i < 370; ++i) Insert(table.Record(i));
  const int32_t rootPage = index->RootPage();
  TShape before = RootShape();
  EXPECT_TRUE(before.Leaf);
  EXPECT_EQ(before.Count, 370);

  Insert(table.Record(370));
  TShape after = RootShape();
  EXPECT_EQ(index->RootPage(), rootPage);
  EXPECT_FALSE(after.Leaf);
  EXPECT_EQ(after.Count, 2);
  EXPECT_EQ(after.ChildCounts, (std::vector<int32_t>{185, 186}));
  index->CheckIntegrity(kSession);
  std::vector<int32_t> expected(371);
  for (int32_t i = 0; i < 371; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ReadAll(true), expected);
  EXPECT_EQ(ReadAll(false), expected);
}

TEST_F(BTreeTest, ANodeHolds453EntriesOfAFiveByteKey) {
  // Ascending keys fill the last leaf only, so every split leaves a leaf of
  // 185 entries behind and adds one root entry; the root node splits when
  // its 454th entry arrives.
  Open({{"N"}});
  int32_t n = 0;
  int32_t rootEntriesBefore = 0;
  for (;;) {
    const TKivRecordID id = table.Append(table.Record(n++));
    index->InsertKey(Context(id));
    if (Height() == 3) break;
    TKivBTreePage root(*index, kSession, index->RootPage());
    rootEntriesBefore = root.Count();
  }
  pages.CommitPages(kSession);
  EXPECT_EQ(rootEntriesBefore, 453);
  EXPECT_EQ(n, 371 + 185 * 452);
  TShape root = RootShape();
  EXPECT_EQ(root.Count, 2);
  EXPECT_EQ(root.ChildCounts, (std::vector<int32_t>{227, 227}));
  index->CheckIntegrity(kSession);
}

// Key order of NULLs, descending and case-insensitive columns.
struct TOrderCase {
  const char* Name;
  TColumn Column;
  std::vector<std::pair<std::optional<int32_t>, std::string>> Rows;  // inserted in slot order
  std::vector<int32_t> ExpectedSlots;
};

TEST_F(BTreeTest, ColumnFlagsDecideTheKeyOrder) {
  const TOrderCase cases[] = {
      {"ascending: NULL first",
       {"N"},
       {{5, ""}, {std::nullopt, ""}, {-3, ""}, {9, ""}},
       {1, 2, 0, 3}},
      {"descending: NULL last",
       {"N", true},
       {{5, ""}, {std::nullopt, ""}, {-3, ""}, {9, ""}},
       {3, 0, 2, 1}},
      {"text ascending", {"T"}, {{0, "pear"}, {0, ""}, {0, "apple"}, {0, "fig"}}, {1, 2, 3, 0}},
      {"text descending",
       {"T", true},
       {{0, "pear"}, {0, ""}, {0, "apple"}, {0, "fig"}},
       {0, 3, 2, 1}},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    table.rows.clear();
    table.live.clear();
    Open({c.Column});
    for (const auto& [n, t] : c.Rows) Insert(table.Record(n, t));
    EXPECT_EQ(ReadAll(true), c.ExpectedSlots);
    EXPECT_EQ(ReadAll(false), c.ExpectedSlots);
    index->FreeIndexPages(kSession);
    pages.CommitPages(kSession);
  }
}

TEST_F(BTreeTest, CaseInsensitiveColumnsMakeCaseVariantsEqualKeys) {
  const std::vector<uint8_t> lower = table.Record(1, "Alma");
  const std::vector<uint8_t> upper = table.Record(1, "ALMA");
  Open({{"T"}});
  EXPECT_NE(index->CompareRecordKeys(lower.data(), upper.data(), 0), 0);
  Open({{"T", false, true}});
  EXPECT_EQ(index->CompareRecordKeys(lower.data(), upper.data(), 0), 0);

  // As equal keys they follow the insertion rule, not their spelling.
  for (const char* t : {"alma", "ALMA", "Alma", "korte"}) Insert(table.Record(0, t));
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{2, 1, 0, 3}));
}

TEST_F(BTreeTest, NavigationAtTheEdges) {
  Open({{"N"}});
  TKivNavigationRequest r = Request();
  r.AtBeginning = true;
  EXPECT_EQ(Read(r, nmNext), nrEnd);  // never received a key: root -1
  EXPECT_EQ(KivNativeErrorOf([&] { Read(r, nmCurrent); }), 20053);

  for (int32_t v : {30, 10, 20}) Insert(table.Record(v));
  r = Request();
  r.AtBeginning = true;
  ASSERT_EQ(Read(r, nmNext), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 1);  // smallest key
  int32_t n;
  std::memcpy(&n, buffer.data() + table.Defs().GetFieldDef(kN)->Offset(), 4);
  EXPECT_EQ(n, 10);  // the record itself was read into the buffer
  EXPECT_FALSE(r.AtBeginning);
  ASSERT_EQ(Read(r, nmPrior), nrBeginning);
  EXPECT_TRUE(r.AtBeginning);

  r = Request();
  r.AtEnd = true;
  ASSERT_EQ(Read(r, nmPrior), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 0);  // largest key
  ASSERT_EQ(Read(r, nmNext), nrEnd);
  EXPECT_TRUE(r.AtEnd);
  EXPECT_FALSE(r.AtBeginning);

  // A position on a record the index does not hold.
  r = Request();
  r.RecordID = TKivRecordID{1, 0};
  std::vector<uint8_t> other = table.Record(99);
  std::memcpy(buffer.data(), other.data(), other.size());
  EXPECT_EQ(Read(r, nmNext), nrError);
}

TEST_F(BTreeTest, DeletingEveryRowLeavesAnEmptyIndexThatStillWorks) {
  Open({{"N"}});
  std::vector<TKivRecordID> ids;
  for (int32_t i = 0; i < 800; ++i) ids.push_back(Insert(table.Record(i % 17)));
  for (const TKivRecordID& id : ids) Delete(id);
  index->CheckIntegrity(kSession);
  EXPECT_EQ(pages.AllocatedPageCount(), 1);  // the root leaf alone
  EXPECT_TRUE(ReadAll(true).empty());
  EXPECT_TRUE(ReadAll(false).empty());
  EXPECT_EQ(KivNativeErrorOf([&] { index->GoToIndexRecNo(kSession, nullptr, 1); }), 20074);

  const TKivRecordID last = Insert(table.Record(5));
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{last.PageNo}));
  EXPECT_EQ(index->GetIndexRecNo(kSession, last, nullptr, table.rows.back().data()), 1);
}

TEST_F(BTreeTest, APageEmptiedBetweenFullNeighboursLeavesTheTree) {
  // Leaves A, B, C of 185, 185 and 186 keys; A and C are then filled up,
  // so B, once under-full, has no neighbour to merge into until it is
  // empty. An empty page goes whatever its neighbours hold.
  Open({{"N"}});
  for (int32_t k = 0; k < 556; ++k) Insert(table.Record(k * 10));
  ASSERT_EQ(RootShape().ChildCounts, (std::vector<int32_t>{185, 185, 186}));
  for (int32_t v = 1; v < 370; v += 2) Insert(table.Record(v));         // into A
  for (int32_t v = 5551; v < 5551 + 184; ++v) Insert(table.Record(v));  // into C
  ASSERT_EQ(RootShape().ChildCounts, (std::vector<int32_t>{370, 185, 370}));
  for (int32_t k = 185; k < 369; ++k) Delete(TKivRecordID{k, 0});
  ASSERT_EQ(RootShape().ChildCounts, (std::vector<int32_t>{370, 1, 370}));
  index->CheckIntegrity(kSession);
  Delete(TKivRecordID{369, 0});
  EXPECT_EQ(RootShape().ChildCounts, (std::vector<int32_t>{370, 370}));
  index->CheckIntegrity(kSession);
  EXPECT_EQ(ReadAll(true).size(), 740u);
  EXPECT_EQ(pages.AllocatedPageCount(), 3);
}

// A first leaf that merges into the last leaf of the previous node takes
// its keys under that node's separator: the separator in the grandparent
// must rise to the key of the parent's next child, also when that child is
// the parent's only one left (the parent had two). The parent's left
// neighbour is full, so the parent, now under-full, cannot merge into it
// and mend the bound that way.
//
// W keys are 202 bytes, entries 206: 19 entries fit a 4096-byte page (18
// bytes of header), a page of 9 is under-full, and a page merges when the
// two counts add up to at most 19. Ascending inserts split 20 into 10 + 10.
TEST_F(BTreeTest, AFirstLeafMergedIntoTheNodeBeforeMovesTheGrandparentSeparator) {
  Open({{"W"}});
  std::map<int32_t, TKivRecordID> model;  // key -> row
  auto insert = [&](int32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", key);
    model[key] = Insert(table.Record(0, "", text));
  };
  auto erase = [&](int32_t key) {
    Delete(model.at(key));
    model.erase(key);
  };
  // Entries of the root's children's children: one list per root child.
  auto shape = [&] {
    std::vector<std::vector<int32_t>> counts;
    TKivBTreePage root(*index, kSession, index->RootPage());
    for (int32_t i = 0; i < root.Count(); ++i) {
      TKivBTreePage node(*index, kSession, root.ChildAt(i));
      std::vector<int32_t>& leaves = counts.emplace_back();
      for (int32_t j = 0; j < node.Count(); ++j) {
        TKivBTreePage leaf(*index, kSession, node.ChildAt(j));
        leaves.push_back(leaf.Count());
      }
    }
    return counts;
  };

  // 200 ascending keys: the root node's 20th leaf splits it into two nodes
  // of ten leaves of ten keys, A (keys 0 .. 99000) and B (100000 ..).
  for (int32_t i = 0; i < 200; ++i) insert(i * 1000);
  ASSERT_EQ(Height(), 3);
  const std::vector<int32_t> ten(10, 10);
  ASSERT_EQ(shape(), (std::vector<std::vector<int32_t>>{ten, ten}));
  // 90 keys after A's last key fill A up to 19 leaves.
  for (int32_t k = 99001; k <= 99090; ++k) insert(k);
  const std::vector<int32_t> nineteen(19, 10);
  ASSERT_EQ(shape(), (std::vector<std::vector<int32_t>>{nineteen, ten}));
  // Deleting from the top merges B's last leaf into the one before it each
  // time it drops to 9, until B has two leaves.
  for (int32_t k = 199000; k >= 129000; k -= 1000) erase(k);
  ASSERT_EQ(shape(), (std::vector<std::vector<int32_t>>{nineteen, {10, 19}}));
  index->CheckIntegrity(kSession);

  // B's first leaf drops to 9 and merges into A's last leaf (10 + 9).
  erase(100000);
  std::vector<int32_t> merged(19, 10);
  merged.back() = 19;
  ASSERT_EQ(shape(), (std::vector<std::vector<int32_t>>{merged, {19}}));
  EXPECT_EQ(KivNativeErrorOf([&] { index->CheckIntegrity(kSession); }), 0);
  std::vector<int32_t> expected;
  for (const auto& [key, id] : model) expected.push_back(id.PageNo);
  EXPECT_EQ(ReadAll(true), expected);
  EXPECT_EQ(ReadAll(false), expected);
  // Every key is found by a descent from the root: 101000 .. 109000 now sit
  // left of the root's separator.
  for (const auto& [key, id] : model) {
    SCOPED_TRACE(key);
    TKivScanSearchCondition equal;
    equal.Kind = sckEqual;
    const std::vector<uint8_t> record = table.rows[static_cast<size_t>(id.PageNo)];
    equal.KeyBuffer = TKivMemBlock(record.size());
    std::memcpy(equal.KeyBuffer.data(), record.data(), record.size());
    TKivKeyPath path;
    ASSERT_TRUE(index->FindByCondition(kSession, true, path, equal));
    EXPECT_EQ(index->RecordIDAt(kSession, path), id);
  }
  // The moved keys go again, then the rest, each found by its descent.
  for (int32_t k = 101000; k <= 109000; k += 1000) erase(k);
  while (!model.empty()) erase(model.begin()->first);
  index->CheckIntegrity(kSession);
  EXPECT_TRUE(ReadAll(true).empty());
}

TEST_F(BTreeTest, AnotherCursorKeepsItsPlaceAfterAnInsert) {
  Open({{"N"}});
  for (int32_t i = 0; i < 600; ++i) Insert(table.Record(i * 2));
  TKivNavigationRequest r = Request();
  r.AtBeginning = true;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(Read(r, nmNext), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 399);
  // Another cursor of the same session inserts before and after it; the
  // cleared cache makes the next read locate record 399 again.
  Insert(table.Record(1));
  Insert(table.Record(799));
  ASSERT_EQ(Read(r, nmNext), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 601);  // key 799 sits between 798 and 800
  ASSERT_EQ(Read(r, nmNext), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 400);
  ASSERT_EQ(Read(r, nmPrior), nrFound);
  EXPECT_EQ(r.RecordID.PageNo, 601);
}

TEST_F(BTreeTest, ReadingInKeyOrderStepsLeafToLeafWithoutDescending) {
  Open({{"N"}});
  const int32_t rows = 3000;  // 9 or more leaves under one root node
  for (int32_t i = 0; i < rows; ++i) {
    const TKivRecordID id = table.Append(table.Record((i * 7919) % rows));
    index->InsertKey(Context(id));
  }
  pages.CommitPages(kSession);
  ASSERT_EQ(Height(), 2);
  const int32_t leaves = RootShape().Count;

  TKivNavigationRequest r = Request();
  r.AtBeginning = true;
  ASSERT_EQ(Read(r, nmNext), nrFound);  // the descent to the first leaf
  const uint64_t start = pages.GetPageCalls();
  const uint64_t newsBefore = KivGlobalNewCalls();
  const uint64_t blocksBefore = TKivMemoryManager::Instance().AllocationCount();
  uint64_t singleFetchSteps = 0;
  int32_t steps = 0;
  for (;;) {
    const uint64_t before = pages.GetPageCalls();
    if (Read(r, nmNext) != nrFound) break;
    ++steps;
    if (pages.GetPageCalls() - before == 1) ++singleFetchSteps;
  }
  EXPECT_EQ(steps, rows - 1);
  // One fetch (the leaf, for the record ID) per step inside a leaf; at a
  // leaf boundary two more (the leaf's next link, the next leaf's count).
  EXPECT_EQ(singleFetchSteps, static_cast<uint64_t>(rows - leaves));
  EXPECT_LE(pages.GetPageCalls() - start, static_cast<uint64_t>(rows + 3 * leaves));
  // No key buffer, no path object, no page object (this tree's pages all
  // fit the page cache): a sequential read allocates nothing.
  EXPECT_EQ(TKivMemoryManager::Instance().AllocationCount(), blocksBefore);
  EXPECT_EQ(KivGlobalNewCalls(), newsBefore);
}

TEST_F(BTreeTest, KeyComparisonAllocatesNothing) {
  Open({{"T", false, true}, {"N", true}, {"W"}});
  const TKivBTreeKeyRef& k = index->KeyRef();
  std::vector<uint8_t> a(static_cast<size_t>(k.KeySize()));
  std::vector<uint8_t> b(static_cast<size_t>(k.KeySize()));
  k.MakeKey(table.Record(4, "Szeged", "x").data(), a.data());
  k.MakeKey(table.Record(5, "SZEGED", "x").data(), b.data());
  // The memory manager is created on first use: ask it before counting.
  const uint64_t blocks = TKivMemoryManager::Instance().AllocationCount();
  const uint64_t news = KivGlobalNewCalls();
  int sum = 0;
  for (int i = 0; i < 1000; ++i) sum += k.CompareKeys(a.data(), b.data());
  // Read the counters before any assertion: the test framework itself may
  // allocate while it records a result.
  const uint64_t newsAfter = KivGlobalNewCalls();
  const uint64_t blocksAfter = TKivMemoryManager::Instance().AllocationCount();
  EXPECT_EQ(sum, 1000);  // equal text, then 4 after 5 in a descending column
  EXPECT_EQ(newsAfter, news);
  EXPECT_EQ(blocksAfter, blocks);
}

TEST_F(BTreeTest, RecordNumbersFollowKeyOrder) {
  Open({{"N"}});
  const int32_t rows = 1200;
  for (int32_t i = 0; i < rows; ++i) Insert(table.Record(rows - i));  // descending keys
  // Record number n is the slot rows - n; the match list keeps every third.
  TKivRecordBitmap list;
  for (int32_t s = 0; s < rows; s += 3) list.Append(TKivRecordID{s, 0});
  list.SetActive(true);
  for (int32_t n : {1, 2, 370, 371, 600, 1199, 1200}) {
    const TKivRecordID id{rows - n, 0};
    EXPECT_EQ(index->GoToIndexRecNo(kSession, nullptr, n), id);
    EXPECT_EQ(index->GetIndexRecNo(kSession, id, nullptr,
                                   table.rows[static_cast<size_t>(id.PageNo)].data()),
              n);
  }
  // Listed slots in key order: 1197, 1194, ..., 0.
  for (int32_t n : {1, 2, 150, 400}) {
    const TKivRecordID id{1200 - 3 * n, 0};
    EXPECT_EQ(index->GoToIndexRecNo(kSession, &list, n), id);
    EXPECT_EQ(index->GetIndexRecNo(kSession, id, &list,
                                   table.rows[static_cast<size_t>(id.PageNo)].data()),
              n);
  }
  EXPECT_EQ(index->GoToIndexRecNo(kSession, nullptr, 0), (TKivRecordID{rows - 1, 0}));
  EXPECT_EQ(KivNativeErrorOf([&] { index->GoToIndexRecNo(kSession, nullptr, rows + 1); }), 20075);
  EXPECT_EQ(KivNativeErrorOf([&] { index->GoToIndexRecNo(kSession, &list, 401); }), 20075);
  const std::vector<uint8_t> absent = table.Record(5000);
  EXPECT_EQ(index->GetIndexRecNo(kSession, TKivRecordID{3, 0}, nullptr, absent.data()), -1);
}

TEST_F(BTreeTest, UniqueKeysAndDuplicateRemoval) {
  Open({{"N"}}, true);
  EXPECT_TRUE(index->KeyIsFree(kSession, table.Record(1).data()));  // empty index
  const std::vector<int32_t> keys = {3, 1, 3, 2, 1, 3};
  TKivRecordBitmap list;
  for (int32_t k : keys) list.Append(Insert(table.Record(k)));
  list.SetActive(true);
  EXPECT_FALSE(index->KeyIsFree(kSession, table.Record(2).data()));
  EXPECT_TRUE(index->KeyIsFree(kSession, table.Record(4).data()));
  EXPECT_TRUE(index->KeyIsFreeForUpdate(kSession, table.rows[0].data(), table.Record(3).data()));
  EXPECT_FALSE(index->KeyIsFreeForUpdate(kSession, table.rows[0].data(), table.Record(1).data()));

  // Key order: 1 (slots 4, 1), 2 (slot 3), 3 (slots 5, 2, 0): the first of
  // each run of equal keys stays.
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{4, 1, 3, 5, 2, 0}));
  index->RemoveDuplicateKeys(kSession, &list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_GE(list.IndexOf(TKivRecordID{4, 0}), 0);
  EXPECT_GE(list.IndexOf(TKivRecordID{3, 0}), 0);
  EXPECT_GE(list.IndexOf(TKivRecordID{5, 0}), 0);
  EXPECT_EQ(KivNativeErrorOf([&] { index->RemoveDuplicateKeys(kSession, nullptr); }), 20076);
}

// Scan conditions: the constant is a record buffer; kinds in index order.
class BTreeScanTest : public BTreeTest {
 protected:
  void SetUp() override {
    Open({{"N"}});
    // Keys 0, 2, 4, ..., 1998 with three rows each: runs of equal keys cross
    // leaf boundaries.
    for (int32_t i = 0; i < 3000; ++i) {
      const TKivRecordID id = table.Append(table.Record(((i * 7) % 1000) * 2));
      index->InsertKey(Context(id));
    }
    pages.CommitPages(kSession);
  }

  TKivScanSearchCondition Condition(TKivScanConditionKind kind, int32_t value) {
    TKivScanSearchCondition c;
    c.Kind = kind;
    c.KeyBuffer = TKivMemBlock(static_cast<size_t>(table.RecordSize()), true);
    const std::vector<uint8_t> r = table.Record(value);
    std::memcpy(c.KeyBuffer.data(), r.data(), r.size());
    return c;
  }

  std::optional<int32_t> KeyAt(const TKivKeyPath& path) {
    const TKivRecordID id = index->RecordIDAt(kSession, path);
    int32_t n;
    std::memcpy(
        &n,
        table.rows[static_cast<size_t>(id.PageNo)].data() + table.Defs().GetFieldDef(kN)->Offset(),
        4);
    return n;
  }

  // Keys of a whole range scan.
  std::vector<int32_t> Scan(const TKivScanSearchCondition* lower,
                            const TKivScanSearchCondition* upper, bool forward) {
    std::vector<int32_t> keys;
    std::unique_ptr<TKivScanPosition> pos = index->CreateScanPosition();
    TKivRecordID id;
    bool restart = true;
    while (index->FindNextInRange(kSession, restart, pos.get(), id, lower, upper, forward)) {
      restart = false;
      int32_t n;
      std::memcpy(&n,
                  table.rows[static_cast<size_t>(id.PageNo)].data() +
                      table.Defs().GetFieldDef(kN)->Offset(),
                  4);
      keys.push_back(n);
    }
    index->FreeScanPosition(pos);
    EXPECT_FALSE(pos);
    return keys;
  }
};

TEST_F(BTreeScanTest, FindByConditionFindsTheFirstAndLastSatisfyingEntry) {
  struct TCase {
    TKivScanConditionKind Kind;
    int32_t Value;
    std::optional<int32_t> First, Last;
  };
  const TCase cases[] = {
      {sckEqual, 700, 700, 700},    {sckEqual, 701, {}, {}},        {sckBeforeKey, 700, 0, 698},
      {sckBeforeKey, 0, {}, {}},    {sckAfterKey, 700, 702, 1998},  {sckAfterKey, 1998, {}, {}},
      {sckBeforeOrAt, 701, 0, 700}, {sckAtOrAfter, 701, 702, 1998}, {sckAtOrAfter, -5, 0, 1998},
      {sckExpression, 0, 0, 1998},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.Kind) << " value " << c.Value);
    const TKivScanSearchCondition cond = Condition(c.Kind, c.Value);
    TKivKeyPath path;
    EXPECT_EQ(index->FindByCondition(kSession, true, path, cond), c.First.has_value());
    if (c.First) {
      EXPECT_EQ(KeyAt(path), c.First);
    }
    EXPECT_EQ(index->FindByCondition(kSession, false, path, cond), c.Last.has_value());
    if (c.Last) {
      EXPECT_EQ(KeyAt(path), c.Last);
    }
  }
}

TEST_F(BTreeScanTest, RangeScansDeliverTheRangeInBothDirections) {
  const TKivScanSearchCondition lower = Condition(sckAtOrAfter, 500);
  const TKivScanSearchCondition upper = Condition(sckBeforeKey, 520);
  std::vector<int32_t> expected;
  for (int32_t k = 500; k < 520; k += 2) expected.insert(expected.end(), 3, k);
  EXPECT_EQ(Scan(&lower, &upper, true), expected);
  std::vector<int32_t> backwards = Scan(&lower, &upper, false);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, expected);
  EXPECT_EQ(Scan(nullptr, &upper, true).size(), 260u * 3);
  const TKivScanSearchCondition above = Condition(sckAtOrAfter, 600);
  EXPECT_TRUE(Scan(&above, &upper, true).empty());  // crossed bounds
  EXPECT_TRUE(Scan(&above, &upper, false).empty());

  std::unique_ptr<TKivScanPosition> pos = index->CreateScanPosition();
  TKivRecordID id;
  ASSERT_TRUE(index->FindNextInRange(kSession, true, pos.get(), id, &lower, &upper, true));
  EXPECT_EQ(KivNativeErrorOf([&] {
              index->FindNextInRange(kSession, true, pos.get(), id, &lower, &upper, true);
            }),
            20078);
  EXPECT_EQ(KivNativeErrorOf([&] {
              index->FindNextInRange(kSession, false, nullptr, id, &lower, &upper, true);
            }),
            20077);
}

TEST_F(BTreeScanTest, EstimatesAreCloseToTheTrueCount) {
  EXPECT_EQ(index->GetConditionSide(Condition(sckAfterKey, 0)), -1);
  EXPECT_EQ(index->GetConditionSide(Condition(sckAtOrAfter, 0)), -1);
  EXPECT_EQ(index->GetConditionSide(Condition(sckBeforeKey, 0)), 1);
  EXPECT_EQ(index->GetConditionSide(Condition(sckBeforeOrAt, 0)), 1);
  EXPECT_EQ(index->GetConditionSide(Condition(sckEqual, 0)), 0);

  // The estimate treats every page of a level as equally full, so it is
  // near the true count, not equal to it; either order of the conditions
  // gives the same answer, and a wider range never gives a smaller one.
  const TKivScanSearchCondition lower = Condition(sckAtOrAfter, 400);
  const TKivScanSearchCondition upper = Condition(sckBeforeOrAt, 1000);
  const TKivScanSearchCondition wider = Condition(sckBeforeOrAt, 1600);
  const int64_t exact = 301 * 3;
  const int64_t estimate = index->EstimateRangeCount(kSession, &lower, &upper, 3000);
  EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(exact), 0.15 * exact);
  EXPECT_EQ(index->EstimateRangeCount(kSession, &upper, &lower, 3000), estimate);
  EXPECT_GE(index->EstimateRangeCount(kSession, &lower, &wider, 3000), estimate);
  EXPECT_EQ(index->EstimateRangeCount(kSession, nullptr, nullptr, 3000), 3000);
  EXPECT_EQ(index->EstimateRangeCount(kSession, &lower, &upper, 0), 0);
  const TKivScanSearchCondition none = Condition(sckEqual, 3);
  EXPECT_EQ(index->EstimateRangeCount(kSession, &none, nullptr, 3000), 0);
}

// Randomised inserts, deletes and updates against a model. Wide text keys
// (zero-padded numbers, so text order is number order) give a fan-out of
// about 19, so a few thousand rows make trees of height 3 and 4, with node
// splits, node merges and root collapses.
class BTreeModelTest : public BTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BTreeModelTest, MatchesAMultimapThroughThousandsOfChanges) {
  const bool descending = GetParam();
  Open({{"W", descending}});
  std::mt19937 rng(descending ? 4242 : 1717);
  // Model: key -> live slots; NULL keys as -1.
  std::multimap<int32_t, int32_t> model;
  std::vector<int32_t> liveSlots;

  auto recordFor = [&](int32_t key) {
    if (key < 0) return table.Record(0);
    char text[16];
    std::snprintf(text, sizeof text, "%05d", key);
    return table.Record(0, "", std::string(text) + std::string(150, 'x'));
  };
  auto randomKey = [&] {
    const int32_t k = static_cast<int32_t>(rng() % 700);
    return k < 10 ? -1 : k;  // some NULLs, many duplicates
  };
  auto removeFromModel = [&](int32_t slot, int32_t key) {
    auto range = model.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == slot) {
        model.erase(it);
        return;
      }
    }
    FAIL() << "slot " << slot << " missing from the model";
  };
  std::vector<int32_t> keyOfSlot;
  auto verify = [&] {
    index->CheckIntegrity(kSession);
    std::vector<int32_t> expectedKeys;
    for (const auto& [key, slot] : model) expectedKeys.push_back(key);
    if (descending) {
      // NULL last, larger numbers first.
      std::sort(expectedKeys.begin(), expectedKeys.end(), std::greater<int32_t>());
    }
    for (bool forward : {true, false}) {
      std::vector<int32_t> slots = ReadAll(forward);
      std::vector<int32_t> keys;
      for (int32_t s : slots) keys.push_back(keyOfSlot[static_cast<size_t>(s)]);
      ASSERT_EQ(keys, expectedKeys) << (forward ? "forward" : "backward");
      std::vector<int32_t> sortedSlots = slots;
      std::sort(sortedSlots.begin(), sortedSlots.end());
      std::vector<int32_t> live = liveSlots;
      std::sort(live.begin(), live.end());
      ASSERT_EQ(sortedSlots, live);
    }
  };

  int32_t maxHeight = 0;
  // Grow, shrink to nothing, grow again: every phase mixes all three changes.
  const struct {
    int Steps;
    int InsertPercent;
  } phases[] = {{2500, 75}, {3000, 15}, {1200, 60}};
  for (const auto& phase : phases) {
    for (int step = 0; step < phase.Steps; ++step) {
      const int32_t roll = static_cast<int32_t>(rng() % 100);
      if (liveSlots.empty() || roll < phase.InsertPercent) {
        const int32_t key = randomKey();
        const TKivRecordID id = Insert(recordFor(key));
        keyOfSlot.push_back(key);
        model.emplace(key, id.PageNo);
        liveSlots.push_back(id.PageNo);
      } else if (roll < phase.InsertPercent + (100 - phase.InsertPercent) * 2 / 3) {
        const size_t at = rng() % liveSlots.size();
        const int32_t slot = liveSlots[at];
        Delete(TKivRecordID{slot, 0});
        removeFromModel(slot, keyOfSlot[static_cast<size_t>(slot)]);
        liveSlots.erase(liveSlots.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        const int32_t slot = liveSlots[rng() % liveSlots.size()];
        const int32_t key = randomKey();
        Update(TKivRecordID{slot, 0}, recordFor(key));
        removeFromModel(slot, keyOfSlot[static_cast<size_t>(slot)]);
        keyOfSlot[static_cast<size_t>(slot)] = key;
        model.emplace(key, slot);
      }
      if (step % 250 == 249) {
        ASSERT_NO_FATAL_FAILURE(verify());
        maxHeight = std::max(maxHeight, Height());
      }
    }
    ASSERT_NO_FATAL_FAILURE(verify());
  }
  EXPECT_GE(maxHeight, 3);

  // Every live row's record number is its position in the model's order.
  std::vector<int32_t> order = ReadAll(true);
  for (size_t i = 0; i < order.size(); i += 97) {
    const TKivRecordID id{order[i], 0};
    EXPECT_EQ(index->GetIndexRecNo(kSession, id, nullptr,
                                   table.rows[static_cast<size_t>(order[i])].data()),
              static_cast<int64_t>(i + 1));
    EXPECT_EQ(index->GoToIndexRecNo(kSession, nullptr, static_cast<int64_t>(i + 1)), id);
  }
}

INSTANTIATE_TEST_SUITE_P(AscendingAndDescending, BTreeModelTest, ::testing::Bool());

// The integrity check must fail on each kind of damage, naming it.
TEST_F(BTreeTest, IntegrityCheckNamesWhatIsBroken) {
  struct TCase {
    const char* Name;
    int32_t Code;
    void (*Damage)(TKivBTreePage& root, TKivBTreePage& leaf0, TKivBTreePage& leaf1);
  };
  const TCase cases[] = {
      {"keys swapped in a leaf", 20028,
       [](TKivBTreePage&, TKivBTreePage& l, TKivBTreePage&) {
         std::vector<uint8_t> tmp(l.Key(3), l.Key(3) + 5);
         std::memcpy(l.Entry(3), l.Key(4), 5);
         std::memcpy(l.Entry(4), tmp.data(), 5);
       }},
      {"next link broken", 20030,
       [](TKivBTreePage&, TKivBTreePage& l, TKivBTreePage&) { l.SetNext(-1); }},
      {"previous link broken", 20030,
       [](TKivBTreePage&, TKivBTreePage&, TKivBTreePage& r) { r.SetPrev(r.PageNo()); }},
      {"separator above its subtree", 20032,
       [](TKivBTreePage& root, TKivBTreePage&, TKivBTreePage&) {
         const int32_t big = 100000;
         std::memcpy(root.Entry(1) + 1, &big, 4);
       }},
      {"last leaf key above the next leaf", 20029,
       [](TKivBTreePage&, TKivBTreePage& l, TKivBTreePage&) {
         const int32_t big = 100000;
         std::memcpy(l.Entry(l.Count() - 1) + 1, &big, 4);
       }},
      {"child reached twice", 20031,
       [](TKivBTreePage& root, TKivBTreePage& l, TKivBTreePage&) {
         const int32_t again = l.PageNo();
         std::memcpy(root.Entry(1) + 5, &again, 4);
       }},
      {"entry count zero", 20033,
       [](TKivBTreePage&, TKivBTreePage&, TKivBTreePage& r) { r.SetCount(0); }},
      {"root flag on a leaf", 20034,
       [](TKivBTreePage&, TKivBTreePage& l, TKivBTreePage&) { l.SetRoot(true); }},
      {"key size field", 20034,
       [](TKivBTreePage&, TKivBTreePage&, TKivBTreePage& r) {
         const uint16_t wrong = 9;
         std::memcpy(r.Entry(0) - TKivBTreePage::kHeaderSize + TKivBTreePage::kOffKeySize, &wrong,
                     2);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    table.rows.clear();
    table.live.clear();
    Open({{"N"}});
    for (int32_t i = 0; i < 371; ++i) Insert(table.Record(i));
    index->CheckIntegrity(kSession);  // sound before the damage
    {
      TKivBTreePage root(*index, kSession, index->RootPage());
      TKivBTreePage left(*index, kSession, root.ChildAt(0));
      TKivBTreePage right(*index, kSession, root.ChildAt(1));
      // Whole pages are saved: header and entries start kHeaderSize bytes
      // before entry 0.
      const int32_t h = TKivBTreePage::kHeaderSize;
      std::vector<uint8_t> saved[3];
      TKivBTreePage* views[3] = {&root, &left, &right};
      for (int v = 0; v < 3; ++v)
        saved[v].assign(views[v]->Entry(0) - h,
                        views[v]->Entry(0) - h + TKivMemoryPageManager::kPageSize);
      c.Damage(root, left, right);
      try {
        index->CheckIntegrity(kSession);
        ADD_FAILURE() << "damage not detected";
      } catch (const EKivException& e) {
        EXPECT_EQ(e.NativeError(), c.Code) << e.what();
        EXPECT_NE(std::string(e.what()).find("Index integrity error"), std::string::npos);
      }
      // Undo the damage so the tree's pages can be given back.
      for (int v = 0; v < 3; ++v)
        std::memcpy(views[v]->Entry(0) - h, saved[v].data(), saved[v].size());
    }
    index->CheckIntegrity(kSession);
    index->FreeIndexPages(kSession);
    pages.CommitPages(kSession);
  }
}

TEST_F(BTreeTest, MisuseFailsWithItsNativeCode) {
  // Key descriptor.
  TKivBTreeIndex noFields(&pages, nullptr);
  EXPECT_EQ(KivNativeErrorOf([&] { noFields.OpenIndex(*MakeIndexDef({{"N"}})); }), 20044);
  TKivBaseFieldManager empty(nullptr, nullptr);
  TKivBTreeIndex emptyFields(&pages, &empty);
  EXPECT_EQ(KivNativeErrorOf([&] { emptyFields.OpenIndex(*MakeIndexDef({{"N"}})); }), 20045);
  Open({{"N"}});
  EXPECT_EQ(KivNativeErrorOf([&] { index->OpenIndex(*MakeIndexDef({{"X"}})); }), 20043);
  // Eleven 202-byte columns: two node entries no longer fit on a page.
  EXPECT_EQ(KivNativeErrorOf([&] {
              index->OpenIndex(*MakeIndexDef(
                  {{"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}, {"W"}}));
            }),
            20079);

  // Entries that are not there.
  const TKivRecordID a = Insert(table.Record(1));
  table.Append(table.Record(2));
  EXPECT_EQ(KivNativeErrorOf([&] { index->DeleteKey(Context(TKivRecordID{1, 0})); }), 20027);
  const std::vector<uint8_t> other = table.Record(9);
  EXPECT_EQ(KivNativeErrorOf([&] {
              index->UpdateKey(Context(TKivRecordID{1, 0}, other.data()));
            }),
            20027);
  Delete(a);
  EXPECT_EQ(KivNativeErrorOf([&] { index->DeleteKey(Context(a)); }), 20025);  // empty root leaf

  // Key paths.
  TKivKeyPath p1;
  TKivKeyPath p2;
  EXPECT_EQ(KivNativeErrorOf([&] { index->CompareKeyPaths(nullptr, &p2); }), 10384);
  EXPECT_EQ(KivNativeErrorOf([&] { index->CompareKeyPaths(&p1, nullptr); }), 10385);
  p1.AddLevel(0, 1, 3);
  EXPECT_EQ(KivNativeErrorOf([&] { index->CompareKeyPaths(&p1, &p2); }), 20051);
  p2.AddLevel(5, 1, 3);
  EXPECT_EQ(KivNativeErrorOf([&] { index->CompareKeyPaths(&p1, &p2); }), 20052);
  TKivKeyPath none;
  EXPECT_EQ(KivNativeErrorOf([&] { index->StepNext(kSession, none); }), 20069);
  EXPECT_EQ(KivNativeErrorOf([&] { index->RecordIDAt(kSession, TKivKeyPath()); }), 20068);
  TKivKeyPath deep;
  for (int i = 0; i < TKivKeyPath::kMaxLevels; ++i) deep.AddLevel(i, 0, 1);
  EXPECT_EQ(KivNativeErrorOf([&] { deep.AddLevel(99, 0, 1); }), 11660);
  TKivKeyPathCache cache;
  EXPECT_EQ(KivNativeErrorOf([&] { cache.Store(3, TKivRecordID{}, deep); }), 11630);

  // Node-only steps on a leaf.
  TKivBTreePage root(*index, kSession, index->RootPage());
  ASSERT_TRUE(root.IsLeaf());
  EXPECT_EQ(KivNativeErrorOf([&] { root.Controller().AddChildEntry(root, 0, root.Entry(0), 1); }),
            20020);
  EXPECT_EQ(KivNativeErrorOf([&] { root.Controller().RemoveChildEntry(root, 0); }), 20024);
}

TEST_F(BTreeTest, BuildIndexReadsTheTableInPhysicalOrder) {
  for (int32_t v : {40, 10, 30, 20}) table.Append(table.Record(v));
  table.live[2] = false;  // a deleted row is not indexed
  index = std::make_unique<TKivBTreeIndex>(&pages, &table.fields);
  std::unique_ptr<TKivIndexDef> def = MakeIndexDef({{"N"}});
  index->BuildIndex(kSession, table, *def);
  pages.CommitPages(kSession);
  EXPECT_EQ(def->RootPage, index->RootPage());
  EXPECT_GE(def->RootPage, 0);
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{1, 3, 0}));

  // An empty table builds an empty root leaf.
  TVectorTable emptyTable;
  TKivBTreeIndex emptyIndex(&pages, &emptyTable.fields);
  std::unique_ptr<TKivIndexDef> emptyDef = MakeIndexDef({{"N"}});
  emptyIndex.BuildIndex(kSession, emptyTable, *emptyDef);
  pages.CommitPages(kSession);
  {
    TKivBTreePage root(emptyIndex, kSession, emptyDef->RootPage);
    EXPECT_TRUE(root.IsRoot());
    EXPECT_TRUE(root.IsLeaf());
    EXPECT_EQ(root.Count(), 0);
  }
  emptyIndex.FreeIndexPages(kSession);
  pages.CommitPages(kSession);
}

// The index operations of the table's index manager.
class IndexManagerTest : public ::testing::Test {
 protected:
  IndexManagerTest() : manager(nullptr, &pages) { manager.SetFieldManager(&table.fields); }

  void TearDown() override {
    manager.DropAllIndexes(0);
    pages.CommitPages(0);
    EXPECT_EQ(pages.AllocatedPageCount(), 0);
    EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }), 0);
  }

  TKivIndexKeyContext Context(TKivRecordID id) {
    TKivIndexKeyContext c;
    c.RecordID = id;
    c.CurrentBuffer = table.rows[static_cast<size_t>(id.PageNo)].data();
    return c;
  }

  TVectorTable table;
  TKivMemoryPageManager pages;
  TKivBaseIndexManager manager;
};

TEST_F(IndexManagerTest, KeepsIndexesInStepWithTheTable) {
  TKivIndexDefs defs;
  TKivIndexDef& byN = defs.InternalAddCreated();
  byN.Name = "BYN";
  byN.ObjectID = 11;
  byN.SetColumnCount(1);
  byN.Column(0).FieldName = "N";
  manager.AssignIndexDefs(defs);
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(0)->RootPage, -1);

  for (int32_t v : {3, 1, 2}) manager.InsertKeys(Context(table.Append(table.Record(v))));
  pages.CommitPages(0);
  EXPECT_GE(manager.IndexDefs().GetIndexDef(0)->RootPage, 0);  // the built root is stored

  // An index added later is built from the table's rows.
  std::unique_ptr<TKivIndexDef> desc = MakeIndexDef({{"N", true}});
  desc->Name = "DESC";
  EXPECT_EQ(manager.AddIndex(0, table, *desc, 12), 12);
  pages.CommitPages(0);
  ASSERT_EQ(manager.IndexDefs().Count(), 2);
  EXPECT_GE(manager.IndexDefs().GetIndexDef(1)->RootPage, 0);

  auto readAll = [&](int32_t indexID) {
    std::vector<int32_t> slots;
    std::vector<uint8_t> buf(static_cast<size_t>(table.RecordSize()));
    TKivNavigationRequest r;
    r.IndexID = indexID;
    r.Buffer = buf.data();
    r.AtBeginning = true;
    r.Mode = nmNext;
    for (;;) {
      manager.ReadRecordByIndex(r, table);
      if (r.Result != nrFound) break;
      slots.push_back(r.RecordID.PageNo);
    }
    return slots;
  };
  EXPECT_EQ(readAll(11), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(readAll(12), (std::vector<int32_t>{0, 2, 1}));

  // Updating row 1 (key 1 -> 5) and deleting row 0 reach both indexes.
  std::vector<uint8_t> old = table.rows[1];
  table.rows[1] = table.Record(5);
  TKivIndexKeyContext update = Context(TKivRecordID{1, 0});
  update.OldBuffer = old.data();
  manager.UpdateKeys(update);
  pages.CommitPages(0);
  std::vector<uint8_t> scratch(static_cast<size_t>(table.RecordSize()));
  TKivIndexKeyContext del;
  del.RecordID = TKivRecordID{0, 0};
  del.CurrentBuffer = scratch.data();  // DeleteKeys reads the stored record into it
  manager.DeleteKeys(del, table);
  pages.CommitPages(0);
  table.live[0] = false;
  EXPECT_EQ(readAll(11), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(readAll(12), (std::vector<int32_t>{1, 2}));
  manager.DeleteKeys(del, table);  // the record is gone: nothing happens

  // A read from a record that no longer exists makes no index step.
  std::vector<uint8_t> buf(static_cast<size_t>(table.RecordSize()));
  TKivNavigationRequest r;
  r.IndexID = 11;
  r.Buffer = buf.data();
  r.RecordID = TKivRecordID{0, 0};
  r.Mode = nmNext;
  manager.ReadRecordByIndex(r, table);
  EXPECT_EQ(r.Result, nrError);

  EXPECT_LT(manager.CompareKeys(11, table.rows[2].data(), 0, table.rows[1].data()), 0);
  EXPECT_GT(manager.CompareKeys(12, table.rows[2].data(), 1, table.rows[1].data()), 0);
  EXPECT_EQ(KivNativeErrorOf([&] { manager.CompareKeys(99, buf.data(), 0, buf.data()); }), 11497);
  EXPECT_EQ(KivNativeErrorOf([&] { manager.GetIndex(99); }), 20018);

  manager.EmptyIndex(0, 11);
  pages.CommitPages(0);
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(0)->RootPage, -1);
  EXPECT_TRUE(readAll(11).empty());
  manager.DropIndex(0, 12);
  pages.CommitPages(0);
  EXPECT_EQ(manager.IndexDefs().Count(), 1);
  ASSERT_EQ(manager.OpenIndexCount(), 1);  // BYN, reopened by the read above
  EXPECT_EQ(manager.OpenIndex(0)->IndexDef().ObjectID, 11);
}

TEST_F(IndexManagerTest, AFailedBuildLeavesNoDefinition) {
  table.Append(table.Record(1));
  std::unique_ptr<TKivIndexDef> bad = MakeIndexDef({{"MISSING"}});
  EXPECT_EQ(KivNativeErrorOf([&] { manager.AddIndex(0, table, *bad, 7); }), 20043);
  EXPECT_EQ(manager.IndexDefs().Count(), 0);
  pages.CommitPages(0);
}

}  // namespace
