// MD5 of a byte string as 32 lower-case hex digits: the record format hashes
// long query results with it.
#pragma once

#include <string>
#include <string_view>

std::string KivSltMd5Hex(std::string_view bytes);
