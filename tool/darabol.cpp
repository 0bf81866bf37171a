#include "darabol.h"

namespace {

constexpr int kSplitFieldsCap = 20;
constexpr int kSplitFieldsTrimCap = 21;

// Bytes are compared unsigned: journal text is 8-bit, and a code-page letter
// such as 0xE1 must never count as a control character.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

void Trim(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

}  // namespace

void LineFields::Clear() {
  for (std::string& slot : slots_) slot.clear();
}

void SplitFields(std::string_view line, int n, LineFields& fields) {
  if (n > kSplitFieldsCap) n = kSplitFieldsCap;
  if (n < 1) return;
  fields.Clear();

  // Each closed field spends one unit of the budget; the splitting stops as
  // soon as n fields are closed, so `slot` never passes n + 1 <= 21.
  int slot = 1;
  int budget = n;
  bool pendingBlank = false;
  for (char c : line) {
    if (c == ',') {
      pendingBlank = false;
      ++slot;
      if (--budget == 0) return;
    } else if (c == ';') {
      return;
    } else if (c == ' ') {
      if (!fields[slot].empty()) pendingBlank = true;
    } else if (pendingBlank) {
      pendingBlank = false;
      ++slot;
      fields[slot].assign(1, c);
      if (--budget == 0) return;
    } else {
      fields[slot].push_back(c);
    }
  }
}

void SplitFieldsTrim(std::string_view line, int n, LineFields& fields) {
  if (n > kSplitFieldsTrimCap) n = kSplitFieldsTrimCap;
  if (n < 1) return;
  fields.Clear();

  int slot = 1;  // invariant: slot <= n while characters are appended
  for (char c : line) {
    if (c == ',') {
      Trim(fields[slot]);
      if (++slot > n) return;
    } else if (c == ';') {
      break;
    } else {
      fields[slot].push_back(c);
    }
  }
  Trim(fields[slot]);
}
