// Column headings as the user wrote the select list: a column the engine
// named itself (an item without alias) is headed by the item's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of each item of the outermost select list of `text` (one
// statement, as the engine reads it), in order, from the item's first token
// to the end of its last, its alias included. Empty when the statement is
// no SELECT, lists `*` or `t.*`, or cannot be read.
std::vector<std::string> SelectItemTexts(std::string_view text);

// True for a name the engine gives a column that has no alias.
bool IsGeneratedColumnName(std::string_view name);
