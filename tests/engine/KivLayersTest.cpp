// The engine's folders are layers, bottom-up: base, platform, value, storage,
// eval, sql, dataset. A file may include only its own folder and the folders
// below it; this reads every file under engine/ and checks its includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kLayers = {"base", "platform", "value",  "storage",
                                                     "eval", "sql",      "dataset"};

// Rank of a folder in kLayers; -1 for a folder that is not a layer.
int RankOf(std::string_view folder) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// One quoted include that leaves the file's layer for one above it (or for
// a folder that is no layer): "<file> -> <included path>".
using TViolations = std::vector<std::string>;

// Checks the `#include "folder/..."` lines of one file of `folder`; system
// includes (<...>) are not the engine's and are skipped.
TViolations CheckIncludes(std::string_view file, std::string_view folder, std::string_view text) {
  TViolations out;
  const int own = RankOf(folder);
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest(line);
    const auto skipBlanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skipBlanks();
    if (!rest.starts_with('#')) continue;
    rest.remove_prefix(1);
    skipBlanks();
    if (!rest.starts_with("include")) continue;
    rest.remove_prefix(7);
    skipBlanks();
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    const std::string_view path = rest.substr(0, rest.find('"'));
    const size_t slash = path.find('/');
    const int rank = slash == std::string_view::npos ? -1 : RankOf(path.substr(0, slash));
    if (own < 0 || rank < 0 || rank > own)
      out.push_back(std::string(file) + " -> " + std::string(path));
  }
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EngineLayers, CheckerTellsUpwardIncludes) {
  struct TCase {
    std::string_view folder;
    std::string_view text;
    size_t violations;
  };
  const TCase kCases[] = {
      {"eval", "#include \"eval/KivExpressions.h\"\n#include \"storage/KivBase.h\"\n", 0},
      {"base", "#include \"base/KivConst.h\"\n", 0},
      {"eval", "#include \"sql/KivLexer.h\"\n", 1},
      {"storage", "  #  include   \"eval/KivTempEngine.h\"  // spaced\n", 1},
      {"base", "#include \"platform/KivSystem.h\"\n", 1},
      {"value", "#include \"KivVariant.h\"\n", 1},    // no folder: not a layer
      {"value", "#include \"tool/darabol.h\"\n", 1},  // not an engine layer
      {"dataset", "#include \"sql/KivLexer.h\"\n#include <vector>\n", 0},
      {"sql", "// #include \"dataset/KivQuery.h\" is a comment\n", 0},
      {"misc", "#include \"base/KivConst.h\"\n", 1},  // a folder that is no layer
  };
  for (const TCase& c : kCases)
    EXPECT_EQ(CheckIncludes("f", c.folder, c.text).size(), c.violations)
        << c.folder << ": " << c.text;
}


TEST(EngineLayers, NoEngineFileIncludesAFolderAboveItsOwn) {
  const fs::path engine(KIV_ENGINE_DIR);
  ASSERT_TRUE(fs::is_directory(engine)) << engine;
  TViolations violations;
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(engine)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), engine);
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    const std::string folder = relative.begin()->string();
    const TViolations found =
        CheckIncludes(relative.generic_string(), relative.has_parent_path() ? folder : "",
                      ReadFile(entry.path()));
    violations.insert(violations.end(), found.begin(), found.end());
  }
  EXPECT_GT(files, 0u);
  std::string list;
  for (const std::string& v : violations) list += "  " + v + "\n";
  EXPECT_TRUE(violations.empty()) << "upward includes found:\n" << list;
}

}  // namespace
