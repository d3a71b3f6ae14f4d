// Untrusted system files: whatever stands at a sensor's path, the read
// returns quickly, bounded, and only from a regular file.
#include "stability/system_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class SystemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/noxel-sysfile.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(SystemFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = dir_ + "/temp1_input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  EXPECT_FALSE(stability::ReadSmallFile(fifo, &text));  // returns at once: no writer is waited for
  EXPECT_FALSE(stability::ReadSmallFile("/dev/zero", &text));
  EXPECT_FALSE(stability::ReadSmallFile(dir_, &text));
  EXPECT_FALSE(stability::ReadSmallFile(dir_ + "/missing", &text));
  const std::string link = dir_ + "/scaling_cur_freq";
  std::filesystem::create_symlink("/dev/zero", link);
  EXPECT_FALSE(stability::ReadSmallFile(link, &text));
}

TEST_F(SystemFileTest, ReadsAtMostTheBound) {
  const std::string path = Write("big", std::string(100000, '7'));
  std::string text;
  ASSERT_TRUE(stability::ReadSmallFile(path, &text, 64));
  EXPECT_EQ(text.size(), 64u);
  long long value = 0;
  // The first line is cut at the bound: a number that long is not trusted.
  EXPECT_FALSE(stability::ReadBoundedNumber(path, 0, 1LL << 62, &value));
}

TEST_F(SystemFileTest, LinesStreamedWholeOnly) {
  using Lines = std::vector<std::pair<std::string, std::size_t>>;
  const auto read = [](const std::string& path, std::size_t maxLine, std::size_t maxBytes, Lines* lines) {
    lines->clear();
    return stability::ReadLines(path, maxLine, maxBytes,
                                [&](std::string_view line, std::size_t number) { lines->emplace_back(line, number); });
  };
  Lines lines;
  // Lines across the reader's chunks; one too long to keep; a last line
  // without its end (cut while written) is not a line.
  const std::string longLine(70000, 'x');
  const std::string path = Write("interrupts", "CPU0 CPU1\n" + longLine + "\n\nMCE: 1 2\n" + longLine + "y\nDFR");
  ASSERT_TRUE(read(path, 100, 1 << 20, &lines));
  EXPECT_EQ(lines, (Lines{{"CPU0 CPU1", 1}, {"", 3}, {"MCE: 1 2", 4}}));
  ASSERT_TRUE(read(path, 80000, 1 << 20, &lines));
  EXPECT_EQ(lines.size(), 5u);
  // The byte bound cuts the file: what it cut is left out.
  ASSERT_TRUE(read(path, 100, 12, &lines));
  EXPECT_EQ(lines, (Lines{{"CPU0 CPU1", 1}}));

  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read(fifo, 100, 100, &lines));
  EXPECT_FALSE(read("/dev/zero", 100, 100, &lines));
  EXPECT_FALSE(read(dir_ + "/missing", 100, 100, &lines));
}

TEST_F(SystemFileTest, NumbersOnlyWholeAndInRange) {
  struct Case {
    const char* text;
    bool accepted;
    long long value;
  };
  const Case cases[] = {
      {"45250\n", true, 45250},   {"  -12 \n", true, -12}, {"1000000", true, 1000000},
      {"", false, 0},             {"\n", false, 0},        {"12abc", false, 0},
      {"abc", false, 0},          {"1 2", false, 0},       {"99999999999999999999999", false, 0},
      {"1000001", false, 0},      {"-1001", false, 0},
  };
  for (const Case& c : cases) {
    long long value = 0;
    EXPECT_EQ(stability::ParseBoundedNumber(c.text, -1000, 1000000, &value), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
  long long value = 0;
  EXPECT_TRUE(stability::ReadBoundedNumber(Write("n", "61500\nrest"), 0, 100000, &value));
  EXPECT_EQ(value, 61500);
}

}  // namespace
