/*
 * Computes each TQaRow's derived values (2c, index error, distance differences), its flags, its
 * cell texts and its marked cells. It then turns finished rows into CSV lines or per-station
 * statistics. ComputeQaRow must run on a row before QaCsvLines, WriteQaReport or QaStationStats
 * read it, since they use only its Texts, C2, Index and Flagged(). All numeric texts and tolerance
 * checks go through RoundedTenths, so a printed value and its flag agree.
 */
#include "QaReport.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "OutputFile.h"
#include "SurveyMath.h"
#include "fokrad.h"
#include "platform/KivLocale.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kArcSecondsPerRadian = 648000 / std::numbers::pi;

// Tenths of the value, rounded half away from zero after binary noise below
// 1e-7 of a unit is dropped (0.25 held as 0.24999999999999 is a tie).
double RoundedTenths(double value) {
  double scaled = value * 10;
  // Drops binary noise first: 0.25 held as 0.2499999999999 gives scaled 2.4999999999999, cleaned
  // 2.5, and rounds to 3.
  double cleaned = std::round(scaled * 1e6) / 1e6;
  // If scaled * 1e6 overflowed to infinity, the uncleaned value is rounded instead.
  return std::isfinite(cleaned) ? std::round(cleaned) : std::round(scaled);
}

bool OverTolerance(const std::optional<double>& value, double tolerance) {
  // Compares the printed value: 60.04″ gives 600 tenths, and 60.0 is not over a tolerance of 60,
  // while 60.05″ gives 601 tenths, 60.1, and is flagged. An absent value never flags.
  return value && std::fabs(RoundedTenths(*value)) / 10 > tolerance;
}

std::string AngleText(const std::optional<double>& radians) {
  return radians ? FormatFixed(RadToDms(*radians), 0, 4) : std::string();
}

std::string DistanceText(const std::optional<double>& metres) {
  return metres ? FormatFixed(*metres, 0, 3) : std::string();
}

std::string TenthsText(const std::optional<double>& value) {
  return value ? FormatQaTenths(*value) : std::string();
}

std::optional<double> DifferenceMm(const std::optional<double>& first,
                                   const std::optional<double>& second) {
  if (!first || !second) return std::nullopt;
  // Second minus first, in millimetres: a first distance of 100.000 m and a second of 100.012 m
  // give +12 mm. The result is empty if either distance is missing.
  return (*second - *first) * 1000;
}

// Two target heights differ when both are numbers more than half a
// millimetre apart (noise of the binary difference below 1e-6 mm dropped, so
// 1.6000 and 1.6005 are not apart), or, when either is no number, when the
// texts differ.
bool HeightsDiffer(const std::string& first, const std::string& second) {
  // A height missing on either line never counts as different.
  if (first.empty() || second.empty()) return false;
  double a = 0;
  double b = 0;
  if (!KivPlatform::ParseFloatDot(first, a) || !KivPlatform::ParseFloatDot(second, b)) {
    // Heights that are not both numbers are compared as text.
    return first != second;
  }
  const double mm = std::fabs(a - b) * 1000;
  // 1.6000 and 1.6005 give about 0.5 mm, which cleans to 0.5 and is not over the limit.
  return std::round(mm * 1e6) / 1e6 > 0.5;
}

double SampleDeviation(const std::vector<double>& values, double mean) {
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  // The divisor is n - 1, so the caller passes at least two values.
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

}  // namespace

std::string FormatQaTenths(double value) {
  // NaN and infinities are left to FormatFixed.
  if (!std::isfinite(value)) return FormatFixed(value, 0, 1);
  double tenths = RoundedTenths(value);
  // Any value that rounds to zero, such as -0.04, prints as "0.0", never "-0.0".
  if (tenths == 0) return "0.0";
  // From 1e15 tenths up, the integer path is skipped and FormatFixed formats the value.
  if (std::fabs(tenths) >= 1e15) return FormatFixed(tenths / 10, 0, 1);
  // -12.34 gives -123 tenths, whole = 123, and the text "-12.3".
  long long whole = std::llround(std::fabs(tenths));
  std::string text = tenths < 0 ? "-" : "";
  text += std::to_string(whole / 10);
  text += '.';
  text += static_cast<char>('0' + whole % 10);
  return text;
}

void ComputeQaRow(TQaRow& row, const TQaTolerances& tolerances) {
  // Computed fields are cleared first, so recomputing a row never keeps a value from an earlier
  // pass.
  row.C2.reset();
  row.Index.reset();
  row.FlagW = false;
  // Readings of one face hold neither a collimation nor an index error, and
  // their mean is never turned.
  const bool faceChange = !row.Faces.OneFace;
  if (faceChange && row.Hz1 && row.Hz2) {
    const double faceI = row.Faces.FirstIsFaceI ? *row.Hz1 : *row.Hz2;
    const double faceII = row.Faces.FirstIsFaceI ? *row.Hz2 : *row.Hz1;
    // Adding pi and wrapping into (-pi, pi] centres 2c on zero. For example, face I 10° and face
    // II 190°00'30" give -30″.
    double c2 = faceI - faceII + kPi;
    while (c2 > kPi) c2 -= 2 * kPi;
    while (c2 <= -kPi) c2 += 2 * kPi;
    row.C2 = c2 * kArcSecondsPerRadian;
    // HzMean is called here only for its FlagW output, and the mean itself is discarded.
    HzMean(*row.Hz1, *row.Hz2, &row.FlagW);
  }
  if (faceChange && row.Z1 && row.Z2) {
    // A zenith of 90° in one face and 270°00'20" in the other give (360°00'20" - 360°) / 2 = 10″.
    row.Index = (*row.Z1 + *row.Z2 - 2 * kPi) / 2 * kArcSecondsPerRadian;
  }
  row.Dsd = DifferenceMm(row.Sd1, row.Sd2);
  row.Dhd = DifferenceMm(row.Hd1, row.Hd2);

  row.FlagC = OverTolerance(row.C2, tolerances.C2Seconds);
  row.FlagI = OverTolerance(row.Index, tolerances.IndexSeconds);
  // The two distance checks are kept apart so that only the difference over the tolerance gets its
  // cell marked.
  const bool dsdOver = OverTolerance(row.Dsd, tolerances.DistanceMm);
  const bool dhdOver = OverTolerance(row.Dhd, tolerances.DistanceMm);
  row.FlagD = dsdOver || dhdOver;
  row.FlagH = HeightsDiffer(row.Height1, row.Height2);
  row.FlagS = row.Faces.OneFace;
  row.FlagF = row.Faces.FirstZenithInFaceII;
  row.FlagM = row.N > 2;

  auto& t = row.Texts;
  t[kQaStation] = row.Station;
  t[kQaTarget] = row.Target;
  t[kQaN] = std::to_string(row.N);
  t[kQaHz1] = AngleText(row.Hz1);
  t[kQaHz2] = AngleText(row.Hz2);
  t[kQaC2] = TenthsText(row.C2);
  t[kQaZ1] = AngleText(row.Z1);
  t[kQaZ2] = AngleText(row.Z2);
  t[kQaIndex] = TenthsText(row.Index);
  t[kQaSd1] = DistanceText(row.Sd1);
  t[kQaSd2] = DistanceText(row.Sd2);
  t[kQaDsd] = TenthsText(row.Dsd);
  t[kQaHd1] = DistanceText(row.Hd1);
  t[kQaHd2] = DistanceText(row.Hd2);
  t[kQaDhd] = TenthsText(row.Dhd);
  // Letters follow the fixed order C I D F M W H S.
  std::string flags;
  if (row.FlagC) flags += 'C';
  if (row.FlagI) flags += 'I';
  if (row.FlagD) flags += 'D';
  if (row.FlagF) flags += 'F';
  if (row.FlagM) flags += 'M';
  if (row.FlagW) flags += 'W';
  if (row.FlagH) flags += 'H';
  if (row.FlagS) flags += 'S';
  t[kQaFlags] = flags;

  // All cell marks are cleared before setting the four checked cells and the flags cell.
  row.CellFlagged = {};
  row.CellFlagged[kQaC2] = row.FlagC;
  row.CellFlagged[kQaIndex] = row.FlagI;
  row.CellFlagged[kQaDsd] = dsdOver;
  row.CellFlagged[kQaDhd] = dhdOver;
  row.CellFlagged[kQaFlags] = row.Flagged();
}

std::string QaCsvField(std::string_view text) {
  // A field without '"' is returned as it stands. a"b becomes "a""b".
  if (text.find('"') == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> QaCsvLines(const std::vector<TQaRow>& rows) {
  std::vector<std::string> lines;
  // One header line plus one line per row.
  lines.reserve(rows.size() + 1);
  std::string header;
  for (int c = 0; c < kQaColumnCount; ++c) {
    if (c > 0) header += ',';
    header += kQaHeader[static_cast<size_t>(c)];
  }
  lines.push_back(std::move(header));
  for (const TQaRow& row : rows) {
    std::string line;
    for (int c = 0; c < kQaColumnCount; ++c) {
      if (c > 0) line += ',';
      line += QaCsvField(row.Texts[static_cast<size_t>(c)]);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void WriteQaReport(const std::string& fileName, const std::vector<TQaRow>& rows) {
  WriteTextLinesAtomically(fileName, QaCsvLines(rows));
}

std::string QaFileNameFor(const std::string& logFileName) {
  constexpr std::string_view kLogSuffix = ".log.txt";
  // "x.log.txt" becomes "x.qa.csv", while "x.txt" becomes "x.txt.qa.csv".
  if (logFileName.size() >= kLogSuffix.size() &&
      logFileName.compare(logFileName.size() - kLogSuffix.size(), kLogSuffix.size(), kLogSuffix) ==
          0) {
    return logFileName.substr(0, logFileName.size() - kLogSuffix.size()) + ".qa.csv";
  }
  return logFileName + ".qa.csv";
}

std::vector<TQaStationStats> QaStationStats(const std::vector<TQaRow>& rows) {
  std::vector<TQaStationStats> out;
  size_t i = 0;
  while (i < rows.size()) {
    TQaStationStats s;
    s.StationIndex = rows[i].StationIndex;
    s.Station = rows[i].Station;
    std::vector<double> c2;
    std::vector<double> index;
    // Groups only consecutive rows with the same StationIndex, so a station whose rows are split
    // gets two entries.
    for (; i < rows.size() && rows[i].StationIndex == s.StationIndex; ++i) {
      ++s.Targets;
      if (rows[i].Flagged()) ++s.Flagged;
      if (rows[i].C2) c2.push_back(*rows[i].C2);
      if (rows[i].Index) index.push_back(*rows[i].Index);
    }
    auto summarise = [](const std::vector<double>& values, int& count, std::optional<double>& mean,
                        std::optional<double>& sd) {
      count = static_cast<int>(values.size());
      if (values.empty()) return;
      double sum = 0;
      for (double v : values) sum += v;
      mean = sum / static_cast<double>(values.size());
      // A single value gives a mean but no deviation.
      if (values.size() >= 2) sd = SampleDeviation(values, *mean);
    };
    summarise(c2, s.CountC2, s.MeanC2, s.SdC2);
    summarise(index, s.CountIndex, s.MeanIndex, s.SdIndex);
    out.push_back(std::move(s));
  }
  return out;
}
