// 8-bit text services of the platform: the engine's code page is
// Windows-1250 (what Hungarian journals are written in). Case mapping,
// collation and the conversion to and from UTF-16 all follow that code page.
//
// Collation contract (used by every text comparison of the engine):
//  - string sort: blanks and punctuation are ordinary, significant characters;
//  - case-sensitive unless ignoreCase; under ignoreCase a letter and its other
//    case are equal, nothing else becomes equal;
//  - an accented letter sorts next to its base letter (a < á < b, o < ö < ő < p);
//  - two different texts never compare equal except by letter case under
//    ignoreCase; a proper prefix sorts first ('X' < 'X ').
// None of these functions allocates, except those returning a new string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KivPlatform {

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// Equality of two names without regard to case (upper-cased on both sides).
bool AnsiSameText(std::string_view a, std::string_view b);

// Three-way collation of 8-bit texts: -1, 0 or +1.
int AnsiCompare(std::string_view a, std::string_view b, bool ignoreCase);
// The same for UTF-16 texts; characters outside Windows-1250 sort after all
// of it, by code unit.
int WideCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// Code page conversions; a UTF-16 character that Windows-1250 lacks becomes '?'.
char16_t AnsiCharToWide(char c);
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

}  // namespace KivPlatform
