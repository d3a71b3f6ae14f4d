// The folders are layers, bottom-up; a file may include its own folder and
// the folders below it, never one above it nor a sibling of its rank (the
// two engines know nothing of each other).  One table of the order, one scan
// of every #include "..." in the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folder -> rank.  Tests and benchmarks stand above everything.
const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"run", 1}, {"agm", 2},  {"arctan", 2},
    {"stability", 3}, {"window", 4}, {"apps", 5}, {"bench", 6}, {"tests", 6},
};

struct Violation {
  std::string file;     // relative to the root
  int line;
  std::string include;  // "apps/results.h"
};

// Every quoted include under the layered folders of `root` that names a
// folder the file's own may not include.
std::vector<Violation> UpwardIncludes(const fs::path& root) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<Violation> found;
  for (const auto& [folder, rank] : kLayers) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (!std::regex_search(text, match, kInclude)) continue;
        const std::string target = match[1];
        const auto layer = kLayers.find(target);
        if (layer == kLayers.end() || target == folder) continue;
        if (layer->second >= rank) {
          found.push_back({fs::relative(entry.path(), root).string(), line, text.substr(text.find('"'))});
        }
      }
    }
  }
  return found;
}

std::string Describe(const std::vector<Violation>& found) {
  std::string text;
  for (const Violation& v : found) text += v.file + ":" + std::to_string(v.line) + " includes " + v.include + "\n";
  return text;
}

TEST(Layers, NoIncludePointsUpOrSideways) {
  const std::vector<Violation> found = UpwardIncludes(NOXEL_SOURCE_DIR);
  EXPECT_TRUE(found.empty()) << Describe(found);
}

class PlantedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "noxel-layers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }
  fs::path root_;
};

// The check itself: an include planted at each kind of wrong place is found,
// and the allowed ones are not.
TEST_F(PlantedTree, FindsWhatPointsUpAndNothingElse) {
  Write("platform/files.h", "#include <string>\n#include \"platform/clock.h\"\n");
  Write("run/progress.h", "#include \"platform/clock.h\"\n");
  Write("agm/driver.h", "#include \"run/progress.h\"\n#include \"window/progress.h\"\n");
  Write("arctan/series.h", "  #  include \"agm/fft.h\"  // a sibling engine\n");
  Write("stability/cli.cpp", "#include \"apps/metrics.h\"\n#include \"stability/report.h\"\n");
  Write("window/stability_window.cpp", "#include \"stability/controller.h\"\n");
  Write("apps/noxel/main.cpp", "#include \"apps/programs.h\"\n#include \"window/form1.h\"\n");
  Write("tests/apps/x_test.cpp", "#include \"apps/results.h\"\n");
  const std::vector<Violation> found = UpwardIncludes(root_);
  std::vector<std::string> where;
  for (const Violation& v : found) where.push_back(v.file + ":" + std::to_string(v.line));
  std::sort(where.begin(), where.end());
  EXPECT_EQ(where, (std::vector<std::string>{"agm/driver.h:2", "arctan/series.h:1", "stability/cli.cpp:1"}))
      << Describe(found);
}

}  // namespace
