// The two-face quality report: for every target the run reduces from two
// observations (every target that gets a line in the run's log), the two
// face readings, the collimation error 2c, the zenith index error, the
// differences of the two distances, and letters that flag what a surveyor
// should look at (C, I, D, H, S) or note what the run did (F, M, W). TConversion fills one TQaRow
// per such target while it reduces (when QaEnabled is set), in the log's order; the window shows
// the rows, and WriteQaReport writes them as a CSV file beside the log.
//
// Units: readings in radians (angles) and metres (distances), as the
// reduction reads them back from the table; 2c and the index error in arc
// seconds; distance differences in millimetres.
//
// Plain data and free functions, no state: safe to use from any thread on
// rows that thread owns.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SurveyMath.h"

// What counts as a flagged pointing. Defaults are the usual field limits.
struct TQaTolerances {
  double C2Seconds = 60;     // |2c| above this: flag C
  double IndexSeconds = 60;  // |index error| above this: flag I
  double DistanceMm = 10;    // |dsd| or |dhd| above this: flag D
};

// The report's columns, in file order; each value is also the position of
// the column's text in TQaRow::Texts and of its name in kQaHeader.
enum TQaColumn : int {
  kQaStation,
  kQaTarget,
  kQaN,
  kQaHz1,
  kQaHz2,
  kQaC2,
  kQaZ1,
  kQaZ2,
  kQaIndex,
  kQaSd1,
  kQaSd2,
  kQaDsd,
  kQaHd1,
  kQaHd2,
  kQaDhd,
  kQaFlags,
  kQaColumnCount
};

inline constexpr std::array<std::string_view, kQaColumnCount> kQaHeader = {
    "station", "target", "n",   "hz1", "hz2", "c2",  "z1",  "z2",
    "index",   "sd1",    "sd2", "dsd", "hd1", "hd2", "dhd", "flags"};

// One target reduced at one station.
struct TQaRow {
  // --- filled by the caller (TConversion) ---
  int StationIndex = 0;  // 0-based station number of the run (KOD)
  std::string Station;   // the station line's point name; empty without one
  std::string Target;    // point name, bytes as in the journal
  int N = 0;             // observations of the target at the station (>= 2)
  // The first and the second observation's values as the reduction reads
  // them back; empty where the journal line has no value.
  std::optional<double> Hz1, Hz2, Z1, Z2;  // radians (DmsToRad of the reading)
  std::optional<double> Sd1, Sd2;          // slope distance TF, metres
  std::optional<double> Hd1, Hd2;          // horizontal distance TV, metres
  // The faces of the pair exactly as the reduction judged them
  // (ClassifyPair on the readings as written).
  TPairFaces Faces;
  // The target heights (field 7) of the two observation lines, trimmed;
  // empty where not given.
  std::string Height1, Height2;

  // --- computed by ComputeQaRow ---
  // face I - face II + 180 deg in (-180, 180] deg, arc seconds; face I is
  // the reading Faces names. Empty for a pair in one face.
  std::optional<double> C2;
  // (z1 + z2 - 360 deg) / 2, arc seconds; empty for a pair in one face.
  std::optional<double> Index;
  std::optional<double> Dsd;  // sd2 - sd1, mm
  std::optional<double> Dhd;  // hd2 - hd1, mm
  // Flags: something to look at.
  bool FlagC = false;  // |2c| > tolerance
  bool FlagI = false;  // |index| > tolerance
  bool FlagD = false;  // |dsd| or |dhd| > tolerance
  bool FlagH = false;  // both heights given and different (by > 0.5 mm as numbers)
  bool FlagS = false;  // both readings in one face: no face change checks the pointing
  // Notes: what the run did, not a fault.
  bool FlagF = false;  // the first zenith lies in face II
  bool FlagM = false;  // n > 2: readings after the second were not used
  bool FlagW = false;  // the face-change Hz mean was turned by 180 deg (see HzMean)
  // The CSV field of every column, unquoted (WriteQaReport quotes).
  // Angles DDD.MMSS as the log prints them, distances with 3 decimals,
  // 2c/index/differences with one decimal; empty where not computable.
  // The flags column holds the letters in the order C I D F M W H S.
  std::array<std::string, kQaColumnCount> Texts;
  // Which cells a flag points at (C: c2, I: index, D: the difference(s) over
  // the tolerance; every flag marks the flags cell, H and S no other, as the
  // report has no column of their own), for the window's marking. Notes mark
  // nothing.
  std::array<bool, kQaColumnCount> CellFlagged{};

  // Carries C, I, D, H or S; notes alone do not flag a target.
  bool Flagged() const { return FlagC || FlagI || FlagD || FlagH || FlagS; }
};

// A target observed only once at a station: no second face checks it, so a
// missed pointing shows here before the surveyor leaves the station.
struct TQaSingle {
  int StationIndex = 0;  // 0-based station number of the run (KOD)
  std::string Station;   // the station line's point name; empty without one
  std::string Target;    // point name, bytes as in the journal
};

// Fills the computed part of `row` (values, flags, texts, flagged cells)
// from its caller-filled part. A flag is decided on the value as printed
// (one decimal), so the file never shows a flag its own numbers contradict.
void ComputeQaRow(TQaRow& row, const TQaTolerances& tolerances);

// x with one decimal, '.' as decimal point whatever the locale, rounded half
// away from zero (binary noise below 1e-7 of a unit is ignored, so a
// difference that is 0.25 in decimal rounds to 0.3); "0.0" for any value
// that rounds to zero, never "-0.0".
std::string FormatQaTenths(double value);

// One CSV field: quoted, with '"' doubled, when it holds a '"'; as it
// stands otherwise.
std::string QaCsvField(std::string_view text);

// The report's lines without line ends: the header, then one line per row.
std::vector<std::string> QaCsvLines(const std::vector<TQaRow>& rows);

// Writes QaCsvLines with CR LF line ends, completely or not at all (as the
// converted journal and the log are written).
void WriteQaReport(const std::string& fileName, const std::vector<TQaRow>& rows);

// The report's name for a log file name: ".log.txt" at the end replaced by
// ".qa.csv" (any other name gets ".qa.csv" appended).
std::string QaFileNameFor(const std::string& logFileName);

// Per-station summary for the window: the mean and the sample standard
// deviation (n - 1) of 2c and of the index error over the station's rows
// that have the value. Count* is the number of such rows; a deviation needs
// at least two and is empty otherwise.
struct TQaStationStats {
  int StationIndex = 0;
  std::string Station;
  int Targets = 0;  // rows of the station
  int Flagged = 0;  // rows that are Flagged()
  int CountC2 = 0;
  std::optional<double> MeanC2, SdC2;
  int CountIndex = 0;
  std::optional<double> MeanIndex, SdIndex;
};
// One entry per station that has rows, in the rows' order.
std::vector<TQaStationStats> QaStationStats(const std::vector<TQaRow>& rows);
