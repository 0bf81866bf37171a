// Splitting of one measurement-journal line into numbered text fields.
//
// Journal lines are 8-bit text in the system code page, fields separated by
// commas, a semicolon starting a comment that runs to the end of the line.
// Two splitters exist because the journal preparation and the reduction need
// different views of the same line: SplitFields breaks a field at an inner
// blank as well (the legacy reading, kept where the conversion still relies
// on it), SplitFieldsTrim splits at commas only and trims each field.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/KivExcept.h"

// The fields of the journal line being handled: 21 text slots numbered 1 to
// 21, owned by the caller and filled by the splitters. Slot numbers are
// 1-based to match the field numbers of the journal format.
class LineFields {
 public:
  static constexpr int kSlotCount = 21;

  // REQUIRES: 1 <= slot <= kSlotCount
  std::string& operator[](int slot) {
    KIV_ASSERT(slot >= 1 && slot <= kSlotCount);
    return slots_[static_cast<std::size_t>(slot - 1)];
  }
  // REQUIRES: 1 <= slot <= kSlotCount
  const std::string& operator[](int slot) const {
    KIV_ASSERT(slot >= 1 && slot <= kSlotCount);
    return slots_[static_cast<std::size_t>(slot - 1)];
  }

  // Empties all 21 slots.
  void Clear();

 private:
  std::array<std::string, kSlotCount> slots_;
};

// Blank-aware splitter. Fills slots from 1 with at most n fields (n is capped
// at 20); a comma closes a field, a semicolon or the end of the line stops,
// leading blanks of a field are dropped, and text that follows a run of blanks
// opens a new field. When the n-th field is closed by such text, slot n+1
// holds its first character only (so slot 21 at most). n < 1 leaves `fields`
// untouched; otherwise all 21 slots are emptied first.
void SplitFields(std::string_view line, int n, LineFields& fields);

// Comma splitter. Fills slots from 1 with at most n fields (n is capped at
// 21); a semicolon or the end of the line stops, text after the n-th comma is
// ignored, blanks inside a field are kept and every field is trimmed of
// leading and trailing characters with code 32 or less. n < 1 leaves `fields`
// untouched; otherwise all 21 slots are emptied first.
void SplitFieldsTrim(std::string_view line, int n, LineFields& fields);
