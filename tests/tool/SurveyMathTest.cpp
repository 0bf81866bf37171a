// The reduction's arithmetic on its own: the fixed-point form, the means of
// a face change and of one face as the converted journal prints them, and
// which face a pair of readings lies in. Every expected text was worked out
// by hand (degrees, minutes and seconds on paper, the half-second rounding
// from the two guard constants of the angle conversion) and checked against
// a short independent Python model of the reduction, never taken from
// this program's output.
#include "SurveyMath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fokrad.h"

namespace {

struct TMeanCase {
  double a;
  double b;
  const char* expected;
};

TEST(SurveyMath, HzMeanOfAFaceChangePrintsAsWorkedOut) {
  const TMeanCase kCases[] = {
      {10.0000, 190.0010, " 10.0005"},
      {200.0000, 20.0020, "200.0010"},
      {359.5950, 180.0020, "  0.0005"},  // passes 2pi and is brought back
      {0.0005, 179.5945, "359.5955"},    // negative mean brought into range
      {10.0000, 190.0011, " 10.0006"},   // half seconds round up
      {300.0000, 120.0059, "300.0030"},
      // The legacy formula lands opposite the true mean here (0.0000).
      {179.5955, 0.0005, "180.0000"},
      {180.0005, 359.5955, "180.0000"},
      {0.0000, 180.0000, "  0.0000"},
      {90.0000, 270.0000, " 90.0000"},
  };
  for (const auto& c : kCases) {
    double m = HzMean(DmsToRad(c.a), DmsToRad(c.b));
    EXPECT_EQ(FormatFixed(RadToDms(m), 8, 4), c.expected) << c.a << " / " << c.b;
  }
}

TEST(SurveyMath, ZiMeanOfAFaceChangePrintsAsWorkedOut) {
  const TMeanCase kCases[] = {
      {89.5959, 270.0001, " 89.5959"},
      {85.3020, 274.2950, " 85.3015"},
      {89.5959, 270.0000, " 89.5959"},  // half seconds round down
      {90.0001, 270.0000, " 90.0000"},
  };
  for (const auto& c : kCases) {
    double m = ZiMean(DmsToRad(c.a), DmsToRad(c.b));
    EXPECT_EQ(FormatFixed(RadToDms(m), 8, 4), c.expected) << c.a << " / " << c.b;
  }
}

TEST(SurveyMath, FixedFormatPadsRoundsAndNeverUsesTheLocale) {
  EXPECT_EQ(FormatFixed((105.321 + 105.287) / 2, 10, 3), "   105.304");
  EXPECT_EQ(FormatFixed(0.0005 * 0, 8, 4), "  0.0000");
  EXPECT_EQ(FormatFixed(-1.5, 8, 4), " -1.5000");
  EXPECT_EQ(FormatFixed(123456789.25, 8, 4), "123456789.2500");  // wider, not cut
}

// Two readings of one face: the Hz mean halfway along the shorter arc, the
// zenith the plain mean. In both the guard of the angle conversion survives
// (it does not cancel as in a face change), so half seconds round up.
TEST(SurveyMath, MeansOfOneFacePrintAsWorkedOut) {
  const TMeanCase kHz[] = {
      {10.0000, 10.0004, " 10.0002"},
      {190.0010, 190.0000, "190.0005"},
      {359.5958, 0.0004, "  0.0001"},  // across 0: 359 59 58 + 3"
      {0.0004, 359.5958, "  0.0001"},  // the same arc from its other end
      {10.0000, 100.0000, " 55.0000"},
      {350.0000, 80.0000, " 35.0000"},  // -270 is the arc of +90
      {359.5959, 359.5959, "359.5959"},
      {359.5959, 0.0000, "  0.0000"},  // 359 59 59.5 rounds to the full circle
      {10.0000, 10.0001, " 10.0001"},  // half a second rounds up
  };
  for (const auto& c : kHz) {
    EXPECT_EQ(HzMeanText(HzMeanOneFace(DmsToRad(c.a), DmsToRad(c.b))), c.expected)
        << c.a << " / " << c.b;
  }
  const TMeanCase kZi[] = {
      {90.0000, 90.0002, " 90.0001"},
      {270.0010, 269.5950, "270.0000"},
      {90.0000, 90.0001, " 90.0001"},  // half a second rounds up
      {180.0000, 180.0000, "180.0000"},
  };
  for (const auto& c : kZi) {
    EXPECT_EQ(FormatFixed(RadToDms(ZiMeanOneFace(DmsToRad(c.a), DmsToRad(c.b))), 8, 4), c.expected)
        << c.a << " / " << c.b;
  }
}

TEST(SurveyMath, ClassifiesAPairByItsZenithsElseByItsHzReadings) {
  const std::optional<double> none;
  const struct {
    std::optional<double> hz1, hz2, z1, z2;
    bool oneFace;
    bool firstInFaceII;
    bool firstIsFaceI;
    const char* what;
  } kCases[] = {
      {10.0000, 10.0004, 90.0000, 90.0002, true, false, true, "both face I"},
      {190.0010, 190.0000, 270.0010, 269.5950, true, true, false, "both face II"},
      {10.0000, 190.0010, 90.0000, 270.0000, false, false, true, "face I, then face II"},
      {190.0010, 10.0000, 270.0010, 89.5940, false, true, false, "face II, then face I"},
      // The zeniths decide over the Hz readings.
      {10.0000, 10.0004, 270.0000, 90.0000, false, true, false, "zeniths change face"},
      {45.0000, none, 90.0000, 90.0004, true, false, true, "one Hz, zeniths of face I"},
      // 180.0000 is not beyond 180; the test is on the number as written, so
      // a fraction of a second beyond it (which prints as 180.0000) is.
      {10.0000, 190.0000, 180.0000, 180.0000, true, false, true, "zenith exactly 180"},
      {10.0000, 190.0000, 180.0000, 180.0001, false, false, true, "180 and just beyond"},
      {190.0000, 10.0000, 180.00004, 180.0000, false, true, false, "180.00004 is face II"},
      // Without both zeniths: Hz at most 90 degrees apart the short way round.
      {359.5958, 0.0004, none, none, true, false, true, "across 0"},
      {10.0000, 100.0000, none, none, true, false, true, "exactly 90 apart"},
      // Here the difference of the radians comes out an ulp above pi/2.
      {1.0000, 91.0000, none, none, true, false, true, "exactly 90 apart, rounded up"},
      {10.0000, 100.0001, none, none, false, false, true, "a second more than 90"},
      {350.0000, 80.0000, none, none, true, false, true, "90 apart across 0"},
      {350.0000, 80.0001, none, none, false, false, true, "beyond 90 across 0"},
      {10.0000, 190.0010, none, none, false, false, true, "180 apart"},
      {370.0000, 10.0004, none, none, true, false, true, "a reading past the full circle"},
      // The first reading is face I when the zeniths cannot say.
      {10.0000, 10.0004, 270.0000, none, true, true, true, "one zenith, in face II"},
      {10.0000, none, none, none, false, false, true, "one Hz, no zenith"},
      {none, none, none, none, false, false, true, "nothing"},
  };
  for (const auto& c : kCases) {
    const TPairFaces faces = ClassifyPair(c.hz1, c.hz2, c.z1, c.z2);
    EXPECT_EQ(faces.OneFace, c.oneFace) << c.what;
    EXPECT_EQ(faces.FirstZenithInFaceII, c.firstInFaceII) << c.what;
    if (!c.oneFace) {
      EXPECT_EQ(faces.FirstIsFaceI, c.firstIsFaceI) << c.what;
    }
  }
}

}  // namespace
