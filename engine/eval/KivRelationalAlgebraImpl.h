// Internals shared by the files of the relational operators: generated
// names and the hashing of join keys. Not for use outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/KivBase.h"
#include "value/KivVariant.h"

// Prefixes of the names the operators generate, followed by a random
// number between 0 and 2147483646.
inline constexpr std::string_view kKivTempIndexPrefix = "TEMPORARY_TABLE_INDEX_";
inline constexpr std::string_view kKivExprColumnPrefix = "Expr";

// prefix + a random number between 0 and 2147483646.
std::string KivRandomName(std::string_view prefix);

// Join keys: equal values must hash alike. Numbers of any two types compare
// by value, so they hash as doubles (mode 1); other types hash their bytes
// when both sides share the type (mode 0), and not at all otherwise (mode 2,
// one bucket). The types are field types of the two key columns.
uint8_t KivJoinHashMode(uint8_t leftType, uint8_t rightType);
uint32_t KivJoinKeyHash(const TKivVariant& value, uint8_t mode);
