// Expressions on a cursor's records: filters that a cursor applies, SQL NULL
// logic on GCD-shaped rows, text comparison rules, the dataset's key
// conditions, the impossible comparison, the comparisons handed to an index
// scan, and evaluation without allocation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/KivMemoryManager.h"
#include "engine/eval/KivExpressionsTestSupport.h"
#include "engine/storage/KivStorageTestSupport.h"
#include "sql/KivExpressionsParser.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"

namespace {

using kivtest::Dump;
using kivtest::kAP;
using kivtest::kKOD;
using kivtest::kPSZ;
using kivtest::TTestTable;

struct TRow {
  std::optional<int32_t> kod;
  std::optional<int32_t> ap;
  std::optional<std::string> psz;
};

void FillFields(TKivLocalCursor& cursor, uint8_t* buffer, const TRow& row) {
  if (row.kod) cursor.SetFieldData(kKOD, &*row.kod, buffer);
  if (row.ap) cursor.SetFieldData(kAP, &*row.ap, buffer);
  if (row.psz) cursor.SetFieldData(kPSZ, row.psz->c_str(), buffer);
}

// Fills a record buffer of the cursor's table: every field NULL but the
// given ones.
void FillRecord(TKivLocalCursor& cursor, uint8_t* buffer, const TRow& row) {
  cursor.InitRecord(buffer, false);
  FillFields(cursor, buffer, row);
}

void Insert(TTestTable& t, const TRow& row) {
  TKivLocalCursor& c = t.main->cursor;
  c.CurrentBuffer = t.main->buffer;
  c.InitRecord(t.main->buffer, true);  // draws the ID like an insert does
  FillFields(c, t.main->buffer, row);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResultCode, 0) << c.LastErrorText;
}

// PSZ of every record the cursor shows, in its order ("-" for NULL).
std::vector<std::string> Psz(TTestTable& t) {
  TKivLocalCursor& c = t.main->cursor;
  std::vector<std::string> out;
  c.CurrentBuffer = t.main->buffer;
  c.SetToBeginning();
  while (c.GetRecord(nmNext) == nrFound) {
    TKivVariant v;
    c.GetFieldValue(v, kPSZ, true);
    out.push_back(v.IsNull() ? "-" : v.AsString());
  }
  return out;
}

using TNames = std::vector<std::string>;

// The tool's condition filters a cursor over a GCD-shaped table; a NULL AP
// fails = and < but passes <>.
TEST(ExpressionFilter, CursorShowsOnlyMatchingRecords) {
  TTestTable t("EXPR_FILTER");
  for (const TRow& row : std::vector<TRow>{{3, -2, "A"},
                                           {3, -1, "B"},
                                           {4, -2, "C"},
                                           {3, std::nullopt, "D"},
                                           {3, -2, "E"},
                                           {std::nullopt, -2, "F"}})
    Insert(t, row);
  TKivLocalCursor& c = t.main->cursor;

  c.SetFilter("kod=3 and AP=-2", false, false);
  EXPECT_EQ(Psz(t), (TNames{"A", "E"}));
  EXPECT_EQ(c.GetRecordCount(), 2);
  c.SetFilter("KOD=3 And ap=-1", false, false);  // names and words in any case
  EXPECT_EQ(Psz(t), (TNames{"B"}));
  c.SetFilter("AP<>-1", false, false);
  EXPECT_EQ(Psz(t), (TNames{"A", "C", "D", "E", "F"}));
  c.SetFilter("AP<-1 or AP=-1", false, false);
  EXPECT_EQ(Psz(t), (TNames{"A", "B", "C", "E", "F"}));
  c.SetFilter("not (AP in (-1, -2))", false, false);
  EXPECT_EQ(Psz(t), (TNames{}));  // D's NULL stays NULL and is left out
  c.SetFilter("kod between 3 and 3 and psz > 'B'", false, false);
  EXPECT_EQ(Psz(t), (TNames{"D", "E"}));
  c.ClearFilter();
  EXPECT_EQ(c.GetRecordCount(), 6);

  // A parsed condition handed over as the cursor's condition is bound to it.
  c.SetConditionExpression(kivtest::ParseCondition("psz = 'C' or psz = 'F'"));
  c.ResetMatchList();
  EXPECT_EQ(Psz(t), (TNames{"C", "F"}));
}

TEST(ExpressionFilter, FilterTextErrors) {
  TTestTable t("EXPR_FILTER_ERR");
  TKivLocalCursor& c = t.main->cursor;
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetFilter("nosuch = 1", false, false); }, &message), 30115);
  EXPECT_NE(message.find("Field 'nosuch' not found"), std::string::npos) << message;
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetFilter("", false, false); }), 30119);
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetFilter("  -- nothing\n", false, false); }), 30119);
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetFilter("kod=3 kod", false, false); }, &message), 30064);
  EXPECT_NE(message.find("Unexpected token 'kod' found at line 1, column 7"), std::string::npos)
      << message;
  EXPECT_EQ(KivNativeErrorOf([&] { c.SetFilter("kod=3; kod=4", false, false); }), 30064);
  EXPECT_EQ(c.FilterExpression(), nullptr);
}

// Three-valued logic on one row: KOD 3, AP NULL, PSZ NULL.
TEST(ExpressionNulls, TruthOfConditionsOnARowWithNulls) {
  TTestTable t("EXPR_NULLS");
  TKivLocalCursor& c = t.main->cursor;
  uint8_t* record = t.main->buffer;
  FillRecord(c, record, {3, std::nullopt, std::nullopt});

  enum TTruth { T, F, N };
  struct TCase {
    const char* text;
    TTruth truth;
  } const kCases[] = {
      {"AP=-1", F},
      {"AP<-1", F},
      {"AP>=-1", F},
      {"AP<>-1", T},
      {"AP=null", F},
      {"AP<>null", T},
      {"AP in (1, 2)", N},
      {"not (AP in (1, 2))", N},
      {"AP not in (1, 2)", N},
      {"AP between 1 and 2", N},
      {"kod between null and 5", N},
      {"psz like 'a%'", N},
      {"psz not like 'a%'", N},
      {"AP is null", T},
      {"AP is not null", F},
      {"isnull(AP)", T},
      {"isnull(AP, 7) = 7", T},
      {"isnull(kod, 7) = 3", T},
      {"(AP in (1, 2)) is unknown", T},
      {"(AP in (1, 2)) is not unknown", F},
      {"(AP in (1, 2)) is true", N},
      {"AP + 1 = 1", F},
      {"kod in (1, null, 3)", T},
      {"kod in (1, null)", F},
      {"kod=3 and AP=-1", F},
      // AND, OR, NOT over true (kod=3), false (kod=4) and NULL (AP in (1))
      {"kod=3 and kod=3", T},
      {"kod=3 and kod=4", F},
      {"kod=3 and AP in (1)", N},
      {"kod=4 and kod=3", F},
      {"kod=4 and AP in (1)", F},
      {"AP in (1) and kod=3", N},
      {"AP in (1) and kod=4", F},
      {"AP in (1) and AP in (1)", N},
      {"kod=3 or kod=4", T},
      {"kod=3 or AP in (1)", T},
      {"kod=4 or kod=4", F},
      {"kod=4 or AP in (1)", N},
      {"AP in (1) or kod=3", T},
      {"AP in (1) or kod=4", N},
      {"AP in (1) or AP in (1)", N},
      {"not kod=3", F},
      {"not kod=4", T},
      {"not AP in (1)", N},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.text);
    auto e = KivParseFilter(c, k.text, false, false);
    e->SetRecordBuffer(record);
    const TKivVariant& v = e->EvaluateValue(true);
    const TTruth got = v.IsNull() ? N : (v.AsLogical() ? T : F);
    EXPECT_EQ(got, k.truth);
    // The WHERE rule: a NULL result rejects the row.
    EXPECT_EQ(e->IsTrueFor(record), k.truth == T);
    EXPECT_EQ(e->IsTrue(), k.truth == T);
  }
}

// Texts compare case-sensitively and with trailing blanks unless the filter
// asks otherwise; "*" at the end of a constant asks for a prefix.
TEST(ExpressionFilter, TextCaseBlanksAndPrefix) {
  TTestTable t("EXPR_TEXT");
  for (const char* psz : {"x", "X ", "X", "Xy", "Y"}) Insert(t, {1, 1, psz});
  TKivLocalCursor& c = t.main->cursor;
  c.SetFilter("psz=\"X\"", false, false);
  EXPECT_EQ(Psz(t), (TNames{"X"}));
  c.SetFilter("psz='X'", false, true);
  EXPECT_EQ(Psz(t), (TNames{"x", "X"}));
  c.SetFilter("psz like 'x%'", false, true);
  EXPECT_EQ(Psz(t), (TNames{"x", "X ", "X", "Xy"}));
  c.SetFilter("psz='X*'", true, false);
  EXPECT_EQ(Psz(t), (TNames{"X ", "X", "Xy"}));
  c.SetFilter("psz='x*'", true, true);
  EXPECT_EQ(Psz(t), (TNames{"x", "X ", "X", "Xy"}));
  c.SetFilter("psz='X*'", false, false);  // without the option "*" is a character
  EXPECT_EQ(Psz(t), (TNames{}));
}

// The dataset's lookups compare NULL as a value: NULL matches NULL.
TEST(ExpressionKeys, KeyAndLocateConditions) {
  TTestTable t("EXPR_KEYS");
  for (const TRow& row :
       std::vector<TRow>{{1, 5, "a"}, {2, std::nullopt, "b"}, {3, 7, "Cc"}, {3, 8, "cd"}})
    Insert(t, row);
  TKivLocalCursor& c = t.main->cursor;
  TKivVariant nullValue(bftSignedInt32);
  TKivVariant three;
  three.SetAsInteger(3);
  TKivVariant seven;
  seven.SetAsInteger(7);

  TKivExpression key;
  key.BuildKeyCondition(c, {"AP"}, {&nullValue});
  ASSERT_TRUE(c.Locate(key));
  EXPECT_EQ(t.main->Int(kKOD), 2);
  key.BuildKeyCondition(c, {"KOD", "AP"}, {&three, &seven});
  ASSERT_TRUE(c.Locate(key));
  EXPECT_EQ(Dump(key), "AND(=(KOD,3),=(AP,7))");
  EXPECT_EQ(t.main->Int(kAP), 7);

  TKivExpression range;
  TKivVariant two;
  two.SetAsInteger(2);
  range.BuildRangeCondition(c, {"KOD"}, {&two}, true, {&three}, false);
  EXPECT_EQ(Dump(range), "AND(>(KOD,2),<=(KOD,3))");
  ASSERT_TRUE(c.Locate(range));
  EXPECT_EQ(t.main->Int(kAP), 7);

  TKivVariant prefix;
  prefix.SetAsString("c");
  TKivExpression locate;
  locate.BuildLocateCondition(c, "KOD; PSZ", {&three, &prefix}, true, true);
  ASSERT_TRUE(c.Locate(locate));
  EXPECT_EQ(t.main->Int(kAP), 7);  // "Cc" matches the prefix "c" ignoring case
  locate.BuildLocateCondition(c, "KOD;PSZ", {&three, &prefix}, false, true);
  ASSERT_TRUE(c.Locate(locate));
  EXPECT_EQ(t.main->Int(kAP), 8);
  locate.BuildLocateCondition(c, "KOD;PSZ", {&three, &prefix}, false, false);
  EXPECT_FALSE(c.Locate(locate));

  std::string message;
  EXPECT_EQ(
      KivNativeErrorOf([&] { locate.BuildLocateCondition(c, "KOD;AP", {&three}, false, false); },
                       &message),
      30112);
  EXPECT_NE(message.find("Count of FieldNames (2) not equal counts of KeyValues (1)"),
            std::string::npos);
}

// An = between the 20-character PSZ and a longer text can hold for no
// record: the scan returns nothing without evaluating a row.
TEST(ExpressionFilter, ImpossibleComparisonReadsNoRecord) {
  TTestTable t("EXPR_NEVER");
  for (int i = 0; i < 5; ++i) Insert(t, {i, 0, std::string(20, 'A')});
  TKivLocalCursor& c = t.main->cursor;
  int calls = 0;
  c.SetFilterCallback([&calls](const uint8_t*) {
    ++calls;
    return true;
  });
  c.SetFilter("kod >= 0 and psz = '" + std::string(21, 'A') + "'", false, false);
  EXPECT_TRUE(c.FilterExpression()->CanNeverBeTrue());
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(calls, 0);
  c.SetFilter("psz = '" + std::string(20, 'A') + "'", false, false);
  EXPECT_FALSE(c.FilterExpression()->CanNeverBeTrue());
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_EQ(calls, 5);
  // Only an = can never hold; a prefix match or an OR can.
  for (const char* text :
       {"psz < 'AAAAAAAAAAAAAAAAAAAAA'", "psz = 'AAAAAAAAAAAAAAAAAAAAA' or kod = 1"})
    EXPECT_FALSE(KivParseFilter(c, text, false, false)->CanNeverBeTrue()) << text;
  EXPECT_FALSE(KivParseFilter(c, "psz = 'AAAAAAAAAAAAAAAAAAAAA*'", true, false)->CanNeverBeTrue());
}

// A comparison node reuses its value and the field nodes read the record in
// place, so the tool's condition allocates nothing per row, whatever the
// row holds (NULLs included) and although KOD (SIGNEDINT32) meets SIGNEDINT64
// constants.
TEST(ExpressionPerformance, ToolConditionAllocatesNothingPerRow) {
  TTestTable t("EXPR_ALLOC");
  TKivLocalCursor& c = t.main->cursor;
  const std::vector<TRow> rows = {
      {3, -2, "A"}, {3, -1, "B"}, {4, -2, std::nullopt}, {std::nullopt, std::nullopt, "D"}};
  std::vector<TKivMemBlock> records;
  for (const TRow& row : rows) {
    records.emplace_back(static_cast<size_t>(c.RecordBufferSize()));
    FillRecord(c, records.back().data(), row);
  }
  auto e = KivParseFilter(c, "kod=3 and AP=-2", false, false);
  for (const TKivMemBlock& r : records) e->IsTrueFor(r.data());  // each node sizes its value once

  const uint64_t newCalls = KivGlobalNewCalls();
  const uint64_t engineBlocks = TKivMemoryManager::Instance().AllocationCount();
  int matches = 0;
  for (int i = 0; i < 1000; ++i)
    matches += e->IsTrueFor(records[static_cast<size_t>(i) % records.size()].data()) ? 1 : 0;
  EXPECT_EQ(KivGlobalNewCalls() - newCalls, 0u);
  EXPECT_EQ(TKivMemoryManager::Instance().AllocationCount() - engineBlocks, 0u);
  EXPECT_EQ(matches, 250);
}

// --- comparisons handed to an index scan ----------------------------------------------------

class ScanConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    t = std::make_unique<TTestTable>("EXPR_SCAN");
    fields = &t->main->cursor.TableFieldDefs();
  }
  TKivIndexDef& AddIndex(const std::string& field, bool descending, bool caseInsensitive = false) {
    TKivIndexDef& def = kivtest::AddIndexDef(indexes, "BY_" + field, field, descending);
    def.Column(0).CaseInsensitive = caseInsensitive;
    def.ObjectID = 40 + indexes.Count();
    return def;
  }
  std::unique_ptr<TKivExpression> Filter(const std::string& text, bool partial = false,
                                         bool caseInsensitive = false) {
    return KivParseFilter(t->main->cursor, text, partial, caseInsensitive);
  }

  std::unique_ptr<TTestTable> t;
  const TKivFieldDefs* fields = nullptr;
  TKivIndexDefs indexes;
};

TEST_F(ScanConditions, ServedComparisonLeavesForOneScan) {
  const int32_t kodIndex = AddIndex("KOD", false).ObjectID;
  auto e = Filter("ap = -2 and kod = 3 and psz = 'X'");
  const std::string whole = Dump(*e);
  TKivScanSearchConditionArray out;
  e->TakeScanConditions(indexes, *fields, out);
  ASSERT_EQ(out.Count(), 1);
  const TKivScanSearchCondition& k = out.Get(0);
  EXPECT_EQ(k.Kind, sckEqual);
  EXPECT_EQ(k.IndexID, kodIndex);
  EXPECT_EQ(k.KeyColumnCount, 1);
  EXPECT_TRUE(k.SqlNulls);
  int32_t key = 0;
  ASSERT_TRUE(GetFieldData(kKOD, *fields, &key, k.KeyBuffer.data()));
  EXPECT_EQ(key, 3);  // the SIGNEDINT64 constant in KOD's own type and place
  EXPECT_EQ(Dump(*e), "AND(=(ap,-(2)),=(psz,'X'))");
  e->RestoreScanConditions();
  EXPECT_EQ(Dump(*e), whole);

  // Several served comparisons, first and last among them, each go back to
  // their own place.
  auto several = Filter("kod = 1 and ap = -2 and kod > 0 and psz = 'X' and kod < 9");
  const std::string severalWhole = Dump(*several);
  TKivScanSearchConditionArray three;
  several->TakeScanConditions(indexes, *fields, three);
  EXPECT_EQ(three.Count(), 3);
  EXPECT_EQ(Dump(*several), "AND(=(ap,-(2)),=(psz,'X'))");
  several->RestoreScanConditions();
  EXPECT_EQ(Dump(*several), severalWhole);

  // A comparison at the root leaves the expression empty: it holds for all.
  auto single = Filter("3 = kod");
  single->TakeScanConditions(indexes, *fields, out);
  EXPECT_TRUE(single->IsEmpty());
  EXPECT_TRUE(single->IsConstantTrue());
  single->RestoreScanConditions();
  EXPECT_EQ(Dump(*single), "=(3,kod)");
}

TEST_F(ScanConditions, KindsByOperatorAndColumnDirection) {
  struct TCase {
    const char* text;
    bool descending;
    TKivScanConditionKind kind;
  } const kCases[] = {
      {"kod = 3", false, sckEqual},       {"kod > 3", false, sckAfterKey},
      {"kod < 3", false, sckBeforeKey},   {"kod >= 3", false, sckAtOrAfter},
      {"kod <= 3", false, sckBeforeOrAt}, {"3 < kod", false, sckAfterKey},
      {"3 >= kod", false, sckBeforeOrAt}, {"kod = 3", true, sckEqual},
      {"kod > 3", true, sckBeforeKey},    {"kod < 3", true, sckAfterKey},
      {"kod >= 3", true, sckBeforeOrAt},  {"kod <= 3", true, sckAtOrAfter},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(std::string(k.text) + (k.descending ? " desc" : " asc"));
    indexes.Clear();
    AddIndex("KOD", k.descending);
    TKivScanSearchConditionArray out;
    auto e = Filter(k.text);
    e->TakeScanConditions(indexes, *fields, out);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out.Get(0).Kind, k.kind);
    e->RestoreScanConditions();
  }
}

// Only a comparison whose answer the index order gives is served; every
// other one stays in the expression.
TEST_F(ScanConditions, WhatAnIndexCannotServeStays) {
  AddIndex("KOD", false);
  AddIndex("PSZ", false, true);  // ignores case
  struct TCase {
    const char* text;
    bool partial;
    bool caseInsensitive;
    int served;
  } const kCases[] = {
      {"kod <> 3", false, false, 0},
      {"kod = 2.5", false, false, 0},         // would match KOD 2 in KOD's type
      {"kod = 3.0", false, false, 1},         // exact in KOD's type
      {"kod = 5000000000", false, false, 0},  // beyond KOD's range
      {"kod = '3'", false, false, 0},         // compared as text
      {"kod + 0 = 3", false, false, 0},
      {"kod = ap", false, false, 0},
      {"ap = 3", false, false, 0},     // no index on AP
      {"psz = 'X'", false, false, 0},  // the index ignores case, the comparison does not
      {"psz = 'X'", false, true, 1},
      {"psz = 'X*'", true, true, 0},                      // prefix
      {"psz = 'AAAAAAAAAAAAAAAAAAAAA'", false, true, 0},  // longer than PSZ
      {"kod = null", false, false, 1},
      {"kod > 1 and ap = 5 and kod < 9", false, false, 2},
      {"kod > 1 or kod < 9", false, false, 0},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.text);
    auto e = Filter(k.text, k.partial, k.caseInsensitive);
    const std::string whole = Dump(*e);
    TKivScanSearchConditionArray out;
    e->TakeScanConditions(indexes, *fields, out);
    EXPECT_EQ(out.Count(), k.served);
    if (k.served == 0) {
      EXPECT_EQ(Dump(*e), whole);
    }
    e->RestoreScanConditions();
    EXPECT_EQ(Dump(*e), whole);
  }
}

// The field bounds a WHERE condition offers a scan: only comparisons of a
// field with ordinals and a constant exact in the field's type, directly in
// the root or its AND, that no NULL passes.
TEST(ExpressionFieldBounds, OnlyComparisonsThatExcludeRecordsForSure) {
  TTestTable t("EXPR_BOUNDS");
  const TKivFieldDefs& fields = t.main->cursor.TableFieldDefs();
  constexpr int64_t kMin = INT64_MIN;
  constexpr int64_t kMax = INT64_MAX;
  struct TBound {
    int32_t field;
    int64_t low;
    int64_t high;
  };
  struct TCase {
    const char* text;
    std::vector<TBound> bounds;
  } const kCases[] = {
      {"kod = 3", {{kKOD, 3, 3}}},
      {"3 < kod", {{kKOD, 4, kMax}}},
      {"kod <= 2", {{kKOD, kMin, 2}}},
      {"kod <= -2", {}},  // a negated constant is an expression, not a constant
      {"kod >= 3.0 and ap < 5", {{kKOD, 3, kMax}, {kAP, kMin, 4}}},
      {"kod = 3 and psz = 'X' and ap = 1", {{kKOD, 3, 3}, {kAP, 1, 1}}},
      {"kod > 2147483647", {{kKOD, 2147483648LL, kMax}}},
      {"kod = 2.5", {}},         // no KOD value equals it exactly in KOD's type
      {"kod = 5000000000", {}},  // beyond KOD's range
      {"kod = '3'", {}},         // compared as text
      {"kod = null", {}},
      {"kod <> 3", {}},
      {"kod = 3 or ap = 1", {}},
      {"not kod = 3", {}},
      {"kod + 0 = 3", {}},
      {"kod = ap", {}},
      {"psz = 'X'", {}},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.text);
    auto e = kivtest::ParseCondition(k.text);
    e->BindToCursor(&t.main->cursor);
    TKivFieldBounds bounds;
    e->AddFieldBounds(fields, bounds);
    ASSERT_EQ(bounds.size(), k.bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i) {
      EXPECT_EQ(bounds[i].FieldNo, k.bounds[i].field);
      EXPECT_EQ(bounds[i].Low, k.bounds[i].low);
      EXPECT_EQ(bounds[i].High, k.bounds[i].high);
    }
  }
  // A dataset lookup's range lets NULL (below every value) pass "<=": it
  // offers nothing.
  TKivExpression lookup;
  TKivVariant five;
  five.SetAsInteger(5);
  lookup.BuildRangeCondition(t.main->cursor, {"KOD"}, {}, false, {&five}, false);
  TKivFieldBounds none;
  lookup.AddFieldBounds(fields, none);
  EXPECT_TRUE(none.empty());
}

// With an index on KOD the tool's condition reads only the KOD = 3 range,
// and finds exactly what the unindexed table finds.
TEST(ExpressionIndexScan, FirstIndexColumnComparedReadsOnlyItsRange) {
  auto fields = kivtest::GcdFieldDefs();
  TKivIndexDefs indexes;
  kivtest::AddIndexDef(indexes, "BY_KOD", "KOD");
  TTestTable indexed(kivtest::TCountReads{}, "EXPR_RANGE", *fields, indexes);
  TTestTable plain("EXPR_RANGE_PLAIN");
  const int kRows = 400;
  for (int i = 0; i < kRows; ++i) {
    const TRow row{i % 10, i % 3 == 0 ? -2 : -1, "P" + std::to_string(i)};
    Insert(indexed, row);
    Insert(plain, row);
  }
  indexed.main->cursor.SetFilter("kod=3 and AP=-2", false, false);
  plain.main->cursor.SetFilter("kod=3 and AP=-2", false, false);
  const uint64_t before = indexed.Reads();
  const int64_t count = indexed.main->cursor.GetRecordCount();
  const uint64_t reads = indexed.Reads() - before;
  EXPECT_EQ(count, plain.main->cursor.GetRecordCount());
  EXPECT_EQ(Psz(indexed), Psz(plain));
  EXPECT_GT(count, 0);
  EXPECT_GE(reads, static_cast<uint64_t>(count));
  EXPECT_LE(reads, static_cast<uint64_t>(kRows / 10 + 2));  // the KOD = 3 range, not the table
  // The filter is whole again after the scan.
  EXPECT_EQ(Dump(*static_cast<TKivExpression*>(indexed.main->cursor.FilterExpression())),
            "AND(=(kod,3),=(AP,-(2)))");
}

}  // namespace
