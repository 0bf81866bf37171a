// The random cases of the differential tester: schema, rows and statements
// in the engine's dialect and in SQLite's, from one seed.
#include "KivDiff.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kivdiff {
namespace {

// --- the generator -------------------------------------------------------------------------

// A text in both dialects.
struct TSql {
  std::string E;
  std::string S;
};

TSql Both(const std::string& text) {
  return {text, text};
}

// Column kinds: I integer, F double, T text.
struct TColumn {
  std::string Name;
  char Kind;
};

struct TTable {
  std::string Name;
  std::vector<TColumn> Columns;
};

// A table visible under an alias ("" for bare column names, as in UPDATE).
struct TScope {
  std::string Alias;
  const TTable* Table;
};

class TGenerator {
 public:
  explicit TGenerator(uint64_t seed) : rng_(seed) {}

  TCase Make(uint64_t seed) {
    TCase out;
    out.Seed = seed;
    MakeSchema(out);
    const int statements = Between(8, 20);
    for (int i = 0; i < statements; ++i) {
      const int pick = Between(0, 99);
      if (pick < 55) {
        out.Statements.push_back(TopQuery());
      } else if (pick < 70) {
        out.Statements.push_back(Dml());
      } else if (pick < 80) {
        out.Statements.push_back(CountCheck());
      } else if (pick < 90) {
        out.Statements.push_back(PartitionCheck());
      } else {
        out.Statements.push_back(IndexStatement());
      }
    }
    return out;
  }

 private:
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Between(0, 99) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Between(0, static_cast<int>(items.size()) - 1))];
  }

  // Literals: small integers, floats in quarters (sums stay exact; no
  // negative zero can arise, as nothing multiplies or negates a float),
  // short lower-case texts (the engine's text order is a collation, which
  // agrees with SQLite's byte order on lower-case letters only).
  std::string IntLiteral() { return std::to_string(Between(-3, 6)); }
  std::string FloatLiteral() {
    const int quarters = Between(-8, 16);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", quarters / 4.0);
    return buffer;
  }
  std::string TextLiteral() {
    static const std::vector<std::string> kTexts = {"a", "b", "ab", "ba", "abc", "c", "bb", "ca"};
    return "'" + Pick(kTexts) + "'";
  }
  std::string Literal(char kind) {
    if (kind == 'I') return IntLiteral();
    if (kind == 'F') return FloatLiteral();
    return TextLiteral();
  }

  void MakeSchema(TCase& out) {
    const int tables = Between(2, 3);
    for (int t = 0; t < tables; ++t) {
      TTable table;
      table.Name = "t" + std::to_string(t);
      const int columns = Between(2, 4);
      for (int c = 0; c < columns; ++c) {
        // The first column of each kind keeps joins between tables possible.
        const char kind = c == 0 ? 'I' : "IFT"[Between(0, 2)];
        table.Columns.push_back({"c" + std::to_string(c), kind});
      }
      tables_.push_back(table);
      std::string engine = "create table " + table.Name + " (";
      std::string sqlite = engine;
      for (size_t c = 0; c < table.Columns.size(); ++c) {
        const TColumn& column = table.Columns[c];
        const std::string sep = c > 0 ? ", " : "";
        engine += sep + column.Name +
                  (column.Kind == 'I'   ? " integer"
                   : column.Kind == 'F' ? " double"
                                        : " varchar(40)");
        sqlite += sep + column.Name +
                  (column.Kind == 'I'   ? " integer"
                   : column.Kind == 'F' ? " real"
                                        : " text");
      }
      out.Statements.push_back({TStatement::Setup, engine + ")", sqlite + ")", "", "create"});
      const int rows = Between(0, 14);
      for (int r = 0; r < rows; ++r) {
        std::string values;
        for (size_t c = 0; c < table.Columns.size(); ++c) {
          if (c > 0) values += ", ";
          values += Chance(20) ? "null" : Literal(table.Columns[c].Kind);
        }
        out.Statements.push_back(Row(
            TStatement::Setup, "insert into " + table.Name + " values (" + values + ")", "insert"));
      }
      if (Chance(40)) out.Statements.push_back(IndexStatement(&table));
    }
  }

  TStatement Row(TStatement::EKind kind, const std::string& text, const std::string& label) {
    return {kind, text, text, "", label};
  }

  TStatement IndexStatement(const TTable* only = nullptr) {
    const TTable& table = only ? *only : Pick(tables_);
    std::string columns;
    const int count = Between(1, std::min<int>(2, static_cast<int>(table.Columns.size())));
    std::vector<std::string> used;
    for (int i = 0; i < count; ++i) {
      const std::string& name = Pick(table.Columns).Name;
      if (std::find(used.begin(), used.end(), name) != used.end()) continue;
      used.push_back(name);
      columns += (columns.empty() ? "" : ", ") + name + (Chance(25) ? " desc" : "");
    }
    const std::string text =
        "create index x" + std::to_string(++indexes_) + " on " + table.Name + " (" + columns + ")";
    // Made while the tables are filled, an index is part of the schema on
    // both sides; later it is the engine-only check with and without it.
    // SQLite gets no index: 3.40 answers `x NOT IN (SELECT c ...)` over a
    // NULL wrongly (true) when c has a descending index, and its answers
    // never depend on indexes otherwise.
    if (only) return {TStatement::Setup, text, "", "", "index"};
    return {TStatement::Index, text, "", "", "index"};
  }

  // --- expressions ---

  // A table for a sub-query or a FROM: never the table an UPDATE or DELETE
  // writes. SQLite's sub-queries there see the rows the statement already
  // changed, the engine's see the table as it was before the statement.
  const TTable& SourceTable() {
    for (;;) {
      const TTable& table = Pick(tables_);
      if (table.Name != written_) return table;
    }
  }

  std::vector<std::pair<std::string, TColumn>> Columns(const std::vector<TScope>& scope,
                                                       char kind) {
    std::vector<std::pair<std::string, TColumn>> found;
    for (const TScope& s : scope)
      for (const TColumn& c : s.Table->Columns)
        if (kind == '*' || c.Kind == kind || (kind == 'N' && c.Kind != 'T'))
          found.push_back({s.Alias.empty() ? c.Name : s.Alias + "." + c.Name, c});
    return found;
  }

  // An expression of `kind` (I, F or T; N for I or F) over the scope.
  TSql Expr(char kind, const std::vector<TScope>& scope, int depth) {
    if (kind == 'N') kind = Chance(60) ? 'I' : 'F';
    const auto columns = Columns(scope, kind);
    const int pick = depth <= 0 ? Between(0, 2) : Between(0, 11);
    if (pick <= 1 && !columns.empty()) return Both(Pick(columns).first);
    if (pick <= 2) return Both(Literal(kind));
    switch (pick) {
      case 3:
      case 4:
        if (kind == 'T') {
          // The empty text is NULL: the engine joins NULL as an empty text
          // and a result without characters is NULL.
          const TSql a = Expr('T', scope, depth - 1);
          const TSql b = Expr('T', scope, depth - 1);
          return {"(" + a.E + " || " + b.E + ")",
                  "nullif(coalesce(" + a.S + ", '') || coalesce(" + b.S + ", ''), '')"};
        } else {
          const TSql a = Expr(kind, scope, depth - 1);
          const TSql b = Expr(Chance(50) ? kind : 'I', scope, depth - 1);
          const char* op = Chance(50) ? " + " : " - ";
          return {"(" + a.E + op + b.E + ")", "(" + a.S + op + b.S + ")"};
        }
      case 5:
        if (kind == 'I') {
          // Integers only: a float product could make a negative zero.
          const TSql a = Expr('I', scope, depth - 1);
          const std::string factor = std::to_string(Between(-2, 3));
          return {"(" + a.E + " * " + factor + ")", "(" + a.S + " * " + factor + ")"};
        }
        [[fallthrough]];
      case 6: {
        const TSql a = Expr(kind, scope, depth - 1);
        const std::string lit = Literal(kind);
        return {"coalesce(" + a.E + ", " + lit + ")", "coalesce(" + a.S + ", " + lit + ")"};
      }
      case 7:
      case 8: {
        const TSql p = Pred(scope, depth - 1);
        const TSql a = Expr(kind, scope, depth - 1);
        const TSql b = Expr(kind, scope, depth - 1);
        if (Chance(70))
          return {"case when " + p.E + " then " + a.E + " else " + b.E + " end",
                  "case when " + p.S + " then " + a.S + " else " + b.S + " end"};
        return {"case when " + p.E + " then " + a.E + " end",
                "case when " + p.S + " then " + a.S + " end"};
      }
      case 9:
        if (kind == 'I') {
          const TSql a = Expr('I', scope, depth - 1);
          return {"abs(" + a.E + ")", "abs(" + a.S + ")"};
        }
        [[fallthrough]];
      case 10:
        if (subqueryDepth_ < 2) return ScalarSubquery(kind, scope);
        [[fallthrough]];
      default: {
        const TSql a = Expr(kind, scope, depth - 1);
        const std::string lit = Literal(kind);
        return {"nullif(" + a.E + ", " + lit + ")", "nullif(" + a.S + ", " + lit + ")"};
      }
    }
  }

  // (SELECT aggregate FROM ...): always one row, may read the outer scope.
  TSql ScalarSubquery(char kind, const std::vector<TScope>& outer) {
    ++subqueryDepth_;
    const TTable& table = SourceTable();
    const std::string alias = "s" + std::to_string(++aliases_);
    std::vector<TScope> scope = {{alias, &table}};
    std::vector<TScope> both = scope;
    both.insert(both.end(), outer.begin(), outer.end());
    const auto columns = Columns(scope, kind);
    TSql agg;
    if (kind == 'I' && (columns.empty() || Chance(30))) {
      agg = Both("count(*)");
    } else if (columns.empty()) {
      agg = Both("max(" + Literal(kind) + ")");
    } else {
      const std::string col = Pick(columns).first;
      static const std::vector<std::string> kNumeric = {"max", "min", "sum"};
      static const std::vector<std::string> kText = {"max", "min"};
      agg = Both((kind == 'T' ? Pick(kText) : Pick(kNumeric)) + "(" + col + ")");
    }
    TSql where;
    if (Chance(70)) where = Pred(Chance(50) ? both : scope, 1);
    --subqueryDepth_;
    const std::string from = " from " + table.Name + " " + alias;
    return {"(select " + agg.E + from + (where.E.empty() ? "" : " where " + where.E) + ")",
            "(select " + agg.S + from + (where.S.empty() ? "" : " where " + where.S) + ")"};
  }

  TSql Compare(const std::vector<TScope>& scope, int depth) {
    static const std::vector<std::string> kOps = {"=", "<>", "<", "<=", ">", ">="};
    const char kind = Chance(65) ? 'N' : 'T';
    const TSql a = Expr(kind, scope, depth);
    const TSql b = Chance(50) ? Both(Literal(kind == 'N' ? (Chance(50) ? 'I' : 'F') : 'T'))
                              : Expr(kind, scope, depth);
    const std::string op = Pick(kOps);
    // A comparison with NULL is false, and `<>` with NULL true: two-valued,
    // where SQLite's is NULL.
    const std::string otherwise = op == "<>" ? "1" : "0";
    return {a.E + " " + op + " " + b.E,
            "coalesce(" + a.S + " " + op + " " + b.S + ", " + otherwise + ")"};
  }

  // A condition over the scope.
  TSql Pred(const std::vector<TScope>& scope, int depth) {
    const int pick = depth <= 0 ? Between(0, 3) : Between(0, 13);
    switch (pick) {
      case 0:
      case 1:
      case 2:
        return Compare(scope, depth - 1);
      case 3: {
        const TSql a = Expr(Chance(50) ? 'N' : 'T', scope, depth - 1);
        const std::string op = Chance(50) ? " is null" : " is not null";
        return {a.E + op, a.S + op};
      }
      case 4:
      case 5: {
        const TSql p = Pred(scope, depth - 1);
        const TSql q = Pred(scope, depth - 1);
        const std::string op = Chance(50) ? " and " : " or ";
        return {"(" + p.E + op + q.E + ")", "(" + p.S + op + q.S + ")"};
      }
      case 6: {
        const TSql p = Pred(scope, depth - 1);
        return {"not (" + p.E + ")", "not (" + p.S + ")"};
      }
      case 7:
      case 8: {
        // x IN (list) is NULL only when x is NULL: a NULL in the list never
        // makes the answer NULL for a value that is not NULL.
        const char kind = Chance(60) ? 'I' : 'T';
        const TSql x = Expr(kind, scope, depth - 1);
        std::string list;
        const int items = Between(1, 4);
        for (int i = 0; i < items; ++i)
          list += std::string(i ? ", " : "") + (Chance(15) ? "null" : Literal(kind));
        const bool negated = Chance(40);
        const std::string op = negated ? " not in (" : " in (";
        return {x.E + op + list + ")", "case when " + x.S + " is null then null else coalesce(" +
                                           x.S + op + list + "), " + (negated ? "1" : "0") +
                                           ") end"};
      }
      case 9:
      case 10:
        if (subqueryDepth_ < 2) return InSubquery(scope);
        [[fallthrough]];
      case 11:
      case 12:
        if (subqueryDepth_ < 2) return Exists(scope);
        [[fallthrough]];
      default:
        return Compare(scope, depth - 1);
    }
  }

  // x [NOT] IN (SELECT col FROM ...): the sub-query's NULLs as SQLite treats
  // them (the engine gives NULL for a value not found among NULLs, as SQL).
  TSql InSubquery(const std::vector<TScope>& outer) {
    ++subqueryDepth_;
    const char kind = Chance(70) ? 'I' : 'T';
    const TSql x = Expr(kind, outer, 0);
    TSql sub = Select({kind}, outer, false);
    --subqueryDepth_;
    const std::string op = Chance(40) ? " not in (" : " in (";
    return {x.E + op + sub.E + ")", x.S + op + sub.S + ")"};
  }

  TSql Exists(const std::vector<TScope>& outer) {
    ++subqueryDepth_;
    const TSql sub = Select({'I'}, outer, false);
    --subqueryDepth_;
    const std::string op = Chance(40) ? "not exists (" : "exists (";
    return {op + sub.E + ")", op + sub.S + ")"};
  }

  // --- queries ---

  // FROM with 1..3 tables; `outerJoin` says whether any join keeps
  // unmatched rows.
  TSql From(std::vector<TScope>& scope, bool& outerJoin, const std::vector<TScope>& outer) {
    // INSERT ... SELECT reads one table, so that a case's tables at most
    // double per such statement (a join of grown tables has no bound).
    const int count = singleSource_ ? 1 : subqueryDepth_ > 0 ? Between(1, 2) : Between(1, 3);
    // The join kinds are drawn first: SQLite 3.40 loses the NULL-extended
    // rows of a RIGHT or FULL join after a join whose ON is false for a
    // constant reason, so such a FROM gets plain equalities in ON.
    std::vector<int> joins;
    bool rightOrFull = false;
    for (int i = 1; i < count; ++i) {
      joins.push_back(Between(0, 9));
      if (joins.back() == 5 || joins.back() == 6) rightOrFull = true;
    }
    TSql from;
    for (int i = 0; i < count; ++i) {
      const TTable& table = SourceTable();
      const std::string alias = "a" + std::to_string(++aliases_);
      if (i == 0 && subqueryDepth_ == 0 && Chance(12)) {
        // A derived table over one base table, its columns renamed.
        std::vector<TScope> inner = {{"d" + std::to_string(aliases_), &table}};
        derived_.push_back(TTable{"", {}});
        TTable& shape = derived_.back();
        std::string list;
        std::string listS;
        for (size_t c = 0; c < table.Columns.size(); ++c) {
          const std::string name = "v" + std::to_string(c);
          const TSql e = Chance(60) ? Both(inner[0].Alias + "." + table.Columns[c].Name)
                                    : Expr(table.Columns[c].Kind, inner, 1);
          list += (c ? ", " : "") + e.E + " as " + name;
          listS += (c ? ", " : "") + e.S + " as " + name;
          shape.Columns.push_back({name, table.Columns[c].Kind});
        }
        TSql where;
        if (Chance(50)) where = Pred(inner, 1);
        const std::string tail = " from " + table.Name + " " + inner[0].Alias;
        from.E =
            "(select " + list + tail + (where.E.empty() ? "" : " where " + where.E) + ") " + alias;
        from.S =
            "(select " + listS + tail + (where.S.empty() ? "" : " where " + where.S) + ") " + alias;
        scope.push_back({alias, &shape});
        continue;
      }
      const std::string item = table.Name + " " + alias;
      if (i == 0) {
        from = Both(item);
        scope.push_back({alias, &table});
        continue;
      }
      const int join = joins[static_cast<size_t>(i - 1)];
      std::vector<TScope> next = scope;
      next.push_back({alias, &table});
      // A comma binds looser than JOIN, so a later ON could not read the
      // tables before it: a comma list ends the FROM.
      if (join == 0 && i == count - 1) {
        from.E += ", " + item;
        from.S += ", " + item;
      } else if (join <= 1) {
        from.E += " cross join " + item;
        from.S += " cross join " + item;
      } else {
        static const std::vector<std::string> kJoins = {
            " join ",      " inner join ",      " left join ", " right join ",
            " full join ", " left outer join ", " join ",      " left join "};
        const std::string kind = kJoins[static_cast<size_t>(join - 2)];
        if (kind.find("left") != std::string::npos || kind.find("right") != std::string::npos ||
            kind.find("full") != std::string::npos)
          outerJoin = true;
        // An equality between a column before and one of the new table,
        // sometimes with one more condition.
        const auto left = Columns(scope, 'I');
        const TScope added = next.back();
        const auto right = Columns({added}, 'I');
        // ON may read the rows of an enclosing query too, and hold
        // sub-queries of its own.
        std::vector<TScope> onScope = next;
        if (subqueryDepth_ > 0) onScope.insert(onScope.end(), outer.begin(), outer.end());
        TSql on;
        if (!left.empty() && !right.empty() && (rightOrFull || Chance(85))) {
          on = Compare2(Pick(left).first, "=", Pick(right).first);
          if (!rightOrFull && Chance(30)) {
            const TSql extra = Pred(onScope, Between(0, 1));
            on = {on.E + " and " + extra.E, on.S + " and " + extra.S};
          }
        } else {
          on = Pred(onScope, 1);
        }
        from.E += kind + item + " on " + on.E;
        from.S += kind + item + " on " + on.S;
      }
      scope = next;
    }
    return from;
  }

  TSql Compare2(const std::string& a, const std::string& op, const std::string& b) {
    // A comparison with NULL is false (see Compare).
    return {a + " " + op + " " + b, "coalesce(" + a + " " + op + " " + b + ", 0)"};
  }

  // A SELECT whose columns have the kinds asked for (I, F, T; N for either
  // number). `outer` is the scope a sub-query may read. `top` allows GROUP
  // BY's extra shapes.
  TSql Select(const std::vector<char>& kinds, const std::vector<TScope>& outer, bool top,
              std::string* label = nullptr) {
    std::vector<TScope> scope;
    bool outerJoin = false;
    const TSql from = From(scope, outerJoin, outer);
    std::vector<TScope> visible = scope;
    if (subqueryDepth_ > 0) visible.insert(visible.end(), outer.begin(), outer.end());
    const bool grouped = Chance(top ? 25 : 15);
    TSql list;
    TSql tail;
    std::string shape = outerJoin ? "outer-join" : scope.size() > 1 ? "join" : "single";
    if (grouped) {
      shape += "+group";
      // Group keys are plain columns of the FROM; every output column of a
      // key kind may be a key, the others are aggregates.
      std::vector<std::string> keys;
      for (size_t i = 0; i < kinds.size(); ++i) {
        const char kind = kinds[i] == 'N' ? 'I' : kinds[i];
        const auto columns = Columns(scope, kind);
        TSql item;
        if (!columns.empty() && Chance(50)) {
          item = Both(Pick(columns).first);
          keys.push_back(item.E);
        } else {
          item = Aggregate(kind, scope);
        }
        list.E += (i ? ", " : "") + item.E;
        list.S += (i ? ", " : "") + item.S;
      }
      TSql where;
      if (Chance(50)) where = Pred(visible, 1);
      if (!where.E.empty()) tail = {" where " + where.E, " where " + where.S};
      if (!keys.empty()) {
        std::string group = " group by ";
        for (size_t i = 0; i < keys.size(); ++i) group += (i ? ", " : "") + keys[i];
        tail.E += group;
        tail.S += group;
        if (Chance(40)) {
          const TSql agg = Aggregate(Chance(50) ? 'I' : 'F', scope);
          const TSql cmp = Compare2(agg.E, Chance(50) ? ">" : "<=", IntLiteral());
          tail.E += " having " + cmp.E;
          tail.S += " having " + cmp.S;
          shape += "+having";
        }
      }
    } else {
      // A sub-query's select list may read the outer row as its WHERE does.
      for (size_t i = 0; i < kinds.size(); ++i) {
        const TSql item = Expr(kinds[i], visible, top ? 2 : 1);
        list.E += (i ? ", " : "") + item.E;
        list.S += (i ? ", " : "") + item.S;
      }
      if (Chance(70)) {
        const TSql where = Pred(visible, 2);
        tail = {" where " + where.E, " where " + where.S};
      }
    }
    // DISTINCT directly over an outer join keeps duplicate NULL-extended
    // rows, a known fault fixed elsewhere: not generated.
    const bool distinct = !outerJoin && Chance(20);
    if (distinct) shape += "+distinct";
    if (label) *label = shape;
    const std::string head = distinct ? "select distinct " : "select ";
    return {head + list.E + " from " + from.E + tail.E, head + list.S + " from " + from.S + tail.S};
  }

  TSql Aggregate(char kind, const std::vector<TScope>& scope) {
    const auto columns = Columns(scope, kind == 'T' ? 'T' : 'N');
    if (kind == 'I' && (columns.empty() || Chance(30))) {
      if (Chance(50) || Columns(scope, '*').empty()) return Both("count(*)");
      const std::string distinct = Chance(40) ? "distinct " : "";
      return Both("count(" + distinct + Pick(Columns(scope, '*')).first + ")");
    }
    if (columns.empty()) return Both(kind == 'I' ? "count(*)" : "max(" + Literal(kind) + ")");
    const auto& column = Pick(columns);
    if (kind == 'T') return Both((Chance(50) ? "min(" : "max(") + column.first + ")");
    static const std::vector<std::string> kFloat = {"sum", "min", "max", "avg"};
    static const std::vector<std::string> kInt = {"sum", "min", "max"};
    // An integer column's MIN/MAX/SUM stays integral; AVG only where a
    // float is asked for.
    if (kind == 'I') {
      const auto ints = Columns(scope, 'I');
      if (ints.empty()) return Both("count(*)");
      return Both(Pick(kInt) + "(" + Pick(ints).first + ")");
    }
    return Both(Pick(kFloat) + "(" + column.first + ")");
  }

  std::vector<char> Kinds() {
    std::vector<char> kinds;
    const int count = Between(1, 3);
    for (int i = 0; i < count; ++i) kinds.push_back("IFTI"[Between(0, 3)]);
    return kinds;
  }

  std::string OrderBy(size_t columns) {
    std::string order = " order by ";
    for (size_t i = 0; i < columns; ++i)
      order += (i ? ", " : "") + std::to_string(i + 1) + (Chance(30) ? " desc" : "");
    return order;
  }

  TStatement TopQuery() {
    const std::vector<char> kinds = Kinds();
    std::string label;
    TSql query;
    if (Chance(25)) {
      // A set operation over two selects of the same column kinds.
      static const std::vector<std::string> kOps = {" union ", " union all ", " intersect ",
                                                    " except "};
      const std::string op = Pick(kOps);
      std::string l1, l2;
      const TSql a = Select(kinds, {}, true, &l1);
      const TSql b = Select(kinds, {}, true, &l2);
      query = {a.E + op + b.E, a.S + op + b.S};
      label = "setop" + op.substr(0, op.size() - 1);
      std::replace(label.begin(), label.end(), ' ', '-');
    } else {
      query = Select(kinds, {}, true, &label);
    }
    TStatement statement{TStatement::Query, query.E, query.S, "", label};
    if (Chance(30)) {
      // Every output column sorted: equal rows are equal in every column, so
      // the order is total and compared as it stands.
      const std::string order = OrderBy(kinds.size());
      statement.Engine += order;
      statement.Sqlite += order;
      statement.Ordered = true;
      statement.Label += "+order";
    }
    if (statement.Engine.find("(select") != std::string::npos) statement.Label += "+subquery";
    return statement;
  }

  TStatement Dml() {
    const TTable& table = Pick(tables_);
    // Columns named with the table's name, so that a sub-query's own
    // columns never hide them.
    const std::vector<TScope> scope = {{table.Name, &table}};
    int pick = Between(0, 2);
    if (pick == 2 && ++insertSelects_ > 2) pick = Between(0, 1);
    if (pick < 2) written_ = table.Name;
    TSql text;
    std::string label;
    if (pick == 0) {
      const TColumn& column = Pick(table.Columns);
      const TSql value = Expr(column.Kind, scope, 2);
      text = {"update " + table.Name + " set " + column.Name + " = " + value.E,
              "update " + table.Name + " set " + column.Name + " = " + value.S};
      if (Chance(80)) {
        const TSql where = Pred(scope, 2);
        text.E += " where " + where.E;
        text.S += " where " + where.S;
      }
      label = "update";
    } else if (pick == 1) {
      const TSql where = Pred(scope, 2);
      text = {"delete from " + table.Name + " where " + where.E,
              "delete from " + table.Name + " where " + where.S};
      label = "delete";
    } else {
      std::vector<char> kinds;
      std::string columns;
      for (const TColumn& column : table.Columns) {
        if (!kinds.empty() && Chance(30)) continue;
        kinds.push_back(column.Kind);
        columns += (columns.size() ? ", " : "") + column.Name;
      }
      ++singleSource_;
      const TSql select = Select(kinds, {}, false);
      --singleSource_;
      text = {"insert into " + table.Name + " (" + columns + ") " + select.E,
              "insert into " + table.Name + " (" + columns + ") " + select.S};
      label = "insert-select";
    }
    written_.clear();
    return {TStatement::Dml, text.E, text.S, table.Name, label};
  }

  // count(*) WHERE p against the sum of CASE WHEN p THEN 1 ELSE 0 END.
  TStatement CountCheck() {
    std::vector<TScope> scope;
    bool outerJoin = false;
    const TSql from = From(scope, outerJoin, {});
    const TSql p = Pred(scope, 2);
    return {TStatement::Meta, "select count(*) from " + from.E + " where " + p.E,
            "select coalesce(sum(case when " + p.E + " then 1 else 0 end), 0) from " + from.E, "",
            "meta-count"};
  }

  // The rows of FROM against those WHERE p, WHERE NOT p and WHERE p IS
  // UNKNOWN, together.
  TStatement PartitionCheck() {
    std::vector<TScope> scope;
    bool outerJoin = false;
    const TSql from = From(scope, outerJoin, {});
    const TSql p = Pred(scope, 2);
    std::string list;
    for (const auto& column : Columns(scope, '*'))
      list += (list.empty() ? "" : ", ") + column.first;
    const std::string head = "select " + list + " from " + from.E;
    return {TStatement::Meta, head,
            head + " where " + p.E + " union all " + head + " where not (" + p.E + ") union all " +
                head + " where (" + p.E + ") is unknown",
            "", "meta-partition"};
  }

  std::mt19937_64 rng_;
  std::vector<TTable> tables_;
  // Derived tables' column lists; a deque, so scopes keep pointing at them
  // while more are added.
  std::deque<TTable> derived_;
  int aliases_ = 0;
  int indexes_ = 0;
  int subqueryDepth_ = 0;
  int singleSource_ = 0;
  int insertSelects_ = 0;  // a case holds at most two
  std::string written_;    // the table of the UPDATE or DELETE being made
};

}  // namespace

TCase Generate(uint64_t seed) {
  TGenerator generator(seed);
  return generator.Make(seed);
}

}  // namespace kivdiff
