// Parsing time against statement length: chains of 10 000, 100 000 and
// 1 000 000 terms joined by AND, OR, "*" and "+", terms nested in
// parentheses, and a text nested in parentheses up to the nesting limit;
// then whole SELECT statements with the AND and OR chains as their WHERE.
// Each text is lexed and parsed as the WHERE condition or select-list value
// of a statement (TKivExpression::ParseCondition / ParseValue), then the
// tree is freed. Prints the time per term (per level for the nested text);
// a parser that is linear in the statement's length keeps it flat as the
// chains grow. Exits with status 1 when the time per term of the largest
// chain is more than 4 times that of the smallest (quadratic work would
// make it 100 times).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Conversion.h"
#include "dataset/KivMain.h"
#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TChainKind {
  const char* Name;
  bool Condition;  // parsed as a search condition, else as a value
  std::function<std::string(int)> Term;
  const char* Glue;
};

std::string Build(const TChainKind& kind, int terms) {
  std::string text;
  text.reserve(static_cast<size_t>(terms) * 16);
  for (int i = 0; i < terms; ++i) {
    if (i > 0) text += kind.Glue;
    text += kind.Term(i);
  }
  return text;
}

// Seconds to lex and parse `text` once and free the tree, the best of
// `runs` (the first run of a large text pays for fresh memory pages; a
// shared machine adds noise that only the best run filters out).
double ParseSeconds(const std::string& text, bool condition, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = TClock::now();
    {
      TKivLexer lexer(text, nullptr);
      lexer.NextStatement();
      TKivExpression expression;
      if (condition) {
        KivParseCondition(expression, lexer);
      } else {
        KivParseValue(expression, lexer);
      }
    }
    best = std::min(best, std::chrono::duration<double>(TClock::now() - start).count());
  }
  return best;
}

// Seconds to run `select sor from gcd where <condition>` through a query
// component and read its rows, the best of `runs`: parsing, handing the
// condition to the table operator and on to the table's filter, evaluating
// it on every row of a small GCD, freeing it all.
double StatementSeconds(TKivQuery& query, const std::string& condition, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = TClock::now();
    query.Close();
    query.SQL().SetText("select sor from gcd where " + condition);
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
    }
    query.Close();
    best = std::min(best, std::chrono::duration<double>(TClock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  // Freed memory stays with the process and large blocks come from the
  // heap, so the best of three runs measures the engine's work rather than
  // the kernel mapping fresh pages (on a virtual machine a page fault can
  // cost more than lexing the tokens on that page).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  const std::vector<TChainKind> kinds = {
      {"AND", true, [](int i) { return "kod<>" + std::to_string(i); }, " and "},
      {"OR", true, [](int i) { return "kod=" + std::to_string(i); }, " or "},
      {"*", false, [](int) { return std::string("1"); }, "*"},
      {"+", false, [](int i) { return std::to_string(i); }, "+"},
      {"(((...)))", true, [](int i) { return "((((kod=" + std::to_string(i) + "))))"; }, " or "},
  };
  bool linear = true;
  std::printf("%-10s %10s %12s %12s\n", "chain", "terms", "total ms", "ns/term");
  for (const TChainKind& kind : kinds) {
    double first = 0;
    for (int terms : {10000, 100000, 1000000}) {
      const std::string text = Build(kind, terms);
      const double seconds = ParseSeconds(text, kind.Condition, 3);
      const double perTerm = seconds * 1e9 / terms;
      std::printf("%-10s %10d %12.1f %12.1f\n", kind.Name, terms, seconds * 1e3, perTerm);
      if (first == 0) first = perTerm;
      if (terms == 1000000 && perTerm > 4 * first) linear = false;
    }
  }
  // A text in parentheses, as deep as the parser allows: every level used
  // to double the time.
  std::printf("\n%-10s %10s %12s %12s\n", "text", "levels", "total ms", "ns/level");
  for (int levels : {10, 50, 190}) {
    const std::string text = std::string(static_cast<size_t>(levels), '(') + "'x'" +
                             std::string(static_cast<size_t>(levels), ')');
    const double seconds = ParseSeconds(text, false, 5);
    std::printf("%-10s %10d %12.3f %12.1f\n", "(('x'))", levels, seconds * 1e3,
                seconds * 1e9 / levels);
  }

  // Whole statements: the condition is also split over the operator tree
  // and evaluated, which used to cost O(n) per moved term.
  TKivTable gcd;
  DeclareGCD(gcd);
  gcd.Open();
  gcd.Close();
  TKivQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetInMemory(true);
  for (int kod = 0; kod < 5; ++kod) {
    query.SQL().SetText("insert into gcd (sor, kod, ap) values ('s', " + std::to_string(kod) +
                        ", -1)");
    query.ExecuteStatement();
  }
  std::printf("\n%-10s %10s %12s %12s\n", "statement", "terms", "total ms", "ns/term");
  for (const TChainKind& kind : {kinds[0], kinds[1]}) {
    double first = 0;
    for (int terms : {10000, 100000, 1000000}) {
      const double seconds = StatementSeconds(query, Build(kind, terms), 3);
      const double perTerm = seconds * 1e9 / terms;
      std::printf("%-10s %10d %12.1f %12.1f\n", kind.Name, terms, seconds * 1e3, perTerm);
      if (first == 0) first = perTerm;
      if (terms == 1000000 && perTerm > 4 * first) linear = false;
    }
  }
  if (!linear) std::printf("\ntime per term grows with the chain: not linear\n");
  return linear ? 0 : 1;
}
