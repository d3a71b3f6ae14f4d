// Untrusted system files: whatever stands at a sensor's path, the read
// returns quickly, bounded, and only from a regular file.
#include "stability/system_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
