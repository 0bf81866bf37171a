#include "SurveyMath.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "fokrad.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Two Hz readings exactly 90 degrees apart differ by pi/2 only up to the
// rounding of DmsToRad; this absorbs that and stays far below any decimal of
// a second a journal writes (1e-12 rad is about 2e-7 arc seconds).
constexpr double kRoundingSlack = 1e-12;

// The angle between two directions the short way round, in [0, pi]; a
// reading written beyond a full circle counts as its place on the circle.
double ShortArc(double a, double b) {
  return std::fabs(std::remainder(a - b, 2 * kPi));
}

}  // namespace

std::string FormatFixed(double value, int width, int decimals) {
  char buffer[400];
  auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  }
  return text;
}

bool ZenithInFaceII(double zenithDms) {
  return zenithDms > 180.0;
}

TPairFaces ClassifyPair(std::optional<double> hz1Dms, std::optional<double> hz2Dms,
                        std::optional<double> z1Dms, std::optional<double> z2Dms) {
  TPairFaces faces;
  faces.FirstZenithInFaceII = z1Dms && ZenithInFaceII(*z1Dms);
  if (z1Dms && z2Dms) {
    faces.OneFace = faces.FirstZenithInFaceII == ZenithInFaceII(*z2Dms);
    faces.FirstIsFaceI = !faces.FirstZenithInFaceII;
  } else if (hz1Dms && hz2Dms) {
    faces.OneFace = ShortArc(DmsToRad(*hz1Dms), DmsToRad(*hz2Dms)) <= kPi / 2 + kRoundingSlack;
  }
  return faces;
}

double HzMean(double h1, double h2, bool* turned) {
  double m;
  if (h1 < kPi) {
    m = h1 + (h2 - (h1 + kPi)) / 2;
  } else {
    m = h1 + (h2 - (h1 - kPi)) / 2;
  }
  if (m > 2 * kPi) m = m - 2 * kPi;
  if (m < 0) m = m + 2 * kPi;
  // The formula assumes the second face lies on the far side of h1's own
  // half circle; when h1 sits within the collimation error of 180 degrees
  // and h2 wraps past zero it lands opposite the true mean. Written out
  // rather than through ShortArc: a reading beyond a full circle must keep
  // the result it has always had.
  double apart = std::fabs(m - h1);
  if (apart > kPi) apart = 2 * kPi - apart;
  const bool turn = apart > kPi / 2;
  if (turn) m = m < kPi ? m + kPi : m - kPi;
  if (turned) *turned = turn;
  return m;
}

double ZiMean(double z1, double z2) {
  return z1 + (2 * kPi - z1 - z2) / 2;
}

double HzMeanOneFace(double h1, double h2) {
  // remainder gives [-pi, pi]; -pi itself is the same step as +pi.
  double step = std::remainder(h2 - h1, 2 * kPi);
  if (step <= -kPi) step += 2 * kPi;
  double m = std::fmod(h1 + step / 2, 2 * kPi);
  if (m < 0) m += 2 * kPi;
  return m;
}

double ZiMeanOneFace(double z1, double z2) {
  return (z1 + z2) / 2;
}

std::string HzMeanText(double mean) {
  std::string text = FormatFixed(RadToDms(mean), 8, 4);
  // A direction lies in 0..360: a mean within half a second below 360
  // rounds up to the full circle, which is 0.
  return text == "360.0000" ? "  0.0000" : text;
}
