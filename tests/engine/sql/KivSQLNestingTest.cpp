// Queries nested in queries up to the depth limit: every form gives the
// right rows at depth 16 and 63, one level beyond the limit fails with the
// nesting error, and the work that the rows add to a statement grows with
// its depth, not with the square of it. Work is measured as the bytes the
// statement asks of the heap (every operator new of this program is
// counted on the thread that runs the statement), which a busy machine
// does not change.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"

namespace {

thread_local bool tCounting = false;
thread_local uint64_t tBytes = 0;
// Bytes held (as the allocator sized the blocks) and their peak while
// counting; blocks taken before counting began and freed during it make
// the held bytes drop below zero, which the peak ignores.
thread_local int64_t tHeld = 0;
thread_local int64_t tPeak = 0;

void* CountedAllocation(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (tCounting) {
    tBytes += size;
    tHeld += static_cast<int64_t>(malloc_usable_size(p));
    tPeak = std::max(tPeak, tHeld);
  }
  return p;
}

void CountedFree(void* p) {
  if (tCounting && p != nullptr) tHeld -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedAllocation(size);
}
void* operator new[](std::size_t size) {
  return CountedAllocation(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

constexpr int32_t kNestedTooDeeply = 31104;

// One way of nesting: the statement with `depth` queries nested below it,
// and its rows (column "k", in order) worked out by hand over NST, whose
// rows are k = 1..6 with v = k % 3.
struct TForm {
  const char* Name;
  std::function<std::string(int depth)> Statement;
  std::function<TStrings(int depth)> Expected;
  // Whether more rows add heap work at every level: the correlated levels
  // run once per row of the level above; the others run once, and a
  // derived table keeps its rows in the engine's own memory (not counted).
  bool RowsAddWorkPerLevel;
};

std::string Alias(int level) {
  return "t" + std::to_string(level);
}

// Each level adds one to the scalar one level down: max(k) + depth.
std::string Scalar(int depth) {
  std::string q = "select max(k) from nst";
  for (int i = 0; i < depth; ++i) q = "select (" + q + ") + 1 as k from nst where k = 1";
  return q;
}

// Each level adds one to every k of the level below (k > 2 at the bottom).
std::string Derived(int depth) {
  std::string q = "select k, v from nst where k > 2";
  for (int i = 0; i < depth; ++i)
    q = "select d" + std::to_string(i) + ".k + 1 as k, v from (" + q + ") d" + std::to_string(i);
  return q + " order by k";
}

// Correlated EXISTS: each level keeps the row whose k equals the k of the
// level above; the bottom one drops k = 3. Only a value carried through
// every level leaves 3 out of the top's rows.
std::string ExistsChain(int depth) {
  std::string q = "select 1 from nst " + Alias(depth) + " where " + Alias(depth) +
                  ".k = " + Alias(depth - 1) + ".k and " + Alias(depth) + ".k <> 3";
  for (int i = depth - 1; i >= 1; --i)
    q = "select 1 from nst " + Alias(i) + " where " + Alias(i) + ".k = " + Alias(i - 1) +
        ".k and exists (" + q + ")";
  return "select t0.k from nst t0 where exists (" + q + ") order by 1";
}

// IN without correlation: every level keeps k > 4.
std::string InChain(int depth) {
  std::string q = "select k from nst where k > 4";
  for (int i = 0; i < depth; ++i) q = "select k from nst where k in (" + q + ")";
  return q + " order by 1";
}

// Correlated IN: the bottom gives k + 3 of the rows with the outer row's v;
// k + 3 has the same v, so only k = 4, 5, 6 find themselves there.
std::string InCorrelated(int depth) {
  std::string q = "select " + Alias(depth) + ".k + 3 from nst " + Alias(depth) + " where " +
                  Alias(depth) + ".v = " + Alias(depth - 1) + ".v";
  for (int i = depth - 1; i >= 1; --i)
    q = "select " + Alias(i) + ".k from nst " + Alias(i) + " where " + Alias(i) +
        ".v = " + Alias(i - 1) + ".v and " + Alias(i) + ".k in (" + q + ")";
  return "select t0.k from nst t0 where t0.k in (" + q + ") order by 1";
}

TStrings Numbers(int from, int to) {
  TStrings out;
  for (int k = from; k <= to; ++k) out.push_back(std::to_string(k));
  return out;
}

const TForm kForms[] = {
    {"scalar", Scalar, [](int depth) { return TStrings{std::to_string(6 + depth)}; }, false},
    {"derived", Derived, [](int depth) { return Numbers(3 + depth, 6 + depth); }, false},
    {"exists correlated", ExistsChain,
     [](int) {
       return TStrings{"1", "2", "4", "5", "6"};
     },
     true},
    {"in", InChain,
     [](int) {
       return TStrings{"5", "6"};
     },
     false},
    {"in correlated", InCorrelated, [](int) { return Numbers(4, 6); }, true},
};

// Column (1-based) of the SELECT that opens level `level` of a statement
// whose every level holds exactly one "select": the (level + 1)-th one.
size_t ColumnOfLevel(const std::string& text, int level) {
  size_t at = text.find("select");
  for (int i = 0; i < level; ++i) at = text.find("select", at + 1);
  return at + 1;
}

class NestedQueries : public TGcdTest {
 protected:
  void SetUp() override {
    TGcdTest::SetUp();
    Exec("create table nst (k integer, v integer)");
    for (int k = 1; k <= 6; ++k)
      Exec("insert into nst values (" + std::to_string(k) + ", " + std::to_string(k % 3) + ")");
  }

  void TearDown() override {
    q2.Close();
    Exec("drop table nst");
    TGcdTest::TearDown();
  }

  // The heap bytes one run of the statement asks for, parse included, on
  // a query component of its own (none keeps a parsed statement for the
  // next). The less of two runs: what the process keeps from run to run
  // grows now and then by some kilobytes.
  // With `peak`, the most bytes it held at once instead.
  static uint64_t BytesOf(const std::string& statement, bool peak = false) {
    uint64_t least = UINT64_MAX;
    for (int run = 0; run < 2; ++run) {
      TKivQuery query;
      DeclareQuery(query);
      query.SQL().Add(statement);
      tBytes = 0;
      tHeld = 0;
      tPeak = 0;
      tCounting = true;
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) {
      }
      query.Close();
      tCounting = false;
      least = std::min(least, peak ? static_cast<uint64_t>(tPeak) : tBytes);
    }
    return least;
  }
};

TEST_F(NestedQueries, EveryFormGivesItsRowsUpToTheLimit) {
  for (const TForm& form : kForms) {
    for (int depth : {16, 63}) {
      SCOPED_TRACE(std::string(form.Name) + " at depth " + std::to_string(depth));
      EXPECT_EQ(Column(Select(form.Statement(depth)), "k"), form.Expected(depth));
    }
  }
}

TEST_F(NestedQueries, OneLevelBeyondTheLimitFailsBeforeRunning) {
  for (const TForm& form : kForms) {
    SCOPED_TRACE(form.Name);
    // 64 levels are the limit itself; 65 are one too many.
    EXPECT_EQ(Column(Select(form.Statement(64)), "k"), form.Expected(64));
    const std::string tooDeep = form.Statement(65);
    const TFailure failure = FailureOf([&] { Select(tooDeep); });
    EXPECT_EQ(failure.Native, kNestedTooDeeply);
    EXPECT_EQ(failure.Message, "Queries nested more than 64 deep at 'select', line 1, column " +
                                   std::to_string(ColumnOfLevel(tooDeep, 65)) +
                                   " - Native error: 31104");
  }
}

// A prepared statement keeps the sub-query of its select list, and with it
// the SELECTs nested in that, from run to run: they take every run's
// parameter values, also of another type.
TEST_F(NestedQueries, KeptSubQueriesTakeEachRunsParameters) {
  q2.SQL().Add(
      "select (select max(a.k) from nst a where a.k < :lim and exists (select 1 from nst b "
      "where b.k = a.k and b.k <> :skip)) as m from nst where k = 1");
  struct TRun {
    double Lim;  // as a float when not whole
    int Skip;
    const char* Expected;
  };
  // k = 1..6 below lim, without skip: the greatest.
  const TRun runs[] = {{5, 4, "3"}, {6, 5, "4"}, {3.5, 3, "2"}, {2, 9, "1"}};
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.Lim);
    q2.Close();
    if (run.Lim == static_cast<int>(run.Lim))
      q2.Params().ParamByName("lim").SetAsInteger(static_cast<int32_t>(run.Lim));
    else
      q2.Params().ParamByName("lim").SetAsFloat(run.Lim);
    q2.Params().ParamByName("skip").SetAsInteger(run.Skip);
    q2.Open();
    EXPECT_EQ(Column(ReadAll(q2), "m"), TStrings{run.Expected});
  }
}

// What the rows of NST add to a statement's work, per level of nesting,
// stays the same from the shallow end to the deep one. Six more rows make
// every correlated level run six more times and every level read six more
// rows; what parsing the statement costs is the same with both tables and
// drops out. A run whose cost grew with the depth below it (a sub-query
// parsing the text of every level nested in it at each run) makes the
// levels from 47 to 63 cost about 2.3 times those from 16 to 32.
TEST_F(NestedQueries, WhatEachRowAddsGrowsLinearlyWithTheDepth) {
  const int depths[] = {16, 32, 47, 63};
  for (const TForm& form : kForms) {
    if (!form.RowsAddWorkPerLevel) continue;
    SCOPED_TRACE(form.Name);
    uint64_t small[4] = {};
    for (size_t i = 0; i < 4; ++i) small[i] = BytesOf(form.Statement(depths[i]));
    for (int k = 7; k <= 12; ++k)
      Exec("insert into nst values (" + std::to_string(k) + ", " + std::to_string(k % 3) + ")");
    double added[4] = {};
    for (size_t i = 0; i < 4; ++i) {
      const uint64_t large = BytesOf(form.Statement(depths[i]));
      ASSERT_GT(large, small[i]) << depths[i];
      added[i] = static_cast<double>(large - small[i]);
    }
    Exec("delete from nst where k > 6");
    const double shallow = (added[1] - added[0]) / 16;
    const double deep = (added[3] - added[2]) / 16;
    ASSERT_GT(shallow, 0);
    EXPECT_LT(deep, 1.3 * shallow) << "bytes the six rows add per level: " << shallow
                                   << " from 16 to 32, " << deep << " from 47 to 63";
  }
}

// The memory a statement holds at its peak: no level keeps the tokens of
// every level below it while those are prepared (they made the levels from
// 47 to 63 cost 2.1 to 2.3 times those from 16 to 32). What still grows
// with the depth below a level is its own copy of that text, about a
// tenth of what the tokens cost at depth 63. A derived table still hands
// its whole text on to a query of its own, and is left out.
TEST_F(NestedQueries, PeakMemoryKeepsNoTokensOfTheLevelsBelow) {
  for (const TForm& form : kForms) {
    if (std::string(form.Name) == "derived") continue;
    SCOPED_TRACE(form.Name);
    const uint64_t at16 = BytesOf(form.Statement(16), true);
    const uint64_t at32 = BytesOf(form.Statement(32), true);
    const uint64_t at47 = BytesOf(form.Statement(47), true);
    const uint64_t at63 = BytesOf(form.Statement(63), true);
    ASSERT_GT(at32, at16);
    const double shallow = static_cast<double>(at32 - at16) / 16;
    const double deep = static_cast<double>(at63 - at47) / 16;
    EXPECT_LT(deep, 1.75 * shallow)
        << "peak bytes per level: " << shallow << " from 16 to 32, " << deep << " from 47 to 63";
  }
}

}  // namespace
