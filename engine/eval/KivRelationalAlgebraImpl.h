// Internals shared by the files of the relational operators: the result
// table component and generated names. Not for use outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/KivTable.h"
#include "storage/KivBase.h"

// Prefixes of the names the operators generate, followed by a random
// number between 0 and 2147483646.
inline constexpr std::string_view kKivTempIndexPrefix = "TEMPORARY_TABLE_INDEX_";
inline constexpr std::string_view kKivExprColumnPrefix = "Expr";

// prefix + a random number between 0 and 2147483646.
std::string KivRandomName(std::string_view prefix);

// ---------------------------------------------------------------------------
// TKivAOResultTable: the table component that holds an operator's
// materialised rows: a temporary table of "TEMP", named by the temporary
// database, which drops it (and every file it made) when the component's
// cursor closes. Owned by its operator. Created from engine definitions
// directly, so every advanced type is kept as the columns give it (the
// dataset's own definitions would narrow some).
// ---------------------------------------------------------------------------
class TKivAOResultTable : public TKivTable {
 public:
  explicit TKivAOResultTable(std::string_view sessionName);
  ~TKivAOResultTable() override;

  // Creates the table from the definitions and opens the component on it.
  // REQUIRES: closed, called once.
  void CreateAndOpen(TKivFieldDefs& fields, TKivIndexDefs& indexes);
};
