// The expression grammar of the SQL front end: turns the lexer's tokens into
// the expression trees of the evaluator (eval/KivExpressions.h). Conditions
// and values of statements, dataset filter texts.
#pragma once

#include <memory>
#include <string_view>

#include "eval/KivExpressions.h"

class TKivLexer;
struct TToken;

// Whether the token is a literal the grammar turns into a constant where a
// value stands: an integer, a decimal number or a quoted string.
bool KivIsLiteralToken(const TToken& token);
// The constant a literal token stands for, with the errors a parse raises
// for it (30925 an integer beyond 64 bits, 30062 a malformed number).
// REQUIRES: KivIsLiteralToken(token).
void KivLiteralValue(const TToken& token, TKivVariant& value);

// The type a type name stands for in a column definition or a CAST: the
// type table's names and the aliases other SQL engines use (INT, BIGINT,
// TEXT, REAL, NUMERIC, ...), or aftUnknown. REQUIRES: upperName upper-cased.
TKivAdvancedFieldType KivSqlTypeByName(std::string_view upperName);

// A search condition or a value expression from the lexer's current token
// on, built with the settings of `settings` (case, prefix match, SQL NULL
// rules). The lexer is left on the first token after it. Parse errors carry
// the token's text, line and column; a failed parse leaves no tree.
std::unique_ptr<TKivExprNode> KivParseSearchCondition(TKivLexer& lexer,
                                                      const TKivExpression& settings);
std::unique_ptr<TKivExprNode> KivParseValueExpression(TKivLexer& lexer,
                                                      const TKivExpression& settings);

// A search condition from the lexer's current token on as the expression's
// tree, leaving the lexer on the first token after it; the root AND is
// flattened; bound and prepared when the expression has a cursor. End of
// statement: 30118.
void KivParseCondition(TKivExpression& expression, TKivLexer& lexer);
// A value expression (no predicates at the top); end of statement: 30136.
void KivParseValue(TKivExpression& expression, TKivLexer& lexer);
// A dataset filter text for the cursor (its own lexer): every token must
// belong to the condition (30064 for the first one that does not); an empty
// text fails with 30119. The result is bound to the cursor.
std::unique_ptr<TKivExpression> KivParseFilter(TKivCursor& cursor, std::string_view text,
                                               bool partialCompare, bool caseInsensitive);

// Registers the filter parser with the storage layer, which may not include
// this one (a cursor's filter text). Called by the dataset layer's session
// list at start-up and by this unit while statics are initialised.
// Idempotent and thread-safe.
void KivRegisterSqlServices();
