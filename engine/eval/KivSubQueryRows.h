// A derived table (FROM (SELECT ...) alias) as the table operator reads it:
// the sub-query's result rows in a temporary table of their own. Running a
// statement needs the query component of the dataset layer, which
// registers the factory when its services start.
#pragma once

#include <memory>
#include <string>

#include "eval/KivRowSet.h"

class TKivSQLParams;

struct TKivSubQuerySource {
  std::string SessionName;  // empty: the default session
  std::string DatabaseName;
  bool InMemory = false;
  std::string Text;                       // the SELECT statement
  const TKivSQLParams* Params = nullptr;  // not owned; the outer statement's values
};

// Opens the sub-query and answers an open row set over a copy of its rows
// (fields as the sub-query presents them, in its order). Thread-safe.
using TKivNewSubQueryRowSet = std::unique_ptr<TKivRowSet> (*)(const TKivSubQuerySource& source);
void KivRegisterSubQueryRowSet(TKivNewSubQueryRowSet factory);
// Through the registered factory; without one it fails with 30938.
std::unique_ptr<TKivRowSet> KivNewSubQueryRowSet(const TKivSubQuerySource& source);
