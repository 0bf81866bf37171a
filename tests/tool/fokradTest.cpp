#include "fokrad.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

constexpr double kPi = std::numbers::pi;

double DegreesToRad(double degrees, double minutes, double seconds) {
  return (degrees + minutes / 60.0 + seconds / 3600.0) * kPi / 180.0;
}

// Whole-second DDD.MMSS values come back bit for bit.
TEST(FokradTest, WholeSecondsRoundTripExactly) {
  for (double dms : {123.4556, 90.0000, 359.5959, 45.0030, 0.0001, 89.5959, 12.3,
                     // one ulp off when the packed result is summed in doubles
                     359.5955, 85.3015}) {
    SCOPED_TRACE(dms);
    EXPECT_EQ(RadToDms(DmsToRad(dms)), dms);
  }
}

// Every whole-second angle of the circle, against the double its DDD.MMSS
// text denotes.
TEST(FokradTest, EveryWholeSecondOfTheCircleRoundTrips) {
  int mismatches = 0;
  char text[16];
  for (int d = 0; d < 360; ++d) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s < 60; ++s) {
        const int length = std::snprintf(text, sizeof text, "%d.%02d%02d", d, m, s);
        double dms = 0;
        std::from_chars(text, text + length, dms);
        if (RadToDms(DmsToRad(dms)) != dms && ++mismatches <= 5) ADD_FAILURE() << text;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// RadToDms rounds to the nearest second, an exact half second down; the
// carry runs through minutes and degrees.
TEST(FokradTest, RadToDmsRoundsToWholeSeconds) {
  struct Case {
    double degrees, minutes, seconds, dms;
  };
  for (const Case& c :
       {Case{359, 59, 59.4, 359.5959}, Case{359, 59, 59.5, 359.5959}, Case{359, 59, 59.6, 360.0},
        Case{10, 20, 29.4, 10.2029}, Case{10, 20, 29.6, 10.2030}, Case{10, 59, 59.6, 11.0},
        Case{123, 45, 56, 123.4556}, Case{0, 0, 0, 0.0}}) {
    SCOPED_TRACE(c.dms);
    EXPECT_EQ(RadToDms(DegreesToRad(c.degrees, c.minutes, c.seconds)), c.dms);
  }
}

// The same rounding reached from DDD.MMSS with decimals of a second; the
// guard of DmsToRad lifts an exact half second above the rounding constant.
TEST(FokradTest, DecimalsOfASecondRoundOnTheWayBack) {
  EXPECT_EQ(RadToDms(DmsToRad(359.59594)), 359.5959);
  EXPECT_EQ(RadToDms(DmsToRad(359.59596)), 360.0);
  EXPECT_EQ(RadToDms(DmsToRad(359.59595)), 360.0);
}

// DmsToRad decodes minutes and seconds (decimals kept) within the guard's
// 2.4e-9 rad.
TEST(FokradTest, DmsToRadDecodesMinutesAndSeconds) {
  struct Case {
    double dms, degrees, minutes, seconds;
  };
  for (const Case& c :
       {Case{90.0, 90, 0, 0}, Case{45.0030, 45, 0, 30}, Case{12.3, 12, 30, 0},
        Case{123.4556, 123, 45, 56}, Case{10.203045, 10, 20, 30.45}, Case{359.5959, 359, 59, 59}}) {
    SCOPED_TRACE(c.dms);
    const double exact = DegreesToRad(c.degrees, c.minutes, c.seconds);
    EXPECT_GT(DmsToRad(c.dms), exact - 1e-12);
    EXPECT_LT(DmsToRad(c.dms), exact + 2.5e-9);
  }
}

TEST(FokradTest, ZeroCarriesTheGuardAndStillReturnsZero) {
  const double guard = 5e-6 / 36.0 * kPi / 180.0;  // 0.00000005 * 100 as seconds/100
  EXPECT_NEAR(DmsToRad(0.0), guard, 1e-18);
  EXPECT_NEAR(DmsToRad(0.0), 2.4e-9, 0.05e-9);
  EXPECT_EQ(RadToDms(DmsToRad(0.0)), 0.0);
}

// Negative input truncates toward zero; both guards then push away from the
// written value.
TEST(FokradTest, NegativeAnglesTruncateTowardZero) {
  const double rad = DmsToRad(-10.3000);
  const double expectedDegrees = -(10.0 + 29.0 / 60.0 + 0.999995 / 36.0);  // about -10.5111
  EXPECT_NEAR(rad * 180.0 / kPi, expectedDegrees, 1e-12);
  EXPECT_NEAR(RadToDms(rad), -10.3039, 1e-12);
}

}  // namespace
