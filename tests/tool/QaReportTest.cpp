// The two-face report's pieces on their own: the one-decimal form, CSV
// quoting, the report's name, flags against other tolerances, flags against
// notes and their order, the target heights, the per-station summary. The
// report on whole journals is checked by the conversion's end-to-end tests.
// Expected values were worked out by hand from the readings.
#include "QaReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "SurveyMath.h"
#include "fokrad.h"
#include "platform/KivLocale.h"
#include "support/KivTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(QaReport, TenthsRoundHalfAwayFromZeroWithAPointAndNoNegativeZero) {
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {-0.04, "0.0"},
      {0.04999, "0.0"},
      {0.05, "0.1"},
      {-0.05, "-0.1"},
      {0.25, "0.3"},
      {-0.25, "-0.3"},
      {2.449, "2.4"},
      {-11.55, "-11.6"},
      {59.96, "60.0"},
      {123456.78, "123456.8"},
      // a decimal tie held just below its value still rounds away
      {(10.00005 - 10.0) * 1000, "0.1"},
      {(10.0 - 10.00005) * 1000, "-0.1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatQaTenths(c.value), c.text) << c.value;
  KivPlatform::SetDecimalSeparator(',');
  EXPECT_EQ(FormatQaTenths(-1.25), "-1.3");
  KivPlatform::SetDecimalSeparator('.');
}

TEST(QaReport, QuotesOnlyFieldsHoldingAQuoteAndNamesTheReportAfterTheLog) {
  EXPECT_EQ(QaCsvField("P 12"), "P 12");
  EXPECT_EQ(QaCsvField("A\"1"), "\"A\"\"1\"");
  EXPECT_EQ(QaCsvField("\""), "\"\"\"\"");
  EXPECT_EQ(QaCsvField(""), "");
  EXPECT_EQ(QaFileNameFor("/m/_pont1.log.txt"), "/m/_pont1.qa.csv");
  EXPECT_EQ(QaFileNameFor("_meres 12:30.log.txt"), "_meres 12:30.qa.csv");
  EXPECT_EQ(QaFileNameFor("/m/log.txt.x"), "/m/log.txt.x.qa.csv");
}

// A row from DDD.MMSS readings and metres, as the conversion builds it.
TQaRow RowOf(double hz1, double hz2, double z1, double z2, double sd1, double sd2, int n = 2) {
  TQaRow row;
  row.Station = "S";
  row.Target = "T";
  row.N = n;
  row.Faces = ClassifyPair(hz1, hz2, z1, z2);
  row.Hz1 = DmsToRad(hz1);
  row.Hz2 = DmsToRad(hz2);
  row.Z1 = DmsToRad(z1);
  row.Z2 = DmsToRad(z2);
  row.Sd1 = sd1;
  row.Sd2 = sd2;
  row.Hd1 = sd1;
  row.Hd2 = sd1;
  return row;
}

TEST(QaReport, FlagsFollowTheGivenTolerancesAndMarkTheirCells) {
  // 2c -40", index 25", dsd 6 mm.
  const TQaRow base = RowOf(10.0000, 190.0040, 90.0030, 270.0020, 10.000, 10.006);
  const struct {
    TQaTolerances tolerances;
    const char* flags;
  } kCases[] = {
      {{}, ""},
      {{40, 25, 6}, ""},  // at the tolerance is not beyond it
      {{39.9, 60, 10}, "C"},
      {{60, 24.9, 10}, "I"},
      {{60, 60, 5.9}, "D"},
      {{1, 1, 1}, "CID"},
  };
  for (const auto& c : kCases) {
    TQaRow row = base;
    ComputeQaRow(row, c.tolerances);
    EXPECT_EQ(row.Texts[kQaC2], "-40.0");
    EXPECT_EQ(row.Texts[kQaIndex], "25.0");
    EXPECT_EQ(row.Texts[kQaDsd], "6.0");
    EXPECT_EQ(row.Texts[kQaFlags], c.flags) << c.tolerances.C2Seconds;
    const std::string flags = c.flags;
    EXPECT_EQ(row.CellFlagged[kQaC2], flags.find('C') != std::string::npos);
    EXPECT_EQ(row.CellFlagged[kQaIndex], flags.find('I') != std::string::npos);
    EXPECT_EQ(row.CellFlagged[kQaDsd], flags.find('D') != std::string::npos);
    EXPECT_FALSE(row.CellFlagged[kQaDhd]);
    EXPECT_EQ(row.Flagged(), !flags.empty());
  }
}

// Notes (F, M, W) neither flag a target nor mark a cell; the flags (C, I, D,
// H, S) do; the letters stand in the order C I D F M W H S.
TEST(QaReport, NotesDoNotFlagATargetAndLettersKeepTheirOrder) {
  const TQaTolerances usual;
  const TQaTolerances tight{1, 1, 1};
  const struct {
    TQaRow row;
    TQaTolerances tolerances;
    const char* h1;
    const char* h2;
    const char* c2;
    const char* index;
    const char* flags;
    bool flagged;
  } kCases[] = {
      // Face II read first, a third reading, the mean turned by 180 degrees.
      // Face I is the second reading: 0 00 05 - 179 59 55 + 180 = +10".
      {RowOf(179.5955, 0.0005, 270.0000, 90.0000, 1, 1, 3), usual, "", "", "10.0", "0.0", "FMW",
       false},
      // Every flag a face change can carry: 2c 179 59 55 - 0 00 05 + 180 =
      // -10", index (90 + 270 00 10 - 360) / 2 = 5", dsd 6 mm, heights apart.
      {RowOf(179.5955, 0.0005, 90.0000, 270.0010, 10.000, 10.006), tight, "1.600", "1.650", "-10.0",
       "5.0", "CIDWH", true},
      // One face, read in face II, three readings: no 2c, no index, no W.
      {RowOf(190.0010, 190.0000, 270.0010, 269.5950, 10.000, 10.020, 3), usual, "1.6", "1.7", "",
       "", "DFMHS", true},
      {RowOf(10.0000, 10.0004, 90.0000, 90.0002, 1, 1), usual, "1.6", "1.6000", "", "", "S", true},
      // Zeniths of one face: the face-change mean of these Hz readings would
      // have been turned (100 + (10 - 100 - 180) / 2 = -35, 135 from 100), but
      // the pair is not averaged that way, so there is no W.
      {RowOf(100.0000, 10.0000, 90.0000, 90.0000, 1, 1), usual, "", "", "", "", "S", true},
      // 180.0000 itself is not face II: a face change read face I first.
      // Index (180 + 180 00 01 - 360) / 2 = 0.5".
      {RowOf(10.0000, 190.0000, 180.0000, 180.0001, 1, 1), usual, "", "", "0.0", "0.5", "", false},
  };
  for (const auto& c : kCases) {
    TQaRow row = c.row;
    row.Height1 = c.h1;
    row.Height2 = c.h2;
    ComputeQaRow(row, c.tolerances);
    EXPECT_EQ(row.Texts[kQaC2], c.c2) << c.flags;
    EXPECT_EQ(row.Texts[kQaIndex], c.index) << c.flags;
    EXPECT_EQ(row.Texts[kQaFlags], c.flags);
    EXPECT_EQ(row.Flagged(), c.flagged) << c.flags;
    EXPECT_EQ(row.CellFlagged[kQaFlags], c.flagged) << c.flags;
    // Only 2c, index and the distance differences have cells of their own.
    for (int col : {kQaN, kQaHz1, kQaHz2, kQaZ1, kQaZ2}) {
      EXPECT_FALSE(row.CellFlagged[static_cast<size_t>(col)]) << c.flags << " column " << col;
    }
  }
}

// H: both heights given and apart by more than half a millimetre as
// numbers, or different texts where either is no number.
TEST(QaReport, HeightsDifferBeyondHalfAMillimetreOrAsTexts) {
  const struct {
    const char* h1;
    const char* h2;
    bool differ;
  } kCases[] = {
      {"1.600", "1.600", false},
      {"1.6", "1.6000", false},
      {"+1.6", "1.6", false},
      // Exactly 0.5 mm is not beyond it: as a binary difference just below
      // 0.5, exactly 0.5 and just above it.
      {"1.6000", "1.6005", false},
      {"0.0", "0.0005", false},
      {"1.6", "1.5995", false},
      {"1.6000", "1.6006", true},
      {"1.600", "1.650", true},
      {"", "1.650", false},
      {"1.6", "", false},
      {"HI", "hi", true},
      {"abc", "abc", false},
      {"1.6", "1.6x", true},
      {"1e400", "1e400", false},
  };
  for (const auto& c : kCases) {
    TQaRow row = RowOf(10.0000, 190.0000, 90.0000, 270.0000, 1, 1);
    row.Height1 = c.h1;
    row.Height2 = c.h2;
    ComputeQaRow(row, {});
    EXPECT_EQ(row.FlagH, c.differ) << c.h1 << " / " << c.h2;
    EXPECT_EQ(row.Texts[kQaFlags], c.differ ? "H" : "") << c.h1 << " / " << c.h2;
  }
}

TEST(QaReport, StationSummaryGivesMeansAndSampleDeviations) {
  std::vector<TQaRow> rows;
  // Station 0: 2c of -10, -20, -30 (and one row without Hz), index 0, 5, 10.
  for (double hz2 : {190.0010, 190.0020, 190.0030}) {
    rows.push_back(RowOf(10.0000, hz2, 90.0000, 270.0000, 1, 1));
  }
  rows[1].Z2 = DmsToRad(270.0010);
  rows[2].Z2 = DmsToRad(270.0020);
  TQaRow noHz = RowOf(0, 0, 90, 270, 1, 1.1);
  noHz.Hz1.reset();
  rows.push_back(noHz);
  // Station 1: a plain face change, one in one face (no 2c or index, but
  // flagged) and one with a note only (not flagged).
  rows.push_back(RowOf(0.0000, 180.0000, 90.0000, 270.0000, 1, 1));
  rows.push_back(RowOf(10.0000, 10.0004, 90.0000, 90.0002, 1, 1));
  rows.push_back(RowOf(0.0000, 180.0000, 90.0000, 270.0000, 1, 1, 3));
  for (size_t r = rows.size() - 3; r < rows.size(); ++r) {
    rows[r].StationIndex = 1;
    rows[r].Station = "S2";
  }
  for (TQaRow& r : rows) ComputeQaRow(r, {});

  std::vector<TQaStationStats> stats = QaStationStats(rows);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].Targets, 4);
  EXPECT_EQ(stats[0].Flagged, 1);  // the 100 mm of the row without Hz
  EXPECT_EQ(stats[0].CountC2, 3);
  EXPECT_NEAR(*stats[0].MeanC2, -20.0, 1e-6);
  EXPECT_NEAR(*stats[0].SdC2, 10.0, 1e-6);
  EXPECT_EQ(stats[0].CountIndex, 4);
  EXPECT_NEAR(*stats[0].MeanIndex, 3.75, 1e-3);
  // sample deviation of 0, 5, 10, 0
  EXPECT_NEAR(*stats[0].SdIndex, std::sqrt((3.75 * 3.75 * 2 + 1.25 * 1.25 + 6.25 * 6.25) / 3),
              1e-3);
  EXPECT_EQ(stats[1].Station, "S2");
  EXPECT_EQ(stats[1].Targets, 3);
  EXPECT_EQ(stats[1].Flagged, 1);  // the pair in one face; M is a note
  EXPECT_EQ(stats[1].CountC2, 2);
  EXPECT_EQ(stats[1].CountIndex, 2);
  EXPECT_NEAR(*stats[1].MeanC2, 0.0, 1e-6);
  EXPECT_NEAR(*stats[1].SdC2, 0.0, 1e-6);
}

}  // namespace
