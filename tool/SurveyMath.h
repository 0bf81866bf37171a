// The survey arithmetic of the two-face reduction, shared by the conversion
// (which writes the means) and the two-face report (which judges the same
// pair): the fixed-point form of numbers, which face a pair of readings was
// taken in, and the means of a face change and of one face.
//
// Angles are radians as DmsToRad gives them, except where a reading "as
// written" is asked for: that is the DDD.MMSS number the reduction reads back
// from the table, before any conversion, so that a zenith written 180.00004
// is beyond 180 even though it prints as 180.0000.
//
// Free functions without state: safe from any thread.
#pragma once

#include <optional>
#include <string>

// Fixed(x, w, d): x with exactly d decimals and a '.' (never the locale's
// separator), rounded to nearest, right-aligned with blanks to w characters
// (longer when the number needs more).
std::string FormatFixed(double value, int width, int decimals);

// How the first two readings of a target were taken. The reduction picks its
// means by OneFace and the report its c2, index and flags by the same value,
// so the two never judge one pair differently.
struct TPairFaces {
  // Both readings in one face: averaged without the face change, and no 2c
  // or index error can be had from them.
  bool OneFace = false;
  // The first zenith is given and lies in face II (the report's note F).
  bool FirstZenithInFaceII = false;
  // Which reading is face I for 2c: the first, unless both zeniths are given
  // and the first lies in face II. Meaningful for a face change only.
  bool FirstIsFaceI = true;
};

// A zenith as written lies in face II when it is beyond 180 (DDD.MMSS);
// 180.0000 itself is face I.
bool ZenithInFaceII(double zenithDms);

// The faces of a pair from its readings as written (empty where the journal
// line has none). With both zeniths, the zeniths decide: one face when both
// lie in the same one. Without them, both Hz readings at most 90 degrees
// apart (the short way round) are one face. Anything else is taken as a
// face change, as a journal of two-face observations always was.
TPairFaces ClassifyPair(std::optional<double> hz1Dms, std::optional<double> hz2Dms,
                        std::optional<double> z1Dms, std::optional<double> z2Dms);

// The means of a face change, in radians. HzMean averages over the
// 180-degree face change, brings the mean into 0..2pi and, where the plain
// formula lands on the wrong side of the circle (more than 90 degrees from
// h1), turns it by 180 degrees. ZiMean is the mean of z1 and 2pi - z2.
// `turned`, when given, tells whether that last turn was made.
double HzMean(double h1, double h2, bool* turned = nullptr);
double ZiMean(double z1, double z2);

// The means of two readings in one face, in radians: Hz half way along the
// shorter arc from h1 to h2 (h2 - h1 taken in (-pi, pi]), in [0, 2pi); Zi
// the plain mean.
double HzMeanOneFace(double h1, double h2);
double ZiMeanOneFace(double z1, double z2);

// The Hz mean as the converted journal and the log print it: Fixed(RadToDms,
// 8, 4), except that a text of "360.0000" is written "  0.0000".
std::string HzMeanText(double mean);
