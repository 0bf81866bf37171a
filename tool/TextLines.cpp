#include "TextLines.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

TTextLines::TTextLines(TTextLines&& other) noexcept
    : lines_(std::move(other.lines_)), blocks_(std::move(other.blocks_)) {
  other.clear();
}

TTextLines& TTextLines::operator=(TTextLines&& other) noexcept {
  if (this != &other) {
    // The blocks move with their views: no byte is copied, no view dangles.
    lines_ = std::move(other.lines_);
    blocks_ = std::move(other.blocks_);
    other.clear();
  }
  return *this;
}

TTextLines TTextLines::SplitOwnedBytes(std::unique_ptr<char[]> bytes, size_t size) {
  TTextLines list;
  const char* const text = bytes.get();
  auto forEachLine = [&](auto&& add) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
      const char c = text[i];
      if (c != '\r' && c != '\n') continue;
      add(std::string_view(text + start, i - start));
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    if (start < size) add(std::string_view(text + start, size - start));
  };
  // Counted first, so the table of views is made once at its final size.
  size_t count = 0;
  forEachLine([&](std::string_view) { ++count; });
  list.lines_.reserve(count);
  list.blocks_ = std::make_shared<TBlocks>();
  list.blocks_->blocks.reserve(8);
  forEachLine([&](std::string_view line) { list.lines_.push_back(line); });
  list.blocks_->blocks.push_back(std::move(bytes));
  return list;
}

TTextLines TTextLines::SharingBlocksOf(TTextLines& other) {
  if (!other.blocks_) other.blocks_ = std::make_shared<TBlocks>();
  TTextLines list;
  list.blocks_ = other.blocks_;
  return list;
}

char* TTextLines::TBlocks::NewBlock(size_t size) {
  // Room in `blocks` first, so a failed allocation leaves it as it was and
  // a new block cannot be lost between its allocation and its owner.
  if (blocks.size() == blocks.capacity()) {
    blocks.reserve(std::max<size_t>(8, blocks.capacity() * 2));
  }
  blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
  return blocks.back().get();
}

void TTextLines::ReserveOneMore() {
  if (lines_.size() == lines_.capacity()) {
    lines_.reserve(std::max<size_t>(64, lines_.capacity() * 2));
  }
}

void TTextLines::push_back(std::string_view line) {
  // Room for the view first: once the bytes are placed nothing can fail.
  ReserveOneMore();
  if (line.empty()) {
    lines_.push_back(std::string_view());
    return;
  }
  if (!blocks_) blocks_ = std::make_shared<TBlocks>();
  TBlocks& store = *blocks_;
  // `line` may lie in one of our blocks; blocks never move or go while the
  // list grows, so it is still there to copy from.
  char* at;
  if (line.size() > kChunkSize) {
    at = store.NewBlock(line.size());
  } else {
    if (line.size() > store.tailRoom) {
      // What is left of the current chunk stays unused: a line never spans
      // two blocks.
      store.tail = store.NewBlock(kChunkSize);
      store.tailRoom = kChunkSize;
    }
    at = store.tail;
    store.tail += line.size();
    store.tailRoom -= line.size();
  }
  std::memcpy(at, line.data(), line.size());
  lines_.push_back(std::string_view(at, line.size()));
}

void TTextLines::AppendShared(const TTextLines& source, size_t index) {
  KIV_ASSERT(index < source.size());
  if (!blocks_ || blocks_ != source.blocks_) {
    push_back(source[index]);
    return;
  }
  ReserveOneMore();
  lines_.push_back(source.lines_[index]);
}

void TTextLines::clear() noexcept {
  std::vector<std::string_view>().swap(lines_);
  blocks_.reset();
}

std::string_view TTextLines::at(size_t index) const {
  if (index >= lines_.size()) {
    throw std::out_of_range("TTextLines::at: line " + std::to_string(index) + " of " +
                            std::to_string(lines_.size()));
  }
  return lines_[index];
}
