// libFuzzer target: any bytes as an SQL text. The lexer must turn every input
// into tokens or an EKivException, statement by statement, and so must the
// expression parser on every statement; anything else (a crash, a sanitizer
// report, another exception type escaping, a hang) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"

namespace {

// A parameter list that names a few of the parameters the inputs may use,
// so both the found and the not-found paths run.
const TKivSQLParams& FuzzParams() {
  static TKivSQLParams params;
  static const bool filled = [] {
    TKivSQLParam& kod = params.Add();
    kod.SetName("kod");
    kod.SetAsInteger(3);
    TKivSQLParam& psz = params.Add();
    psz.SetName("psz");
    psz.SetAsString("P1");
    params.Add().SetName("n");  // NULL
    TKivSQLParam& question = params.Add();
    question.SetName("Kiv_MS_Param0");
    question.SetAsFloat(1.5);
    return true;
  }();
  (void)filled;
  return params;
}

// Walks every token of every statement, forwards and back, and touches what
// a parser reads.
size_t WalkTokens(TKivLexer& lexer) {
  size_t seen = 0;
  TToken token;
  for (bool ok = lexer.GetCurrentToken(token); ok; ok = lexer.GetNextToken(token)) {
    seen += token.Text.size() + token.Line + token.Column;
    if (token.ParamValue) seen += static_cast<size_t>(token.ParamValue->DataSize());
    if (IsReservedWord(token, kAnyReservedWord)) seen += static_cast<size_t>(token.ReservedWord);
  }
  while (lexer.TokenIndex() > 0) lexer.GetPriorToken(token);
  lexer.GetLastToken(token);
  return seen;
}

// Where a command would start an expression: the first token and the token
// after a comma, a '(' or a reserved word (WHERE, VALUES, AND, ...).
bool IsParseStart(const TKivLexer& lexer, int index) {
  if (index == 0) return true;
  const TTokenType before = lexer.TokenAt(index - 1).TokenType;
  return before == tktComma || before == tktLeftParenthesis || before == tktReservedWord;
}

// Parses the statement as the commands do, as a condition and as a value:
// from each place an expression may start, and again from wherever a
// successful parse stopped. The number of parses per statement is bounded so
// the work stays linear in the input; the parser's own cost is what the
// time limit measures.
void ParseExpressions(TKivLexer& lexer) {
  constexpr int kMaxParses = 32;
  for (int mode = 0; mode < 2; ++mode) {
    int parses = 0;
    int index = 0;
    while (index < lexer.TokenCount() && parses < kMaxParses) {
      if (!IsParseStart(lexer, index)) {
        ++index;
        continue;
      }
      lexer.SetTokenIndex(index);
      ++parses;
      TKivExpression expression;
      try {
        if (mode == 0)
          KivParseCondition(expression, lexer);
        else
          KivParseValue(expression, lexer);
        index = std::max(index + 1, lexer.TokenIndex());
      } catch (const EKivException&) {
        ++index;
      }
    }
  }
}

// Keeps the token reads of WalkTokens from being optimised away.
volatile size_t gSink = 0;

void LexText(std::string_view text, const TKivSQLParams* params) {
  try {
    TKivLexer lexer(text, params);
    // Empty statements end a run for the processor; the fuzzer goes on, so
    // every statement of the text is read.
    while (!lexer.EndOfText()) {
      lexer.NextStatement();
      gSink = gSink + WalkTokens(lexer);
      ParseExpressions(lexer);
    }
  } catch (const EKivException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LexText(text, nullptr);
  LexText(text, &FuzzParams());
  try {
    const std::string rewritten = RewriteQuestionMarks(text);
    LexText(rewritten, &FuzzParams());
  } catch (const EKivException&) {
  }
  return 0;
}
