#include "platform/KivText.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using KivPlatform::AnsiCharToWide;
using KivPlatform::AnsiCompare;
using KivPlatform::AnsiLowerCase;
using KivPlatform::AnsiLowerChar;
using KivPlatform::AnsiSameText;
using KivPlatform::AnsiToUtf8;
using KivPlatform::AnsiToWide;
using KivPlatform::AnsiUpperCase;
using KivPlatform::AnsiUpperChar;
using KivPlatform::TUtf8Failure;
using KivPlatform::Utf8ToAnsi;
using KivPlatform::WideCompare;
using KivPlatform::WideToAnsi;

// Test texts are written as UTF-16 literals and narrowed to the code page;
// the narrowing itself is checked byte by byte in CodePageTable.
std::string A(std::u16string_view text) {
  return WideToAnsi(text);
}

TEST(KivText, CodePageTableAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1250");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1250 converter installed";
  const int kUndefined[] = {0x81, 0x83, 0x88, 0x90, 0x98};
  for (int b = 0; b < 256; ++b) {
    if (std::find(std::begin(kUndefined), std::end(kUndefined), b) != std::end(kUndefined)) {
      continue;
    }
    char in[1] = {static_cast<char>(b)};
    unsigned char out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << b;
    const char16_t expected = static_cast<char16_t>(out[0] | (out[1] << 8));
    EXPECT_EQ(AnsiCharToWide(static_cast<char>(b)), expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(KivText, CodePageTable) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  } const kCases[] = {
      {0x41, u'A'},
      {0x80, 0x20AC},
      {0x8A, 0x0160},
      {0x8F, 0x0179},
      {0x9A, 0x0161},
      {0xA0, 0x00A0},
      {0xB5, 0x00B5},
      {0xC1, 0x00C1},
      {0xD5, 0x0150},
      {0xDB, 0x0170},
      {0xDF, 0x00DF},
      {0xF5, 0x0151},
      {0xFB, 0x0171},
      {0xFF, 0x02D9},
      {0x81, 0x0081},  // undefined positions stand for their C1
                       // control
      {0x98, 0x0098},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AnsiCharToWide(static_cast<char>(c.byte)), c.unit) << int{c.byte};
    EXPECT_EQ(WideToAnsi(std::u16string(1, c.unit)), std::string(1, static_cast<char>(c.byte)));
  }

  // Every byte survives the round trip, and no two bytes share a character.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = AnsiToWide(all);
  EXPECT_EQ(WideToAnsi(wide), all);
  std::sort(wide.begin(), wide.end());
  EXPECT_EQ(std::adjacent_find(wide.begin(), wide.end()), wide.end());

  // Characters the code page lacks become '?', a surrogate pair one '?'.
  EXPECT_EQ(WideToAnsi(u"a\u00E3b\u4E2Dc"), "a?b?c");
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t{0xD800})), "?");  // lone surrogate
}

// Every byte of the code page goes to UTF-8 and comes back; the UTF-8 form
// agrees with the UTF-16 table (checked against the Unicode scalar).
TEST(KivText, Utf8RoundTripOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = AnsiToUtf8(all);
  std::string back;
  TUtf8Failure failure;
  ASSERT_TRUE(Utf8ToAnsi(utf8, back, failure)) << failure.Offset;
  EXPECT_EQ(back, all);

  EXPECT_EQ(AnsiToUtf8(A(u"árvíztűrő €˙")),
            "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91 \xE2\x82\xAC\xCB\x99");
}

TEST(KivText, Utf8ToAnsiRefusals) {
  struct Case {
    const char* text;
    size_t offset;
    bool invalid;
    char32_t codePoint;
    const char* convertedBefore;
  } const kCases[] = {
      // Characters Windows-1250 lacks: the character itself is named.
      {"ab\xE4\xB8\xAD", 2, false, 0x4E2D, "ab"},      // CJK
      {"\xC3\xA1\xC3\xA3", 2, false, 0x00E3, "\xE1"},  // a with tilde after a-acute
      {"x\xF0\x9F\x98\x80", 1, false, 0x1F600, "x"},   // outside the BMP
      {"\xC2\x80", 0, false, 0x0080, ""},              // C1 control without a byte
      // Bytes that are not well-formed UTF-8: the byte is named.
      {"a\xFF"
       "b",
       1, true, 0xFF, "a"},
      {"a\x80", 1, true, 0x80, "a"},            // stray continuation byte
      {"a\xC3", 1, true, 0xC3, "a"},            // truncated at the end
      {"a\xC3x", 1, true, 0xC3, "a"},           // truncated by ASCII
      {"\xC0\xBB", 0, true, 0xC0, ""},          // overlong ';'
      {"\xE0\x80\xBB", 0, true, 0xE0, ""},      // overlong, three bytes
      {"\xED\xA0\x80", 0, true, 0xED, ""},      // surrogate
      {"\xF4\x90\x80\x80", 0, true, 0xF4, ""},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80", 0, true, 0xF8, ""},  // five-byte lead
  };
  for (const Case& c : kCases) {
    std::string out;
    TUtf8Failure failure;
    EXPECT_FALSE(Utf8ToAnsi(c.text, out, failure)) << c.text;
    EXPECT_EQ(failure.Offset, c.offset) << c.text;
    EXPECT_EQ(failure.InvalidUtf8, c.invalid) << c.text;
    EXPECT_EQ(failure.CodePoint, c.codePoint) << c.text;
    EXPECT_EQ(out, c.convertedBefore) << c.text;
  }
  // U+0081, one of the undefined positions, is held by its own byte.
  std::string out;
  TUtf8Failure failure;
  EXPECT_TRUE(Utf8ToAnsi("\xC2\x81", out, failure));
  EXPECT_EQ(out, "\x81");
}

TEST(KivText, CaseMapping) {
  struct Case {
    std::u16string_view lower;
    std::u16string_view upper;
  } const kCases[] = {
      {u"a", u"A"}, {u"á", u"Á"},
      {u"ő", u"Ő"}, {u"ű", u"Ű"},
      {u"ö", u"Ö"}, {u"š", u"Š"},
      {u"ź", u"Ź"}, {u"ž", u"Ž"},
      {u"ł", u"Ł"}, {u"ą", u"Ą"},
      {u"ľ", u"Ľ"}, {u"ţ", u"Ţ"},
      {u"ý", u"Ý"}, {u"árvíztűrő tükörfúrógép", u"ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AnsiUpperCase(A(c.lower)), A(c.upper));
    EXPECT_EQ(AnsiLowerCase(A(c.upper)), A(c.lower));
  }
  // Caseless characters stay: ß and µ have no other case in the code page.
  for (std::u16string_view s : {u"ß", u"µ", u"1", u"×", u"÷", u"˙", u"-", u"€"}) {
    const std::string text = A(s);
    EXPECT_EQ(AnsiUpperCase(text), text);
    EXPECT_EQ(AnsiLowerCase(text), text);
  }
  // Over all bytes the two mappings are inverse on the letters they move.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (AnsiUpperChar(c) != c) {
      EXPECT_EQ(AnsiLowerChar(AnsiUpperChar(c)), c) << b;
    }
    if (AnsiLowerChar(c) != c) {
      EXPECT_EQ(AnsiUpperChar(AnsiLowerChar(c)), c) << b;
    }
  }
}

TEST(KivText, SameText) {
  struct Case {
    std::u16string_view a;
    std::u16string_view b;
    bool same;
  } const kCases[] = {
      {u"gcd", u"GCD", true},   {u"Psz", u"pSZ", true}, {u"ÁRVÍZ", u"árvíz", true},
      {u"", u"", true},         {u"a", u"á", false},    {u"ab", u"abc", false},
      {u"SOR", u"SOR ", false}, {u"ő", u"ö", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AnsiSameText(A(c.a), A(c.b)), c.same) << A(c.a) << " / " << A(c.b);
  }
}

TEST(KivText, CollationPairs) {
  struct Case {
    std::u16string_view a;
    std::u16string_view b;
    int caseSensitive;
    int ignoreCase;
  } const kCases[] = {
      {u"X", u"x", +1, 0},  // lower case sorts first
      {u"x", u"X", -1, 0},
      {u"X", u"X ", -1, -1},  // a proper prefix sorts first
      {u"", u"a", -1, -1},
      {u"", u"", 0, 0},
      {u"abc", u"abc", 0, 0},
      {u"a-b", u"ab", -1, -1},  // punctuation is significant, below letters
      {u"a b", u"ab", -1, -1},
      {u"a,", u"a.", -1, -1},  // distinct punctuation never ties
      {u"a b", u"a\u00A0b", -1, -1},
      {u"1", u"a", -1, -1},  // digits before letters
      {u"10", u"9", -1, -1},
      {u"a", u"á", -1, -1},
      {u"á", u"b", -1, -1},
      {u"áb", u"ac", -1, -1},  // the base letter decides before the accent
      {u"á", u"A", +1, +1},    // the accent decides before the case
      {u"Á", u"á", +1, 0},
      {u"Áb", u"áB", +1, 0},  // first case difference decides
      {u"ÁRVÍZTŰRŐ", u"árvíztűrő", +1, 0},
      {u"o", u"ó", -1, -1},
      {u"ö", u"ő", -1, -1},
      {u"ő", u"p", -1, -1},
      {u"ü", u"ű", -1, -1},
      {u"ű", u"v", -1, -1},
      {u"ß", u"s", +1, +1},
      {u"ß", u"ss", -1, -1},
      {u"ß", u"t", -1, -1},
      {u"z", u"µ", -1, -1},
  };
  for (const Case& c : kCases) {
    const std::string a = A(c.a);
    const std::string b = A(c.b);
    EXPECT_EQ(AnsiCompare(a, b, false), c.caseSensitive) << a << " / " << b;
    EXPECT_EQ(AnsiCompare(b, a, false), -c.caseSensitive) << b << " / " << a;
    EXPECT_EQ(AnsiCompare(a, b, true), c.ignoreCase) << a << " / " << b << " ignoring case";
    EXPECT_EQ(WideCompare(c.a, c.b, false), c.caseSensitive) << a << " / " << b << " wide";
    EXPECT_EQ(WideCompare(c.a, c.b, true), c.ignoreCase) << a << " / " << b << " wide";
  }
}

TEST(KivText, AccentedLettersSortNextToTheirBase) {
  const std::u16string_view kOrdered[] = {
      u"-", u"0", u"9", u"a", u"A", u"á", u"Á", u"b", u"e", u"é", u"f", u"o", u"O",
      u"ó", u"ô", u"ö", u"Ö", u"ő", u"Ő", u"p", u"u", u"ú", u"ü", u"ű", u"v", u"z",
  };
  std::vector<std::string> texts;
  for (std::u16string_view s : kOrdered) texts.push_back(A(s));
  std::vector<std::string> shuffled = texts;
  std::mt19937 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::sort(shuffled.begin(), shuffled.end(), [](const std::string& x, const std::string& y) {
    return AnsiCompare(x, y, false) < 0;
  });
  EXPECT_EQ(shuffled, texts);
}

TEST(KivText, WideCompareOutsideTheCodePage) {
  // Characters the code page lacks sort after all of it, by code unit, and
  // have no case.
  EXPECT_EQ(WideCompare(u"\u00E3", u"\u017E", false), +1);  // ã after ž
  EXPECT_EQ(WideCompare(u"\u4E2D", u"\u00E3", false), +1);
  EXPECT_EQ(WideCompare(u"a\u4E2D", u"ab", false), +1);
  EXPECT_EQ(WideCompare(u"\u03A9", u"\u03C9", true), -1);  // Ω, ω stay distinct
}

// Random texts over an alphabet rich in near-collisions: case pairs, accents
// of one base, blanks, punctuation, digits and undefined bytes.
std::string RandomText(std::mt19937& rng, bool fullRange) {
  static const std::string kAlphabet =
      A(u"aAáÁäbB -.0ooóÓöőŐßsS") + std::string{'\x81', '\xA0', '\xAD', '\x00'};
  std::uniform_int_distribution<int> length(0, 4);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(kAlphabet.size()) - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::string text;
  for (int n = length(rng); n > 0; --n) {
    text.push_back(fullRange ? static_cast<char>(anyByte(rng)) : kAlphabet[pick(rng)]);
  }
  return text;
}

TEST(KivText, CollationIsATotalOrder) {
  std::mt19937 rng(20240611);
  for (bool ignoreCase : {false, true}) {
    for (bool fullRange : {false, true}) {
      std::vector<std::string> texts;
      for (int i = 0; i < 300; ++i) texts.push_back(RandomText(rng, fullRange));
      for (const std::string& a : texts) {
        for (const std::string& b : texts) {
          const int ab = AnsiCompare(a, b, ignoreCase);
          ASSERT_EQ(ab, -AnsiCompare(b, a, ignoreCase));
          const bool equalText = ignoreCase ? AnsiLowerCase(a) == AnsiLowerCase(b) : a == b;
          ASSERT_EQ(ab == 0, equalText) << '"' << a << "\" / \"" << b << '"';
          // The wide form orders the same texts the same way.
          ASSERT_EQ(WideCompare(AnsiToWide(a), AnsiToWide(b), ignoreCase), ab);
        }
      }
      // Transitivity: after sorting, every earlier text is <= every later one.
      std::sort(texts.begin(), texts.end(), [&](const std::string& x, const std::string& y) {
        return AnsiCompare(x, y, ignoreCase) < 0;
      });
      for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
          ASSERT_LE(AnsiCompare(texts[i], texts[j], ignoreCase), 0) << i << ", " << j;
        }
      }
      // And on sampled triples directly.
      std::uniform_int_distribution<size_t> pick(0, texts.size() - 1);
      for (int n = 0; n < 20000; ++n) {
        const std::string& x = texts[pick(rng)];
        const std::string& y = texts[pick(rng)];
        const std::string& z = texts[pick(rng)];
        if (AnsiCompare(x, y, ignoreCase) <= 0 && AnsiCompare(y, z, ignoreCase) <= 0) {
          ASSERT_LE(AnsiCompare(x, z, ignoreCase), 0);
        }
      }
    }
  }
}

}  // namespace
