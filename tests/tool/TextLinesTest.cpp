// The conversion's compact line list against a std::vector<std::string>
// model: lines of every length across many chunks, views that must survive
// growth and moves, lines longer than a chunk, lines shared between lists,
// empty lines, and reuse after clear().
#include "TextLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using TModel = std::vector<std::string>;

TModel Contents(const TTextLines& lines) {
  return TModel(lines.begin(), lines.end());
}

// A line of `length` bytes that differs from its neighbours, so a view that
// slid to another line's bytes shows.
std::string LineOf(size_t index, size_t length) {
  std::string line(length, ' ');
  for (size_t i = 0; i < length; ++i) line[i] = static_cast<char>('!' + (index * 7 + i) % 90);
  return line;
}

TEST(TextLines, ManyChunksOfMixedLinesMatchTheModelAndEarlyViewsStayValid) {
  constexpr size_t kChunk = TTextLines::kChunkSize;
  // Lengths that fill chunks unevenly, exactly fill one, and need a block
  // of their own, with empty lines between.
  std::mt19937 random(12345);
  std::vector<size_t> lengths;
  for (int i = 0; i < 6000; ++i) lengths.push_back(random() % 300);
  lengths.insert(lengths.begin() + 100, {0, kChunk, 0, kChunk + 1, 3 * kChunk + 17, 0});
  lengths.insert(lengths.begin() + 4000, {kChunk - 1, 1, kChunk});

  TTextLines lines;
  TModel model;
  std::vector<std::string_view> views;  // taken as each line was added
  for (size_t i = 0; i < lengths.size(); ++i) {
    model.push_back(LineOf(i, lengths[i]));
    lines.push_back(model.back());
    views.push_back(lines[lines.size() - 1]);
  }
  size_t bytes = 0;
  for (size_t length : lengths) bytes += length;
  ASSERT_GT(bytes, 10 * kChunk) << "the lines should span many chunks";
  ASSERT_EQ(lines.size(), model.size());
  EXPECT_EQ(Contents(lines), model);
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(views[i], model[i]) << "line " << i << " moved while the list grew";
    ASSERT_EQ(lines.at(i), model[i]);
  }

  // Moving the list moves its blocks: the old views still read the lines.
  TTextLines moved = std::move(lines);
  EXPECT_TRUE(lines.empty());
  TTextLines assigned;
  assigned.push_back("replaced");
  assigned = std::move(moved);
  EXPECT_EQ(Contents(assigned), model);
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(views[i], model[i]) << "line " << i;
}

TEST(TextLines, ALineCopiedFromTheListItselfSurvivesANewChunk) {
  TTextLines lines;
  const std::string first = LineOf(0, 200);
  lines.push_back(first);
  // Fill the chunk to within a few bytes, so each copy of line 0 below
  // opens a new chunk or block while reading from the first one.
  lines.push_back(std::string(TTextLines::kChunkSize - 200 - 5, 'x'));
  lines.push_back(lines[0]);
  lines.push_back(std::string(TTextLines::kChunkSize + 9, 'y'));
  lines.push_back(lines[3]);
  lines.push_back(lines[0]);
  EXPECT_EQ(lines[2], first);
  EXPECT_EQ(lines[4], std::string(TTextLines::kChunkSize + 9, 'y'));
  EXPECT_EQ(lines[5], first);
}

// Lines appended from a list that shares the blocks are the same bytes, and
// stay readable after that list is cleared, moved away and destroyed; from
// a list that does not share them they are copies.
TEST(TextLines, SharedLinesOutliveTheListThatHoldsTheirBlocks) {
  TModel model;
  TTextLines shared;
  TTextLines copied;
  {
    TTextLines source;
    shared = TTextLines::SharingBlocksOf(source);
    for (size_t i = 0; i < 3000; ++i) {
      source.push_back(LineOf(i, i % 7 == 0 ? 0 : 100 + i % 50));
      shared.AppendShared(source, i);
      copied.AppendShared(source, i);
      model.push_back(LineOf(i, i % 7 == 0 ? 0 : 100 + i % 50));
      if (i % 100 == 0) {
        shared.push_back("<<V>>");
        model.push_back("<<V>>");
      }
    }
    EXPECT_EQ(shared[2].data(), source[1].data()) << "a shared line was copied";  // [1] is <<V>>
    EXPECT_NE(copied[1].data(), source[1].data()) << "a line of unshared blocks was not copied";
    TTextLines elsewhere = std::move(source);
    source.push_back("the moved-from list is usable");
    elsewhere.clear();
  }
  EXPECT_EQ(Contents(shared), model);
  model.erase(std::remove(model.begin(), model.end(), "<<V>>"), model.end());
  EXPECT_EQ(Contents(copied), model);
}

TEST(TextLines, EmptyLinesClearAndReuse) {
  TTextLines lines;
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.begin(), lines.end());
  lines.emplace_back();
  lines.push_back("");
  lines.push_back("a");
  lines.emplace_back();
  EXPECT_EQ(Contents(lines), (TModel{"", "", "a", ""}));
  EXPECT_THROW((void)lines.at(4), std::out_of_range);

  lines.clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.size(), 0u);
  EXPECT_THROW((void)lines.at(0), std::out_of_range);
  lines.reserve(3);
  for (const char* text : {"again", "", "reused"}) lines.push_back(text);
  EXPECT_EQ(Contents(lines), (TModel{"again", "", "reused"}));
}

TEST(TextLines, SplitOwnedBytesTakesTheBytesWithoutCopying) {
  const std::string text = "one\r\ntwo\n\rthree\r";
  auto bytes = std::make_unique<char[]>(text.size() + 10);
  std::copy(text.begin(), text.end(), bytes.get());
  const char* const at = bytes.get();
  TTextLines lines = TTextLines::SplitOwnedBytes(std::move(bytes), text.size());
  EXPECT_EQ(Contents(lines), (TModel{"one", "two", "", "three"}));
  EXPECT_EQ(lines[1].data(), at + 5) << "the line was copied";
  lines.push_back("four");
  EXPECT_EQ(Contents(lines), (TModel{"one", "two", "", "three", "four"}));
}

}  // namespace
