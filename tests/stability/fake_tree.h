// A temporary folder that stands in for /sys, /proc or a state folder:
// files written by relative path, folders made as needed, all removed at the
// end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace stability_test {

class FakeTree {
 public:
  FakeTree() {
    char pattern[] = "/tmp/noxel-fake-tree.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) root_ = pattern;
    EXPECT_FALSE(root_.empty());
  }
  ~FakeTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes (replaces) the file at `relative`; returns its path.
  std::string Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
  }

 private:
  std::string root_;
};

}  // namespace stability_test
