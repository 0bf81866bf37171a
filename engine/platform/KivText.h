// 8-bit text services of the platform: the engine's code page is
// Windows-1250 (what Hungarian journals are written in). Case mapping,
// collation and the conversion to and from UTF-16 all follow that code page.
// The five positions the code page leaves undefined (0x81, 0x83, 0x88, 0x90,
// 0x98) stand for the C1 controls U+0081 ... U+0098, so every byte converts to
// UTF-16 and back unchanged.
//
// Collation contract (used by every text comparison of the engine):
//  - string sort: blanks and punctuation are ordinary, significant characters;
//  - case-sensitive unless ignoreCase; under ignoreCase a letter and its other
//    case are equal, nothing else becomes equal;
//  - an accented letter sorts next to its base letter (a < á < b, o < ó < ö <
//    ő < p, u < ú < ü < ű < v);
//  - two different texts never compare equal except by letter case under
//    ignoreCase; a proper prefix sorts first ('X' < 'X ').
// How it orders, level by level (the first level that differs decides):
//  1. per character a primary weight: controls, blank, punctuation and other
//     symbols (each its own weight, by code-page byte) < digits < letters
//     a..z (case and accent folded; ß under s) < µ; on a tie the shorter text
//     sorts first;
//  2. accents, from the left: none < acute < circumflex < breve < diaeresis
//     < double acute < caron < ring < ogonek < cedilla < dot above < stroke
//     < ß;
//  3. case, from the left (skipped under ignoreCase): lower case sorts
//     before upper case ('x' < 'X');
//  4. the code values (lower-cased under ignoreCase).
// So the collation is a total order: antisymmetric and transitive.
// None of these functions allocates, except those returning a new string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KivPlatform {

// Case mapping by the code page's letter pairs (á<->Á, ő<->Ő, š<->Š, ł<->Ł,
// ...); caseless characters, ß and µ included, map to themselves.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// Equality of two names without regard to case (upper-cased on both sides).
bool AnsiSameText(std::string_view a, std::string_view b);

// Three-way collation of 8-bit texts: -1, 0 or +1.
int AnsiCompare(std::string_view a, std::string_view b, bool ignoreCase);
// The same for UTF-16 texts; characters outside Windows-1250 sort after all
// of it, by code unit, and have no case.
int WideCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// Code page conversions; a UTF-16 character that Windows-1250 lacks becomes
// '?' (one '?' for a surrogate pair).
char16_t AnsiCharToWide(char c);
char WideCharToAnsi(char16_t unit);
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

// UTF-8 conversions, for callers that talk to a UTF-8 world (a terminal) and
// must never lose a character silently. Every byte of the code page has a
// UTF-8 form, so AnsiToUtf8 cannot fail; the way back fails at the first
// byte that is not well-formed UTF-8 (stray continuation byte, truncated or
// overlong sequence, surrogate, beyond U+10FFFF) or the first character
// Windows-1250 cannot hold.
std::string AnsiToUtf8(std::string_view text);

struct TUtf8Failure {
  size_t Offset = 0;         // byte offset in the UTF-8 text
  bool InvalidUtf8 = false;  // else: a well-formed character the code page lacks
  char32_t CodePoint = 0;    // the character (InvalidUtf8: the offending byte)
  size_t Length = 1;         // its bytes in the UTF-8 text
};
// On failure `out` holds the converted text before Offset.
bool Utf8ToAnsi(std::string_view text, std::string& out, TUtf8Failure& failure);

}  // namespace KivPlatform
