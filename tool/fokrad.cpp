#include "fokrad.h"

#include <cmath>
#include <numbers>

namespace {

// Every step's result is stored in a double on purpose: the exact round
// trip of whole-second values depends on each step being rounded to 64 bits,
// not on whatever wider temporaries a compiler might keep.

constexpr double kPi = std::numbers::pi;

// Just under half an arc second, in degrees.
constexpr double kHalfSecondGuard = 0.00013888;
// Lifts a minutes-and-seconds part whose binary form lies just below the
// written decimal.
constexpr double kDecimalGuard = 0.00000005;

double Int(double v) {
  return std::trunc(v);
}
double Frac(double v) {
  return v - std::trunc(v);
}

}  // namespace

double RadToDms(double radians) {
  const double degrees = radians * 180.0 / kPi + kHalfSecondGuard;
  const double minutes = Frac(degrees) * 60.0;
  const double seconds = Int(Frac(minutes) * 60.0);
  // Degrees + minutes/100 + seconds/10000, summed exactly as an integer and
  // rounded once. Summing the three rounded quotients in double leaves about
  // a quarter of all whole-second angles one ulp away from their DDD.MMSS
  // literal, which would break the round trip through DmsToRad.
  const double packed = Int(degrees) * 10000.0 + Int(minutes) * 100.0 + seconds;
  return packed / 10000.0;
}

double DmsToRad(double dms) {
  const double minutesAndSeconds = Frac(dms) + kDecimalGuard;
  const double degrees = Int(dms);
  const double scaled = minutesAndSeconds * 100.0;
  const double minutes = Int(scaled);
  const double secondsBy100 = Frac(scaled);
  return (minutes / 60.0 + degrees + secondsBy100 / 36.0) * kPi / 180.0;
}
