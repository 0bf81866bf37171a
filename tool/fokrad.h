// Angle conversions between radians and the surveyors' packed sexagesimal
// notation DDD.MMSS (degrees, then two digits of minutes, then seconds with
// optional decimals as fractions of a second), held as a double.
//
// Both functions keep the journal's long-standing numeric behaviour: each
// step is rounded to a 64-bit double, and the two small constants below make
// a whole-second DDD.MMSS value survive DmsToRad followed by RadToDms
// bit for bit. Negative angles pass through the same steps with truncation
// toward zero, where the constants act in the wrong direction; the
// conversion only ever passes non-negative angles.
#pragma once

// Radians to DDD.MMSS, rounded to whole seconds. A value just under half a
// second (0.00013888 degrees) is added before truncating, so an exact half
// second rounds down and 359°59'59.6" becomes 360.0.
double RadToDms(double radians);

// DDD.MMSS to radians. Decimals of a second are kept. A guard of 5e-8 is
// added to the minutes-and-seconds part so that a binary value just below
// the written decimal (0.4559999... for .4560) still yields its minutes;
// hence DmsToRad(0) is about 2.4e-9, not 0.
double DmsToRad(double dms);
