/*
 * Tests the two comma splitters, SplitFields and SplitFieldsTrim, and the LineFields slot
 * container they fill. Most cases go through RunCases: it splits one line into a fresh LineFields
 * and compares all slots against the expected fields padded with empty strings. The cases show a
 * semicolon ending the line's data, n capping how many fields are taken, and a count below one
 * leaving the slots as they were. SplitFields also breaks a field at a blank, while
 * SplitFieldsTrim keeps inner blanks and only trims the ends.
 */
#include "darabol.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Splitter = void (*)(std::string_view, int, LineFields&);

// All 21 slots, so a stray write past the expected fields shows in the diff.
std::vector<std::string> Slots(const LineFields& fields) {
  std::vector<std::string> out;
  // Slots are numbered from 1, so the loop runs from 1 through kSlotCount inclusive.
  for (int slot = 1; slot <= LineFields::kSlotCount; ++slot) out.push_back(fields[slot]);
  return out;
}

// Fills with empty strings up to kSlotCount, so {"1","2"} becomes "1", "2" and then empty strings
// in the remaining slots.
std::vector<std::string> Padded(std::vector<std::string> expected) {
  expected.resize(LineFields::kSlotCount);
  return expected;
}

struct SplitCase {
  const char* what;
  std::string_view line;
  int n;
  std::vector<std::string> expected;  // slots from 1; the rest must be empty
};

void RunCases(Splitter split, const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    LineFields fields;
    // A splitter called with n of 1 or more must empty every slot first, so this value in the last
    // slot must be gone even when no field reaches it.
    fields[LineFields::kSlotCount] = "stale";  // every slot is emptied first
    split(c.line, c.n, fields);
    EXPECT_EQ(Slots(fields), Padded(c.expected));
  }
}

// Builds the count numbers from 1 joined by the separator; Numbers(4, ',') gives "1,2,3,4".
std::string Numbers(int count, char separator) {
  std::string line;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) line += separator;
    line += std::to_string(i);
  }
  return line;
}

std::vector<std::string> NumberFields(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(SplitFieldsTest, Cases) {
  const std::string commas25 = Numbers(25, ',');
  const std::string blanks25 = Numbers(25, ' ');
  // The 20-field cap fills slots 1 to 20 with "1" through "20"; the push below adds slot 21.
  std::vector<std::string> blanks25Expected = NumberFields(20);
  blanks25Expected.push_back("2");  // slot 21 holds the first character of "21"

  RunCases(
      SplitFields,
      {
          {"blank inside a field breaks it", "12 ,  A B,C", 14, {"12", "A", "B", "C"}},
          {"leading blanks dropped, blank run opens a field", "  P 12 ,5", 14, {"P", "12", "5"}},
          {"semicolon stops", "1,2;3,4", 14, {"1", "2"}},
          {"empty line", "", 14, {}},
          {"comment line", ";1,2,3", 14, {}},
          {"empty fields between commas", "1,,3,", 14, {"1", "", "3"}},
          {"tab is an ordinary character", "\tA\tB ,C", 14, {"\tA\tB", "C"}},
          {"only code 32 is a blank",
           "A\xA0"
           "B \xE1",
           14,
           {"A\xA0"
            "B",
            "\xE1"}},
          {"budget spent on commas", "1,2,3", 2, {"1", "2"}},
          {"budget spent on the blank rule", "A B CD", 2, {"A", "B", "C"}},
          {"n above 20 is 20", commas25, 25, NumberFields(20)},
          {"blank rule at the cap reaches slot 21 only", blanks25, 25, blanks25Expected},
      });
}

TEST(SplitFieldsTrimTest, Cases) {
  const std::string commas25 = Numbers(25, ',');

  RunCases(SplitFieldsTrim,
           {
               {"inner blanks kept, fields trimmed", "  P 12 ,5", 14, {"P 12", "5"}},
               {"semicolon stops", "1,2;3,4", 14, {"1", "2"}},
               {"text before the semicolon trimmed", "a ; b", 14, {"a"}},
               {"text after the n-th comma ignored", "7,Station A,100.0", 2, {"7", "Station A"}},
               {"empty line", "", 14, {}},
               {"comment line", ";1,2,3", 14, {}},
               {"codes up to 32 trimmed",
                "\tA\t, B\r,\x01"
                "C\x1F",
                14,
                {"A", "B", "C"}},
               {"8-bit letters are not trimmed", "\xA0X\xE1 ,\xFF", 14, {"\xA0X\xE1", "\xFF"}},
               {"n above 21 is 21", commas25, 25, NumberFields(21)},
           });
}

// Each splitter is called with n of 0 and -3; both must return without clearing.
TEST(SplittersTest, CountBelowOneLeavesSlotsUntouched) {
  for (Splitter split : {SplitFields, SplitFieldsTrim}) {
    for (int n : {0, -3}) {
      SCOPED_TRACE(n);
      LineFields fields;
      // Slots 1 and 21 are preset so the check covers both ends of the slot range.
      fields[1] = "kept";
      fields[21] = "also kept";
      split("1,2,3", n, fields);
      EXPECT_EQ(Slots(fields), Padded({"kept", "", "", "", "", "", "", "", "", "",         "",
                                       "",     "", "", "", "", "", "", "", "", "also kept"}));
    }
  }
}

// A rebuilt journal line as the conversion stores it: 14 fields, each
// followed by a comma. With no blank inside a field both splitters agree.
TEST(SplittersTest, JournalLineGivesFourteenFields) {
  // The trailing comma after "-2" must not produce a 15th field.
  const std::string_view line = "7,P12,123.4556,89.5959,105.321,105.287,1.600,1.550,,,,,K3,-2,";
  const std::vector<std::string> expected = {"7",       "P12",   "123.4556", "89.5959", "105.321",
                                             "105.287", "1.600", "1.550",    "",        "",
                                             "",        "",      "K3",       "-2"};
  for (Splitter split : {SplitFields, SplitFieldsTrim}) {
    LineFields fields;
    split(line, 14, fields);
    EXPECT_EQ(Slots(fields), Padded(expected));
  }
}

// A point name with an inner blank: only the comma splitter keeps the fields
// in place; the blank-aware one shifts every later field by one.
TEST(SplittersTest, PointNameWithBlankShiftsOnlyBlankAwareFields) {
  const std::string_view line = "7,P 12,123.4556,89.5959,105.321,105.287,,,,,,,K3,-2,";
  LineFields trimmed;
  SplitFieldsTrim(line, 14, trimmed);
  // The inner blank survives trimming and later fields keep their places, so "-2" stays in slot
  // 14.
  EXPECT_EQ(trimmed[2], "P 12");
  EXPECT_EQ(trimmed[3], "123.4556");
  EXPECT_EQ(trimmed[14], "-2");

  LineFields blankAware;
  SplitFields(line, 14, blankAware);
  // The blank splits "P 12" into two fields, so "123.4556" moves from slot 3 to slot 4.
  EXPECT_EQ(blankAware[2], "P");
  EXPECT_EQ(blankAware[3], "12");
  EXPECT_EQ(blankAware[4], "123.4556");
  EXPECT_EQ(blankAware[14], "K3");
  // "-2" does not reach slot 15, so this splitter loses the line's last field.
  EXPECT_EQ(blankAware[15], "");
}

TEST(LineFieldsTest, ClearEmptiesEverySlot) {
  LineFields fields;
  // Every slot is set first, so any slot that Clear skips would show in the comparison.
  for (int slot = 1; slot <= LineFields::kSlotCount; ++slot) fields[slot] = "x";
  fields.Clear();
  EXPECT_EQ(Slots(fields), Padded({}));
}

// Without the debug check an out-of-range slot is undefined behaviour, so the
// statements must not run at all in release builds.
TEST(LineFieldsDeathTest, SlotOutsideOneToTwentyOneAsserts) {
#ifdef NDEBUG
  GTEST_SKIP() << "slot bounds are checked in debug builds only";
#else
  LineFields fields;
  // Slots 0 and 22 are the nearest indexes on each side of the valid range 1 to 21.
  EXPECT_DEATH((void)fields[0], "");
  EXPECT_DEATH((void)fields[22], "");
#endif
}

}  // namespace
