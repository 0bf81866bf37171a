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
#include <string>
#include <string_view>
#include <vector>

#include "value/KivVariant.h"

class TKivAO;
class TKivExprNode;
class TKivExprOperator;
class TKivSQLCommand;
class TKivSQLSelect;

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
// constants holding the current outer values.
void KivBindOuterScope(TKivSQLSelect& select, TKivAO& root);
