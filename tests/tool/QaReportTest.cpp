// The two-face report's pieces on their own: the one-decimal form, CSV
// quoting, the report's name, flags against other tolerances, the per-station
// summary, and the report written completely or not at all. The report on
// whole journals is checked by the conversion's end-to-end tests.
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

#include "Conversion.h"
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
  // Face II first, a third reading, the mean turned by 180 degrees.
  TQaRow row = RowOf(179.5955, 0.0005, 270.0000, 90.0000, 1, 1, 3);
  ComputeQaRow(row, {});
  EXPECT_EQ(row.Texts[kQaFlags], "FMW");
  EXPECT_TRUE(row.CellFlagged[kQaZ1] && row.CellFlagged[kQaN] && row.CellFlagged[kQaHz1]);
  // 180.0000 itself is not face II.
  row = RowOf(10, 190, 180.0000, 180.0000, 1, 1);
  ComputeQaRow(row, {});
  EXPECT_EQ(row.Texts[kQaFlags], "");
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
  // Station 1: one row.
  rows.push_back(RowOf(0.0000, 180.0000, 90.0000, 270.0000, 1, 1));
  rows.back().StationIndex = 1;
  rows.back().Station = "S2";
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
  EXPECT_EQ(stats[1].CountC2, 1);
  EXPECT_TRUE(stats[1].MeanC2.has_value());
  EXPECT_FALSE(stats[1].SdC2.has_value());
}

}  // namespace
