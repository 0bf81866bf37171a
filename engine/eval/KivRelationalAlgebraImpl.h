// Internals shared by the files of the relational operators: generated
// names. Not for use outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/KivBase.h"

// Prefixes of the names the operators generate, followed by a random
// number between 0 and 2147483646.
inline constexpr std::string_view kKivTempIndexPrefix = "TEMPORARY_TABLE_INDEX_";
inline constexpr std::string_view kKivExprColumnPrefix = "Expr";

// prefix + a random number between 0 and 2147483646.
std::string KivRandomName(std::string_view prefix);
