// Files of the tool's tests: the fixtures' folder and whole-file reads and
// writes as bytes, shared by the test programs that check outputs on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tooltest {

using TStrings = std::vector<std::string>;

// tests/data/tool/, or KIV_TEST_DATA's "tool" folder.
inline std::string DataDir() {
  const char* dir = std::getenv("KIV_TEST_DATA");
  return std::string(dir ? dir : "data") + "/tool/";
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The names in `folder`, sorted.
inline TStrings Names(const std::filesystem::path& folder) {
  TStrings names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tooltest
