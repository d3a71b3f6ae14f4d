// The cgroup's memory room and out-of-memory kills from a fake cgroup tree
// (under sys/fs/cgroup of a temporary folder) at this process's own path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stability/cgroup_memory.h"
#include "stability/sensors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class CgroupTest : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    stability::SetSysfsRoot((fs::current_path() / "sys").string());
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("0::", 0) == 0) unified_ = line.substr(3);
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (line.compare(first + 1, second - first - 1, "memory") == 0) memoryV1_ = line.substr(second + 1);
    }
  }
  void TearDown() override {
    stability::SetSysfsRoot("");
    InTempDir::TearDown();
  }
  // `file` of the cgroup `levels` up from this process's, in the hierarchy
  // under sys/fs/cgroup/`base`.
  void Write(const std::string& base, const std::string& own, int levels, const char* file, const std::string& value) {
    fs::path dir = own;
    for (int i = 0; i < levels; ++i) dir = dir.parent_path();
    const fs::path path = fs::path("sys/fs/cgroup") / base / dir.relative_path() / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << value << "\n";
  }
  std::string unified_, memoryV1_;
};

// The tightest limit − usage up the cgroup path, in either hierarchy.
TEST_F(CgroupTest, MemoryRoomIsTheTightestLimitUpThePath) {
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, -1);  // nothing in the fake tree: no limit
  if (unified_.empty()) GTEST_SKIP() << "no cgroup v2 path";
  Write("", unified_, 0, "memory.max", "max");
  Write("", unified_, 0, "memory.current", "1000");
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, -1);
  Write("", unified_, 0, "memory.max", "52428800");
  EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 52428800 - 1000);
  EXPECT_EQ(stability::CgroupMemoryRoom().limitFile, "memory.max");
  EXPECT_EQ(stability::CgroupMemoryRoom().cgroup, unified_);
  if (unified_ != "/") {
    // A parent with less room left decides.
    Write("", unified_, 1, "memory.max", "20971520");
    Write("", unified_, 1, "memory.current", "10485760");
    EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 10485760);
    EXPECT_EQ(stability::CgroupMemoryRoom().limitBytes, 20971520);
  }
  if (!memoryV1_.empty()) {
    // v1 beside it, with its page-rounded "no limit".
    Write("memory", memoryV1_, 0, "memory.limit_in_bytes", "9223372036854771712");
    Write("memory", memoryV1_, 0, "memory.usage_in_bytes", "5000");
    const long long before = stability::CgroupMemoryRoom().bytes;
    EXPECT_GT(before, 0);
    Write("memory", memoryV1_, 0, "memory.limit_in_bytes", "6000");
    EXPECT_EQ(stability::CgroupMemoryRoom().bytes, 1000);
    EXPECT_EQ(stability::CgroupMemoryRoom().limitFile, "memory.limit_in_bytes");
  }
}

TEST_F(CgroupTest, OutOfMemoryKillsAreCountedFromTheCgroupsEvents) {
  if (unified_.empty()) GTEST_SKIP() << "no cgroup v2 path";
  const stability::OomKills none = stability::ReadOomKills();
  EXPECT_EQ(none.cgroup, -1);
  Write("", unified_, 0, "memory.events", "low 0\nhigh 0\nmax 2\noom 1\noom_kill 1\noom_group_kill 0");
  const stability::OomKills one = stability::ReadOomKills();
  EXPECT_EQ(one.cgroup, 1);
  EXPECT_FALSE(one.RoseSince(one));
  EXPECT_FALSE(one.RoseSince(none));  // unknown before: no rise seen
  Write("", unified_, 0, "memory.events", "low 0\nhigh 0\nmax 2\noom 2\noom_kill 2\noom_group_kill 0");
  EXPECT_TRUE(stability::ReadOomKills().RoseSince(one));
}


}  // namespace
