// A list of text lines that costs little more than the text itself, for the
// conversion's working lists (tens of thousands of journal, statement and
// log lines each).
//
// The bytes of the lines live in blocks that never move: chunks of
// kChunkSize bytes filled one after another, a block of its own for a line
// longer than a chunk, or a block of bytes the list was given whole (a file
// as read). Each line is a std::string_view into them, so a view taken from
// the list stays valid while the list grows, and while it is moved into
// another list.
//
// Two lists may share their blocks (SharingBlocksOf), so that one can hold
// the other's lines without a copy (AppendShared); the blocks then live as
// long as either list holds them. clear() and the list's end let go of them.
//
// Lines are only added at the end: there is no replacement in place. A list
// that must change is built anew and moved over the old one.
//
// Owner: whoever declares it; lists that share blocks share their ownership.
// Not thread-safe, also not between lists that share blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/KivExcept.h"

class TTextLines {
 public:
  // The size of the blocks that short lines share.
  static constexpr size_t kChunkSize = 64 * 1024;

  using const_iterator = std::vector<std::string_view>::const_iterator;

  TTextLines() = default;
  TTextLines(TTextLines&& other) noexcept;
  TTextLines& operator=(TTextLines&& other) noexcept;
  // A copy would have to copy every byte to own it; no user needs one.
  TTextLines(const TTextLines&) = delete;
  TTextLines& operator=(const TTextLines&) = delete;

  // The lines of `bytes[0..size)`, which the list takes over instead of
  // copying: CR LF, LF and CR each end a line, and a final line end adds no
  // empty line. `bytes` may hold more than `size` bytes; the rest is unused.
  static TTextLines SplitOwnedBytes(std::unique_ptr<char[]> bytes, size_t size);
  // An empty list that adds its lines to the blocks of `other` (which gets
  // its first block here if it has none yet).
  static TTextLines SharingBlocksOf(TTextLines& other);

  // Appends a copy of `line`. `line` may be a view into this list. On an
  // exception (std::bad_alloc) the list is as it was.
  void push_back(std::string_view line);
  // Appends an empty line.
  void emplace_back() { push_back(std::string_view()); }
  // Appends line `index` of `source`: the same bytes when the two lists
  // share their blocks, else a copy. REQUIRES: index < source.size()
  void AppendShared(const TTextLines& source, size_t index);

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Makes room for `count` lines without moving the table of views again;
  // the bytes of the lines are not reserved.
  void reserve(size_t count) { lines_.reserve(count); }
  // Drops every line and lets go of the blocks (freed unless another list
  // shares them).
  void clear() noexcept;

  // REQUIRES: index < size()
  std::string_view operator[](size_t index) const {
    KIV_ASSERT(index < lines_.size());
    return lines_[index];
  }
  // Raises std::out_of_range when index >= size().
  std::string_view at(size_t index) const;

  const_iterator begin() const { return lines_.cbegin(); }
  const_iterator end() const { return lines_.cend(); }

 private:
  struct TBlocks {
    std::vector<std::unique_ptr<char[]>> blocks;
    // The unused end of the chunk short lines are currently written into
    // (part of the last chunk in `blocks`); null before the first chunk.
    char* tail = nullptr;
    size_t tailRoom = 0;

    // A new block of `size` bytes, owned by `blocks`.
    char* NewBlock(size_t size);
  };

  // Room for one more view, so that adding it cannot fail.
  void ReserveOneMore();

  std::vector<std::string_view> lines_;  // views into blocks_
  std::shared_ptr<TBlocks> blocks_;      // null until a line needs a block
};
