#include "sql/KivLexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "support/KivTestSupport.h"

namespace {

// Every statement of a text, tokens as the lexer hands them out. Stops at
// the first statement without tokens, as the processor does.
std::vector<std::vector<TToken>> LexAll(std::string_view text,
                                        const TKivSQLParams* params = nullptr) {
  TKivLexer lexer(text, params);
  std::vector<std::vector<TToken>> statements;
  while (lexer.NextStatement()) {
    std::vector<TToken> tokens;
    TToken t;
    for (bool ok = lexer.GetCurrentToken(t); ok; ok = lexer.GetNextToken(t)) tokens.push_back(t);
    statements.push_back(std::move(tokens));
  }
  return statements;
}

struct Row {
  TTokenType type;
  const char* text;
  int16_t word;  // kNoReservedWord unless a reserved word
  uint32_t line;
  uint32_t column;
};

constexpr int16_t kNo = kNoReservedWord;

void ExpectTokens(const std::vector<TToken>& actual, const std::vector<Row>& expected,
                  const std::string& context) {
  ASSERT_EQ(actual.size(), expected.size()) << context;
  for (size_t i = 0; i < expected.size(); ++i) {
    const TToken& a = actual[i];
    const Row& e = expected[i];
    SCOPED_TRACE(context + ", token " + std::to_string(i) + " '" + e.text + "'");
    EXPECT_EQ(a.TokenType, e.type);
    EXPECT_EQ(a.Text, e.text);
    EXPECT_EQ(a.ReservedWord, e.word);
    EXPECT_EQ(a.Line, e.line);
    EXPECT_EQ(a.Column, e.column);
  }
}

// Types and texts only, for the many small shape cases.
std::string Shape(std::string_view text) {
  std::string out;
  for (const auto& statement : LexAll(text)) {
    for (const TToken& t : statement) {
      out += std::to_string(t.TokenType) + ":" + t.Text + " ";
    }
    out += "; ";
  }
  return out;
}

TEST(KivLexer, TokenTableOfDenseStatements) {
  // Four statements in one text: the tool's query, an insert over two text
  // lines with a comment, operators written without blanks, names and
  // numbers of every shape.
  const std::string text =
      "select * from GCD where kod=3 and AP=-2 and psz=\"X\";\n"
      "insert into GCD (SOR, HZ) -- comment ; not an end\n"
      "  values ('it''s', 1.5e-3);\n"
      "a<>b<=c>=d != e==f||g<<h>>i && j ~k !l;\n"
      "t.* [x]]y] `q``r` .5 x'abc' $1f 0x1F 12.5e+3 a&b";
  const auto statements = LexAll(text);
  ASSERT_EQ(statements.size(), 4u);

  ExpectTokens(statements[0],
               {{tktReservedWord, "select", rwSelect, 1, 1},
                {tktString, "*", kNo, 1, 8},
                {tktReservedWord, "from", rwFrom, 1, 10},
                {tktString, "GCD", kNo, 1, 15},
                {tktReservedWord, "where", rwWhere, 1, 19},
                {tktString, "kod", kNo, 1, 25},
                {tktString, "=", kNo, 1, 28},
                {tktInt, "3", kNo, 1, 29},
                {tktReservedWord, "and", rwAnd, 1, 31},
                {tktString, "AP", kNo, 1, 35},
                {tktString, "=", kNo, 1, 37},
                {tktString, "-", kNo, 1, 38},
                {tktInt, "2", kNo, 1, 39},
                {tktReservedWord, "and", rwAnd, 1, 41},
                {tktString, "psz", kNo, 1, 45},
                {tktString, "=", kNo, 1, 48},
                {tktQuotedString, "X", kNo, 1, 49}},
               "query");
  EXPECT_EQ(rwSelect, 184);
  EXPECT_EQ(rwFrom, 90);
  EXPECT_EQ(rwWhere, 230);
  EXPECT_EQ(rwAnd, 6);

  ExpectTokens(statements[1],
               {{tktReservedWord, "insert", 110, 2, 1},
                {tktReservedWord, "into", 115, 2, 8},
                {tktString, "GCD", kNo, 2, 13},
                {tktLeftParenthesis, "(", kNo, 2, 17},
                {tktString, "SOR", kNo, 2, 18},
                {tktComma, ",", kNo, 2, 21},
                {tktString, "HZ", kNo, 2, 23},
                {tktRightParenthesis, ")", kNo, 2, 25},
                {tktReservedWord, "values", 224, 3, 3},
                {tktLeftParenthesis, "(", kNo, 3, 10},
                {tktQuotedString, "it's", kNo, 3, 11},
                {tktComma, ",", kNo, 3, 18},
                {tktFloat, "1.5e-3", kNo, 3, 20},
                {tktRightParenthesis, ")", kNo, 3, 26}},
               "insert");

  ExpectTokens(
      statements[2],
      {{tktString, "a", kNo, 4, 1},   {tktString, "<>", kNo, 4, 2},  {tktString, "b", kNo, 4, 4},
       {tktString, "<=", kNo, 4, 5},  {tktString, "c", kNo, 4, 7},   {tktString, ">=", kNo, 4, 8},
       {tktString, "d", kNo, 4, 10},  {tktString, "!=", kNo, 4, 12}, {tktString, "e", kNo, 4, 15},
       {tktString, "==", kNo, 4, 16}, {tktString, "f", kNo, 4, 18},  {tktString, "||", kNo, 4, 19},
       {tktString, "g", kNo, 4, 21},  {tktString, "<<", kNo, 4, 22}, {tktString, "h", kNo, 4, 24},
       {tktString, ">>", kNo, 4, 25}, {tktString, "i", kNo, 4, 27},  {tktString, "&&", kNo, 4, 29},
       {tktString, "j", kNo, 4, 32},  {tktString, "~", kNo, 4, 34},  {tktString, "k", kNo, 4, 35},
       {tktString, "!", kNo, 4, 37},  {tktString, "l", kNo, 4, 38}},
      "operators");

  ExpectTokens(statements[3],
               {{tktString, "t", kNo, 5, 1},
                {tktDot, ".", kNo, 5, 2},
                {tktString, "*", kNo, 5, 3},
                {tktBracketedString, "x]y", kNo, 5, 5},
                {tktBackQuotedString, "q`r", kNo, 5, 12},
                {tktFloat, ".5", kNo, 5, 19},
                {tktString, "x'abc'", kNo, 5, 22},
                {tktInt, "31", kNo, 5, 29},
                {tktInt, "31", kNo, 5, 33},
                {tktFloat, "12.5e+3", kNo, 5, 38},
                {tktString, "a&b", kNo, 5, 46}},
               "names and numbers");
}

TEST(KivLexer, TokenShapes) {
  struct Case {
    const char* text;
    const char* shape;  // "type:text " per token, "; " per statement
  } const kCases[] = {
      // Numbers: the sign is always a token of its own.
      {"123.4567", "5:123.4567 ; "},
      {"-1", "1:- 4:1 ; "},
      {"1e5 2.5E-3 1+2", "5:1e5 5:2.5E-3 4:1 1:+ 4:2 ; "},
      {"$FF 0xFF 0xff $ff", "4:255 4:255 4:255 4:255 ; "},
      // A hexadecimal number stays an integer even with an E among its
      // digits, and after an E a sign still begins a new token.
      {"$1E 0x1e+5", "4:30 4:30 1:+ 4:5 ; "},
      {"$FFFFFFFFFFFFFFFF 0x00000000000000000010", "4:-1 4:16 ; "},
      {"12x1F", "4:31 ; "},
      {"$", "4:0 ; "},
      {"1.2.3 12abc", "5:1.2.3 4:12abc ; "},
      {"a.5", "1:a 5:.5 ; "},
      {"t..x", "1:t 11:. 11:. 1:x ; "},
      // Quotes.
      {"'it''s' \"a\"\"b\" '' [a]]b] `x``y`", "2:it's 2:a\"b 2: 3:a]b 12:x`y ; "},
      {"'a\nb' 'x;y'", "2:a\nb 2:x;y ; "},
      {"'abc'x", "2:abc 1:x ; "},
      // A binary literal: x or X, a quote, pairs of hexadecimal digits, a
      // quote. Any other shape stays part of a word.
      {"x'4142' X'' x'0aFf'y", "13:4142 13: 13:0aFf 1:y ; "},
      {"x'414' x'4g' ax'41' x'41", "1:x'414' 1:x'4g' 1:ax'41' 1:x'41 ; "},
      // What joins a word and what begins a new token.
      {"x'a b' a!b a$b a?b a%b n\xE1v", "1:x'a 1:b' 1:a!b 1:a$b 1:a?b 1:a%b 1:n\xE1v ; "},
      {"a+b a-b a*b a/b a=b a|b a<b a>b a,b a(b)",
       "1:a 1:+ 1:b 1:a 1:- 1:b 1:a 1:* 1:b 1:a 1:/ 1:b "
       "1:a 1:= 1:b 1:a 1:| 1:b 1:a 1:< 1:b 1:a 1:> "
       "1:b 1:a 10:, 1:b 1:a 8:( 1:b 9:) ; "},
      {"%b ^c &d ?x ? ,?", "1:% 1:b 1:^ 1:c 1:& 1:d 1:?x 1:? 10:, 1:? ; "},
      // A colon begins a parameter only before a name or a quote.
      {":p :\"a b\" :`c` :1x", "7:p 7:a b 7:c 7:1x ; "},
      {"a : b :() :[n] x:", "1:a 1:: 1:b 1:: 8:( 9:) 1:: 3:n 1:x 1:: ; "},
      {":select", "7:select ; "},
      // Comments do not close a token and may hold a ';'.
      {"a--comment\nb", "1:ab ; "},
      {"a/*x;*/b 1--2", "1:ab 4:1 ; "},
      {"select 1 /* never closed", "6:select 4:1 ; "},
      {"x; -- only a comment\n", "1:x ; "},
      // Empty statements end the run.
      {"delete from gcd;; delete from t2", "6:delete 6:from 1:gcd ; "},
      {"  /* nothing */ ; select 1", ""},
      {"", ""},
      {"a) (b", "1:a 9:) 8:( 1:b ; "},
  };
  for (const Case& c : kCases) EXPECT_EQ(Shape(c.text), c.shape) << c.text;
}

TEST(KivLexer, ReservedWordsByNumberWhateverTheCase) {
  for (int16_t i = 0; i < kReservedWordCount; ++i) {
    const std::string word(kReservedWords[i]);
    if (word == "END-EXEC") continue;  // a '-' always ends a word
    std::string lower = word;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto statements = LexAll(lower);
    ASSERT_EQ(statements.size(), 1u) << word;
    ASSERT_EQ(statements[0].size(), 1u) << word;
    const TToken& t = statements[0][0];
    EXPECT_EQ(t.TokenType, tktReservedWord) << word;
    EXPECT_EQ(t.ReservedWord, i) << word;
    EXPECT_EQ(t.Text, lower);
    EXPECT_TRUE(IsReservedWord(t, i));
    EXPECT_TRUE(IsReservedWord(t, kAnyReservedWord));
    EXPECT_FALSE(IsReservedWord(t, static_cast<int16_t>((i + 1) % kReservedWordCount)));
  }
  EXPECT_EQ(Shape("end-exec"), "6:end 1:- 6:exec ; ");
  EXPECT_EQ(rwEndExec, 74);
  // The numbers the commands test.
  EXPECT_EQ(rwAll, 3);
  EXPECT_EQ(rwDistinct, 68);
  EXPECT_EQ(rwMemory, 131);
  EXPECT_EQ(rwRename, 265);
  EXPECT_EQ(rwXor, 287);

  for (const char* text : {"null", "NULL", "Null"}) EXPECT_EQ(FindReservedWord(text), 146);
  EXPECT_EQ(FindReservedWord("selects"), kNoReservedWord);
  EXPECT_EQ(FindReservedWord("BLOBCOMPRESSIONALGORITHMX"), kNoReservedWord);
  EXPECT_EQ(FindReservedWord(""), kNoReservedWord);
  const auto names = LexAll("gcd GCD");
  EXPECT_EQ(names[0][0].TokenType, tktString);
  EXPECT_EQ(names[0][1].Text, "GCD");
  EXPECT_FALSE(IsReservedWord(names[0][0], kAnyReservedWord));
}

TEST(KivLexer, LinesAndColumnsAcrossStatementsAndLines) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint32_t, uint32_t>> firstTokenOfEachStatement;
  } const kCases[] = {
      // One text line: the n-th statement is on line n.
      {"a; b;c", {{1, 1}, {2, 2}, {3, 1}}},
      // One statement per text line: true lines, columns from the line start.
      {"a;\nb;\r\n  c", {{1, 1}, {2, 1}, {3, 3}}},
      // Blank lines and comments before a statement count.
      {"\n\na;\r\n\r\n-- note\r\n b", {{3, 1}, {6, 2}}},
      // A statement over several lines moves the next one down.
      {"select\n*\nfrom t;\nselect 1", {{1, 1}, {4, 1}}},
  };
  for (const Case& c : kCases) {
    const auto statements = LexAll(c.text);
    ASSERT_EQ(statements.size(), c.firstTokenOfEachStatement.size()) << c.text;
    for (size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(statements[i][0].Line, c.firstTokenOfEachStatement[i].first) << c.text << " #" << i;
      EXPECT_EQ(statements[i][0].Column, c.firstTokenOfEachStatement[i].second)
          << c.text << " #" << i;
    }
  }
  // Inside a statement a line feed in a quote or a comment counts too.
  const auto s = LexAll("a 'x\ny' b /*\n\n*/ c --\n d");
  ASSERT_EQ(s[0].size(), 5u);
  EXPECT_EQ(s[0][2].Line, 2u);
  EXPECT_EQ(s[0][2].Column, 4u);
  EXPECT_EQ(s[0][3].Line, 4u);
  EXPECT_EQ(s[0][3].Column, 4u);
  EXPECT_EQ(s[0][4].Line, 5u);
  EXPECT_EQ(s[0][4].Column, 2u);
}

TEST(KivLexer, ErrorsWithTheirPositions) {
  struct Case {
    const char* text;
    int32_t native;
    const char* message;
  } const kCases[] = {
      {"select (a", 30059, "Missing symbol ')' at line 1, column 8"},
      // The last '(' of the statement, not the unmatched one.
      {"((a) (b)", 30059, "Missing symbol ')' at line 1, column 6"},
      {"select (a)) from t", 30060, "Unexpected symbol ')' found at line 1, column 11"},
      {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
      {"select 1;\nselect \"ab\ncd", 30061, "Unterminated string at line 2, column 8"},
      {"x [a", 30061, "Unterminated string at line 1, column 3"},
      {"x `a``", 30061, "Unterminated string at line 1, column 3"},
      // Parentheses are checked before strings.
      {"(('abc", 30059, "Missing symbol ')' at line 1, column 2"},
      {"select 12g from t", 30062, "Invalid numeric symbol 'g' at line 1, column 10"},
      {"select\n  1x 0X1", 30062, "Invalid numeric symbol 'X' at line 2, column 7"},
      {"1'a'", 30062, "Invalid numeric symbol ''' at line 1, column 2"},
      {"$1.5", 30062, "Invalid numeric symbol '.' at line 1, column 3"},
      {"$1g", 30062, "Invalid numeric symbol 'g' at line 1, column 3"},
      {"0x10000000000000000", 30062, "Invalid numeric symbol '0' at line 1, column 19"},
  };
  for (const Case& c : kCases) {
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { LexAll(c.text); }, &message), c.native) << c.text;
    EXPECT_EQ(message, std::string(c.message) + " - Native error: " + std::to_string(c.native))
        << c.text;
  }
  // A zero byte inside a quoted text or name: text values end at their
  // first zero byte, so the value was once cut there without a word. In a
  // comment it is harmless.
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* message;
  } kZeroBytes[] = {
      {"select 'ab\0c'"s, "line 1, column 8"},
      {"select 1;\nx = \"\0\""s, "line 2, column 5"},
      {"select [a\0] from t"s, "line 1, column 8"},
      {"x `\0`"s, "line 1, column 3"},
  };
  for (const auto& c : kZeroBytes) {
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { LexAll(c.text); }, &message), 30984) << c.text;
    EXPECT_EQ(message, "Quoted text at " + std::string(c.message) +
                           " holds a zero byte, which a text value cannot hold - Native error: "
                           "30984")
        << c.text;
  }
  EXPECT_EQ(LexAll("select 'a' -- \0\n"s).size(), 1u);
  // An error in the second statement leaves the first one read.
  TKivLexer lexer("select 1; select (", nullptr);
  EXPECT_TRUE(lexer.NextStatement());
  EXPECT_EQ(KivNativeErrorOf([&] { lexer.NextStatement(); }), 30059);
}

TEST(KivLexer, WalkingTheTokensOfAStatement) {
  TKivLexer lexer("a b\n  c; d", nullptr);
  EXPECT_EQ(lexer.StatementIndex(), -1);
  EXPECT_EQ(lexer.StatementOrdinal(), 0);
  TToken t;
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.StatementIndex(), 0);
  EXPECT_EQ(lexer.StatementOrdinal(), 1);
  EXPECT_EQ(lexer.TokenCount(), 3);
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lexer.TokenIndex(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "b");
  const int saved = lexer.TokenIndex();
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "c");
  EXPECT_FALSE(lexer.EndOfStatement());

  // Running out keeps the last token's text and position for the message.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, "c");
  EXPECT_EQ(t.Line, 2u);
  EXPECT_EQ(t.Column, 3u);
  EXPECT_TRUE(lexer.EndOfStatement());
  EXPECT_EQ(lexer.CurrentToken(), nullptr);
  EXPECT_EQ(lexer.TokenIndex(), 3);
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.TokenIndex(), 3);
  t.Text = "kept";
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  ASSERT_TRUE(lexer.GetLastToken(t));
  EXPECT_EQ(t.Text, "c");

  // Backtracking.
  ASSERT_TRUE(lexer.SetTokenIndex(saved, t));
  EXPECT_EQ(t.Text, "b");
  ASSERT_NE(lexer.CurrentToken(), nullptr);
  EXPECT_EQ(lexer.CurrentToken()->Text, "b");
  ASSERT_TRUE(lexer.GetPriorToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(lexer.GetPriorToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_FALSE(lexer.SetTokenIndex(99, t));
  EXPECT_EQ(lexer.TokenIndex(), 3);

  // A command may rewrite its statement before it parses.
  TToken front;
  front.TokenType = tktReservedWord;
  front.ReservedWord = rwSelect;
  front.Text = "select";
  lexer.Tokens().insert(lexer.Tokens().begin(), front);
  EXPECT_EQ(lexer.TokenCount(), 4);
  ASSERT_TRUE(lexer.SetTokenIndex(0, t));
  EXPECT_TRUE(IsReservedWord(t, rwSelect));

  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.TokenIndex(), 0);
  EXPECT_EQ(lexer.TokenCount(), 1);
  EXPECT_EQ(lexer.TokenAt(0).Text, "d");
  EXPECT_FALSE(lexer.NextStatement());
  EXPECT_EQ(lexer.TokenCount(), 0);
  EXPECT_EQ(lexer.StatementOrdinal(), 3);
}

TEST(KivLexer, ParameterTokensCarryCopiesOfTheirValues) {
  TKivSQLParams params;
  TKivSQLParam& kod = params.Add();
  kod.SetName("Kod");
  kod.SetAsInteger(3);
  TKivSQLParam& psz = params.Add();
  psz.SetName("p sz");
  psz.SetAsString("X");
  params.Add().SetName("empty");  // NULL

  TKivLexer lexer("select * from gcd where kod=:KOD and psz=:\"P SZ\" or x=:`empty`", &params);
  ASSERT_TRUE(lexer.NextStatement());
  std::vector<TToken> found;
  for (const TToken& t : lexer.Tokens())
    if (t.TokenType == tktParameter) found.push_back(t);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Text, "KOD");
  EXPECT_TRUE(found[0].HasParamPrefix);
  EXPECT_EQ(found[0].Column, 29u);  // the colon's
  ASSERT_NE(found[0].ParamValue, nullptr);
  EXPECT_EQ(found[0].ParamValue->AsInteger(), 3);
  EXPECT_EQ(found[1].Text, "P SZ");
  ASSERT_NE(found[1].ParamValue, nullptr);
  EXPECT_EQ(found[1].ParamValue->AsString(), "X");
  ASSERT_NE(found[2].ParamValue, nullptr);
  EXPECT_TRUE(found[2].ParamValue->IsNull());

  // The token holds a copy taken when it was read.
  kod.SetAsInteger(4);
  EXPECT_EQ(found[0].ParamValue->AsInteger(), 3);

  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { LexAll("select :nope", &params); }, &message), 30358);
  EXPECT_EQ(message, "Value for parameter 'nope' not found - Native error: 30358");

  // Without a list a parameter is only a name.
  const auto bare = LexAll("select :nope");
  EXPECT_EQ(bare[0][1].TokenType, tktParameter);
  EXPECT_EQ(bare[0][1].ParamValue, nullptr);
}

TEST(KivSQLParams, NamesHashesAndLookups) {
  // Names compare by the code page's case mapping: á/Á, ő/Ő.
  EXPECT_EQ(KivParamNameHash("\xE1rv\xF5z"), KivParamNameHash("\xC1RV\xD5Z"));
  EXPECT_NE(KivParamNameHash("kod"), KivParamNameHash("kodx"));
  EXPECT_EQ(KivParamNameHash(""), 0u);

  TKivSQLParams params;
  EXPECT_EQ(params.FindParamByName("a"), nullptr);
  params.Add().SetName("first");
  TKivSQLParam& second = params.Add();
  second.SetName("\xC1RV\xD5Z");
  params.Add().SetName("\xE1rv\xF5z");  // same name again: the first one wins
  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.FindParamByName("\xE1Rv\xF5Z"), &second);
  EXPECT_EQ(params.FindParamIndexByNameHash(KivParamNameHash("\xE1rv\xF5z")), 1);
  EXPECT_EQ(params.FindParamIndexByNameHash(KivParamNameHash("nothing")), -1);
  EXPECT_EQ(params.FindParamByName("firs"), nullptr);

  // Assigning a parameter copies name, hash and value.
  second.SetAsString("v");
  TKivSQLParam copy;
  copy.AssignParam(second);
  EXPECT_EQ(copy.Name(), "\xC1RV\xD5Z");
  EXPECT_EQ(copy.NameHash(), second.NameHash());
  EXPECT_EQ(copy.AsString(), "v");
  EXPECT_FALSE(copy.Borrowed());

  TKivSQLParams other;
  other.AssignParams(params);
  ASSERT_EQ(other.Count(), 3);
  EXPECT_EQ(other.Items(1).AsString(), "v");
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(other.Items(1).Name(), "\xC1RV\xD5Z");
}

TEST(KivSQLParams, TypesChecksumChangesWithTheTypes) {
  const auto checksum = [](std::vector<uint8_t> types) {
    TKivSQLParams params;
    for (uint8_t t : types) params.Add().Clear(t);
    return params.ParamTypesChecksum();
  };
  EXPECT_EQ(checksum({}), 0u);
  EXPECT_EQ(checksum({bftSignedInt32, bftString}), checksum({bftSignedInt32, bftString}));
  EXPECT_NE(checksum({bftSignedInt32, bftString}), checksum({bftString, bftSignedInt32}));
  EXPECT_NE(checksum({bftSignedInt32}), checksum({bftSignedInt64}));
  EXPECT_NE(checksum({bftUnknown}), checksum({bftUnknown, bftUnknown}));
  EXPECT_NE(checksum({bftUnknown}), 0u);

  // Values do not count, only types.
  TKivSQLParams a;
  a.Add().SetAsInteger(1);
  TKivSQLParams b;
  b.Add().SetAsInteger(2);
  EXPECT_EQ(a.ParamTypesChecksum(), b.ParamTypesChecksum());
}

TEST(KivSQLParams, StreamRoundTripAndDamagedStreams) {
  TKivSQLParams params;
  TKivSQLParam& a = params.Add();
  a.SetName("kod");
  a.SetAsInteger(-7);
  TKivSQLParam& b = params.Add();
  b.SetName("psz");
  b.SetAsString("P1");
  params.Add().SetName("none");

  std::stringstream stream;
  params.SaveToStream(stream);
  const std::string bytes = stream.str();
  // count, then "kod" with its length in front.
  ASSERT_GE(bytes.size(), 11u);
  EXPECT_EQ(bytes.substr(0, 11), std::string("\x03\0\0\0\x03\0\0\0kod", 11));

  TKivSQLParams loaded;
  loaded.Add().SetName("replaced");
  std::istringstream in(bytes);
  loaded.LoadFromStream(in);
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Items(0).Name(), "kod");
  EXPECT_EQ(loaded.Items(0).NameHash(), KivParamNameHash("KOD"));
  EXPECT_EQ(loaded.Items(0).AsInteger(), -7);
  EXPECT_EQ(loaded.Items(1).AsString(), "P1");
  EXPECT_TRUE(loaded.Items(2).IsNull());
  EXPECT_EQ(loaded.Items(2).Name(), "none");

  // Every cut of the stream fails and leaves the list as it was.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream shortStream(bytes.substr(0, cut));
    const int32_t native = KivNativeErrorOf([&] { loaded.LoadFromStream(shortStream); });
    EXPECT_TRUE(native == 30901 || native == 30055) << cut << ": " << native;
    EXPECT_EQ(loaded.Count(), 3) << cut;
  }
  std::istringstream negative(std::string("\x01\0\0\0\xFF\xFF\xFF\xFF", 8));
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { loaded.LoadFromStream(negative); }, &message), 30902);
  EXPECT_EQ(message, "Invalid length -1 in parameter stream - Native error: 30902");
  // A huge length with nothing behind it costs no huge buffer.
  std::istringstream huge(
      std::string("\x01\0\0\0\xFF\xFF\xFF\x7F"
                  "ab",
                  10));
  EXPECT_EQ(KivNativeErrorOf([&] { loaded.LoadFromStream(huge); }), 30901);
}

TEST(KivLexer, RewriteQuestionMarks) {
  struct Case {
    const char* text;
    const char* expected;
  } const kCases[] = {
      {"select * from gcd where kod=? and psz=?",
       "select * from gcd where kod = :Kiv_MS_Param0 and psz = :Kiv_MS_Param1 ; "},
      {"insert into t values (?, 'it''s', \"a\"\"b\", [x]]y], `q``r`, :p, :`a``b`, $FF, 1.5);"
       "select ? from t",
       "insert into t values ( :Kiv_MS_Param0 , \"it's\" , \"a\"\"b\" , [x]]y] , `q``r` , :`p` , "
       ":`a``b` , 255 , 1.5 ) ; select :Kiv_MS_Param1 from t ; "},
      {"select x'4142', ? from t", "select x'4142' , :Kiv_MS_Param0 from t ; "},
      // No `?` token: the text comes back as it was.
      {"select '?' from t -- ?", "select '?' from t -- ?"},
      {"select a?b from t", "select a?b from t"},
  };
  for (const Case& c : kCases) EXPECT_EQ(RewriteQuestionMarks(c.text), c.expected) << c.text;

  // The rewritten text reads back as the same statement with parameters.
  const auto again = LexAll(RewriteQuestionMarks("select \"x\"\"\", ? from t where a = :`b``c`"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0][1].TokenType, tktQuotedString);
  EXPECT_EQ(again[0][1].Text, "x\"");
  EXPECT_EQ(again[0][3].TokenType, tktParameter);
  EXPECT_EQ(again[0][3].Text, "Kiv_MS_Param0");
  EXPECT_EQ(again[0][9].Text, "b`c");

  EXPECT_EQ(KivNativeErrorOf([] { RewriteQuestionMarks("select ? from 'x"); }), 30061);
}

}  // namespace
