#include "platform/KivText.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace KivPlatform {

namespace {

// Unicode scalar of each Windows-1250 byte 0x80..0xFF. The five positions the
// code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to the C1
// control of the same number, so every byte survives a round trip through
// UTF-16 and no byte ever becomes U+FFFD.
constexpr std::array<char16_t, 128> kHighToUnicode = {
    // 0x80
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  //
    // 0x90
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  //
    // 0xA0
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  //
    // 0xB0
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  //
    // 0xC0
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  //
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  //
    // 0xD0
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  //
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  //
    // 0xE0
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  //
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  //
    // 0xF0
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  //
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  //
};

// Accent kinds, in the order accented forms of one base letter sort at the
// second level: o < ó < ô < ö < ő and u < ú < ü < ű < ů.
enum TAccent : uint8_t {
  kNoAccent = 0,
  kAcute,
  kCircumflex,
  kBreve,
  kDiaeresis,
  kDoubleAcute,
  kCaron,
  kRing,
  kOgonek,
  kCedilla,
  kDotAbove,
  kStroke,
  kSharp,  // ß, under base letter s
};

// One case pair of the code page's letters above ASCII.
struct TLetterPair {
  uint8_t upper;
  uint8_t lower;
  char base;
  TAccent accent;
};

constexpr TLetterPair kHighLetterPairs[] = {
    {0x8A, 0x9A, 's', kCaron},       {0x8C, 0x9C, 's', kAcute},       {0x8D, 0x9D, 't', kCaron},
    {0x8E, 0x9E, 'z', kCaron},       {0x8F, 0x9F, 'z', kAcute},       {0xA3, 0xB3, 'l', kStroke},
    {0xA5, 0xB9, 'a', kOgonek},      {0xAA, 0xBA, 's', kCedilla},     {0xAF, 0xBF, 'z', kDotAbove},
    {0xBC, 0xBE, 'l', kCaron},       {0xC0, 0xE0, 'r', kAcute},       {0xC1, 0xE1, 'a', kAcute},
    {0xC2, 0xE2, 'a', kCircumflex},  {0xC3, 0xE3, 'a', kBreve},       {0xC4, 0xE4, 'a', kDiaeresis},
    {0xC5, 0xE5, 'l', kAcute},       {0xC6, 0xE6, 'c', kAcute},       {0xC7, 0xE7, 'c', kCedilla},
    {0xC8, 0xE8, 'c', kCaron},       {0xC9, 0xE9, 'e', kAcute},       {0xCA, 0xEA, 'e', kOgonek},
    {0xCB, 0xEB, 'e', kDiaeresis},   {0xCC, 0xEC, 'e', kCaron},       {0xCD, 0xED, 'i', kAcute},
    {0xCE, 0xEE, 'i', kCircumflex},  {0xCF, 0xEF, 'd', kCaron},       {0xD0, 0xF0, 'd', kStroke},
    {0xD1, 0xF1, 'n', kAcute},       {0xD2, 0xF2, 'n', kCaron},       {0xD3, 0xF3, 'o', kAcute},
    {0xD4, 0xF4, 'o', kCircumflex},  {0xD5, 0xF5, 'o', kDoubleAcute}, {0xD6, 0xF6, 'o', kDiaeresis},
    {0xD8, 0xF8, 'r', kCaron},       {0xD9, 0xF9, 'u', kRing},        {0xDA, 0xFA, 'u', kAcute},
    {0xDB, 0xFB, 'u', kDoubleAcute}, {0xDC, 0xFC, 'u', kDiaeresis},   {0xDD, 0xFD, 'y', kAcute},
    {0xDE, 0xFE, 't', kCedilla},
};

constexpr uint8_t kSharpS = 0xDF;  // ß: a letter without an upper case in the code page
constexpr uint8_t kMicro = 0xB5;   // µ: a letter of its own, sorted after z

struct TCaseTables {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
};

constexpr TCaseTables MakeCaseTables() {
  TCaseTables t;
  for (int i = 0; i < 256; ++i) {
    t.upper[i] = static_cast<uint8_t>(i);
    t.lower[i] = static_cast<uint8_t>(i);
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    t.upper[c] = static_cast<uint8_t>(c - 'a' + 'A');
    t.lower[c - 'a' + 'A'] = static_cast<uint8_t>(c);
  }
  for (const TLetterPair& p : kHighLetterPairs) {
    t.upper[p.lower] = p.upper;
    t.lower[p.upper] = p.lower;
  }
  return t;
}

constexpr TCaseTables kCase = MakeCaseTables();

// Collation key of one character. Levels: primary (base letter, digit or
// symbol; case and accent folded), secondary (accent kind), tertiary (case:
// 0 lower or caseless, 1 upper, so lower case sorts first).
struct TCollKey {
  uint32_t primary = 0;
  uint8_t secondary = 0;
  uint8_t tertiary = 0;
};

// Primary weight bands. Every byte that is neither a letter nor a digit
// (controls, blank, punctuation, symbols, the undefined positions) gets a
// primary of its own, ordered by byte value and below all digits; digits
// come next, then the letters a..z and µ. Characters outside the code page
// (wide texts only) sort after all of these, by code unit.
constexpr uint32_t kDigitBand = 300;
constexpr uint32_t kLetterBand = 400;
constexpr uint32_t kOutsideBand = 0x10000;

constexpr std::array<TCollKey, 256> MakeCollationKeys() {
  std::array<TCollKey, 256> keys{};
  std::array<bool, 256> assigned{};
  auto letter = [&](int byte, char base, uint8_t accent, uint8_t upper) {
    keys[byte] = {kLetterBand + static_cast<uint32_t>(base - 'a'), accent, upper};
    assigned[byte] = true;
  };
  for (int c = 'a'; c <= 'z'; ++c) {
    letter(c, static_cast<char>(c), kNoAccent, 0);
    letter(c - 'a' + 'A', static_cast<char>(c), kNoAccent, 1);
  }
  for (const TLetterPair& p : kHighLetterPairs) {
    letter(p.lower, p.base, p.accent, 0);
    letter(p.upper, p.base, p.accent, 1);
  }
  letter(kSharpS, 's', kSharp, 0);
  keys[kMicro] = {kLetterBand + 26, kNoAccent, 0};
  assigned[kMicro] = true;
  for (int d = '0'; d <= '9'; ++d) {
    keys[d] = {kDigitBand + static_cast<uint32_t>(d - '0'), 0, 0};
    assigned[d] = true;
  }
  uint32_t next = 1;
  for (int i = 0; i < 256; ++i) {
    if (!assigned[i]) keys[i] = {next++, 0, 0};
  }
  return keys;
}

constexpr std::array<TCollKey, 256> kCollKeys = MakeCollationKeys();
static_assert(kCollKeys[0xFF].primary < kDigitBand, "symbols must stay below the digits");

// Reverse of kHighToUnicode, sorted by code unit for a binary search.
struct TWideToByte {
  char16_t unit;
  uint8_t byte;
};

constexpr std::array<TWideToByte, 128> MakeWideToByte() {
  std::array<TWideToByte, 128> table{};
  for (int i = 0; i < 128; ++i) {
    table[i] = {kHighToUnicode[i], static_cast<uint8_t>(0x80 + i)};
  }
  std::sort(table.begin(), table.end(),
            [](const TWideToByte& a, const TWideToByte& b) { return a.unit < b.unit; });
  return table;
}

constexpr std::array<TWideToByte, 128> kWideToByte = MakeWideToByte();

// The code-page byte of a UTF-16 unit, or -1 when the code page lacks it.
int WideUnitToByte(char16_t unit) {
  if (unit < 0x80) return unit;
  auto it = std::lower_bound(kWideToByte.begin(), kWideToByte.end(), unit,
                             [](const TWideToByte& e, char16_t u) { return e.unit < u; });
  if (it != kWideToByte.end() && it->unit == unit) return it->byte;
  return -1;
}

inline uint8_t Byte(char c) {
  return static_cast<uint8_t>(c);
}

inline int Sign(int64_t d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// The whole collation in one pass: the first primary difference decides at
// once; otherwise the shorter text sorts first; otherwise the first
// secondary, then (unless ignoreCase) the first tertiary difference; the
// last tie-break compares the code values (case-folded under ignoreCase), so
// two texts are equal only when identical or, under ignoreCase, different
// only in letter case. Every level is a lexicographic order of per-character
// values, so the whole is a total order. With the keys above the tie-break
// never decides (every character has a key of its own); it stays as the
// guarantee should a key ever be shared.
//
// TChars supplies, per character: Key (collation key), Code (raw code value)
// and Folded (code value of its lower case).
template <typename TChars, typename TText>
int CollateTexts(const TText& a, const TText& b, bool ignoreCase) {
  const size_t n = std::min(a.size(), b.size());
  int secondary = 0;
  int tertiary = 0;
  int identity = 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const TCollKey ka = TChars::Key(a[i]);
    const TCollKey kb = TChars::Key(b[i]);
    if (ka.primary != kb.primary) return ka.primary < kb.primary ? -1 : 1;
    if (secondary == 0) secondary = Sign(int64_t{ka.secondary} - kb.secondary);
    if (tertiary == 0 && !ignoreCase) tertiary = Sign(int64_t{ka.tertiary} - kb.tertiary);
    if (identity == 0) {
      const uint32_t ca = ignoreCase ? TChars::Folded(a[i]) : TChars::Code(a[i]);
      const uint32_t cb = ignoreCase ? TChars::Folded(b[i]) : TChars::Code(b[i]);
      identity = Sign(int64_t{ca} - int64_t{cb});
    }
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (secondary != 0) return secondary;
  if (tertiary != 0) return tertiary;
  return identity;
}

struct TAnsiChars {
  static TCollKey Key(char c) { return kCollKeys[Byte(c)]; }
  static uint32_t Code(char c) { return Byte(c); }
  static uint32_t Folded(char c) { return kCase.lower[Byte(c)]; }
};

struct TWideChars {
  static TCollKey Key(char16_t u) {
    const int b = WideUnitToByte(u);
    if (b >= 0) return kCollKeys[b];
    return {kOutsideBand + u, 0, 0};
  }
  static uint32_t Code(char16_t u) { return u; }
  // Only characters of the code page have a case here; any other unit is
  // its own fold.
  static uint32_t Folded(char16_t u) {
    const int b = WideUnitToByte(u);
    if (b < 0) return u;
    const uint8_t lower = kCase.lower[b];
    return lower < 0x80 ? lower : kHighToUnicode[lower - 0x80];
  }
};

}  // namespace

char AnsiUpperChar(char c) {
  return static_cast<char>(kCase.upper[Byte(c)]);
}

char AnsiLowerChar(char c) {
  return static_cast<char>(kCase.lower[Byte(c)]);
}

std::string AnsiUpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiUpperChar(c);
  return result;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiLowerChar(c);
  return result;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (kCase.upper[Byte(a[i])] != kCase.upper[Byte(b[i])]) return false;
  }
  return true;
}

int AnsiCompare(std::string_view a, std::string_view b, bool ignoreCase) {
  return CollateTexts<TAnsiChars>(a, b, ignoreCase);
}

int WideCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  return CollateTexts<TWideChars>(a, b, ignoreCase);
}

char16_t AnsiCharToWide(char c) {
  const uint8_t b = Byte(c);
  return b < 0x80 ? static_cast<char16_t>(b) : kHighToUnicode[b - 0x80];
}

char WideCharToAnsi(char16_t unit) {
  const int b = WideUnitToByte(unit);
  return b < 0 ? '?' : static_cast<char>(b);
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string result(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) result[i] = AnsiCharToWide(text[i]);
  return result;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A surrogate pair is one character the code page lacks: one '?'.
    const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    if (pair) ++i;
    result.push_back(pair ? '?' : WideCharToAnsi(u));
  }
  return result;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const char16_t u = AnsiCharToWide(c);
    if (u < 0x80) {
      result.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (u >> 6)));
      result.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xE0 | (u >> 12)));
      result.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return result;
}

bool Utf8ToAnsi(std::string_view text, std::string& out, TUtf8Failure& failure) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = Byte(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Sequence length and the smallest scalar that needs it (shorter forms
    // of the same scalar are overlong and refused).
    const size_t length = lead >= 0xF8   ? 0
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    char32_t scalar = lead & (0x7F >> length);
    const char32_t minimum = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t next = Byte(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    valid =
        valid && scalar >= minimum && scalar <= 0x10FFFF && !(scalar >= 0xD800 && scalar <= 0xDFFF);
    if (!valid) {
      failure = TUtf8Failure{i, true, lead, 1};
      return false;
    }
    const int b = scalar <= 0xFFFF ? WideUnitToByte(static_cast<char16_t>(scalar)) : -1;
    if (b < 0) {
      failure = TUtf8Failure{i, false, scalar, length};
      return false;
    }
    out.push_back(static_cast<char>(b));
    i += length;
  }
  return true;
}

}  // namespace KivPlatform
