// Sub-queries in expressions: the plans that run them (eval's
// TKivSubQueryPlan) and the outer references of correlated ones.
//
// A statement prepares the sub-query nodes of its expressions each time it
// builds its operator tree, after the tree's sources exist and before the
// conditions are handed to them (KivPrepareSubQueries). A node without a
// plan gets one: the sub-query's text is parsed once into a query command,
// and a first tree build of that command (the discovery) finds the fields
// it reads from the enclosing statements. Each such outer reference becomes
// an operand of the node, a field of the enclosing statement's tree, so it
// is bound, resolved and evaluated like every other field there. Inside the
// sub-query the reference is replaced, at every build of its tree, by a
// constant holding the value of the current outer row (KivBindOuterScope),
// so the sub-query's own conditions see a constant and may even use an
// index for it.
//
// Name resolution: a field qualified with a name of one of the sub-query's
// own FROM items (its alias, or the table name when it has no alias) is
// the sub-query's own; so is an unqualified name one of its sources has.
// Any other field that an enclosing statement reads (innermost first) is an
// outer reference; a field found nowhere is left for the sub-query's own
// statement to report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/KivLexer.h"
#include "value/KivVariant.h"

class TKivAO;
class TKivExprNode;
class TKivExprOperator;
class TKivSQLCommand;
class TKivSQLSelect;
class TKivSubQueryPlan;
class TKivExpression;
struct TKivTableReference;

// How deep queries may nest in one statement: a sub-query (scalar, IN,
// EXISTS) or derived table directly in the statement lies at depth 1, one
// inside that at depth 2, and so on; a query expression in brackets counts
// as a level too. Each level runs as a query of its own, nested in the runs
// of the levels around it, so the depth costs stack (some kilobytes per
// level) and parsing (each level's text is parsed on its own). Hand-written
// and generated SQL alike stay far below 64; beyond it a statement fails at
// once, before any of it runs, with kKivErrQueryNestedTooDeeply.
inline constexpr int32_t kKivMaxQueryNesting = 64;
inline constexpr int32_t kKivErrQueryNestedTooDeeply = 31104;

// Fails with kKivErrQueryNestedTooDeeply (KivMsg::kQueryNestedTooDeeply),
// naming the token where the level beyond the limit begins.
[[noreturn]] void KivRaiseQueryNestedTooDeeply(const TToken& at);

// Follows the tokens of a sub-query's text while the enclosing statement's
// parser collects them (the text is parsed on its own later, when the
// statement runs) and fails as soon as a query inside it lies deeper than
// kKivMaxQueryNesting. The statement's own parser sees every token of every
// level, so a statement nested too deeply is refused by its first parse.
class TKivQueryNesting {
 public:
  // `depth`: the depth of the sub-query whose tokens follow.
  explicit TKivQueryNesting(int32_t depth);
  // The next token of the text, from the one after the sub-query's "(".
  void Feed(const TToken& token);

 private:
  std::vector<uint8_t> opens_;  // per "(" still open: 1 when a query began inside it
  int32_t depth_;
  bool afterOpen_ = false;  // the last token fed was "("
};

// The outer references of one sub-query, shared by the SELECTs of its query
// expression. Owned by the sub-query's plan.
struct TKivSubQueryScope {
  struct TReference {
    std::string TableName;  // as written; empty when unqualified
    std::string FieldName;
    uint8_t Type = 0;  // advanced type of the enclosing statement's column
  };

  // The enclosing statement's operator tree while it is being prepared and
  // run (not owned; refreshed at every preparation), and the scope of that
  // statement when it is a sub-query itself.
  TKivExprOperator* Outer = nullptr;
  const TKivSubQueryScope* Parent = nullptr;
  // In operand order of the sub-query node.
  std::vector<TReference> References;
  // The values of the current run, one per reference.
  std::vector<TKivVariant> Values;
  // Only the discovery may add references.
  bool Discovering = false;

  // The plans of the sub-queries nested in this sub-query's SELECTs, kept
  // for the life of this scope: every run builds the sub-query's tree anew,
  // and a build parses WHERE and HAVING again, so their sub-query nodes are
  // new ones each time. Such a node takes the plan that the node of the same
  // SELECT and position had (its nodes link the plan, see
  // KivPrepareSubQueries), instead of parsing and discovering its text
  // again; without that every level of nesting re-discovered every level
  // below it, at every run.
  struct TKeptPlan {
    const TKivSQLSelect* Select = nullptr;  // not owned
    // The join whose ON holds the node (not owned); none for WHERE, HAVING
    // and the select list, whose nodes are counted together.
    const TKivTableReference* Join = nullptr;
    size_t Position = 0;  // among the sub-query nodes of the SELECT (or of that ON)
    std::unique_ptr<TKivSubQueryPlan> Plan;
  };
  std::vector<TKeptPlan> KeptPlans;

  // Index of the reference (names ignoring case), or -1.
  int32_t Find(std::string_view tableName, std::string_view fieldName) const;
  // Whether an enclosing statement, innermost first, reads that field; its
  // column type.
  bool ResolvesOutside(std::string_view tableName, std::string_view fieldName, uint8_t& type) const;
};

// Gives every sub-query node below `root` its plan (parsing and discovering
// it) or, when it has one, links the plan to the new enclosing tree and
// forgets the kept result. `outer` is the tree the enclosing statement
// reads (none for statements that read a cursor: their sub-queries then
// cannot refer to them), `scope` the enclosing statement's own scope when it
// is a sub-query. Parameters of the sub-query take the command's values.
void KivPrepareSubQueries(TKivExprNode* root, TKivSQLCommand& command, TKivExprOperator* outer,
                          const TKivSubQueryScope* scope);

// For a SELECT whose operator tree `root` has its sources and nothing else
// yet: prepares the sub-queries of its WHERE, HAVING and select list, and,
// when the SELECT is itself a sub-query, replaces its outer references by
// constants holding the current outer values. A select-list item that
// names an outer field becomes an expression item holding that constant.
void KivBindOuterScope(TKivSQLSelect& select, TKivAO& root);

// The same for the ON condition `on` (a copy of the one of `reference`) of
// a join the SELECT's FROM is building: `join` is that join, not yet given
// its conditions, so the sub-queries in ON read the rows of both its sides
// (and those of the enclosing statements) and nothing joined after it.
void KivBindJoinCondition(TKivSQLSelect& select, const TKivTableReference& reference,
                          TKivExpression& on, TKivAO& join);
