// What .tables and .schema show: the tables of the in-memory database and
// a readable definition of one.
#pragma once

#include <string>
#include <vector>

#include "dataset/KivMain.h"

// Names of the tables of "MEMORY", sorted without regard to case.
std::vector<std::string> MemoryTableNames();

// The table's definition in the engine's code page: CREATE TABLE with each
// field's name, type (the engine's type names, size in parentheses), DEFAULT
// and NOT NULL, the primary index as a PRIMARY KEY constraint, then one CREATE
// [UNIQUE] INDEX per other index with DESC and NOCASE columns marked. Names
// that are not plain words, or are reserved, are double-quoted.
// REQUIRES: the table component names an existing table (fills its
// FieldDefs and IndexDefs).
std::string TableDefinition(TKivTable& table);
