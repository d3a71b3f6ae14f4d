// The test's private folder and the stale ones earlier tests left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stability/private_folder.h"

namespace {

namespace fs = std::filesystem;


// Folders of controllers that are gone go; live ones and strangers stay.
TEST(PrivateFolderTest, StaleFoldersAreThoseWhoseLockIsFree) {
  char pattern[] = "/tmp/noxel-private-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path parent = pattern;
  {
    stability::PrivateFolder live;
    std::string error;
    ASSERT_TRUE(live.Make(parent.string(), &error)) << error;
    EXPECT_EQ(fs::path(live.Path()).parent_path(), parent);
    EXPECT_TRUE(fs::exists(fs::path(live.Path()) / "lock"));
    // Gone: its lock file without a holder.
    fs::create_directories(parent / "noxel-stability.gone01/cpu3");
    std::ofstream(parent / "noxel-stability.gone01/lock");
    // Not ours to judge: no lock file, a name of another form, a link.
    fs::create_directories(parent / "noxel-stability.nolock");
    fs::create_directories(parent / "noxel-stability.toolongname");
    std::ofstream(parent / "noxel-stability.toolongname/lock");
    fs::create_directories(parent / "elsewhere");
    std::ofstream(parent / "elsewhere/lock");
    fs::create_directory_symlink(parent / "elsewhere", parent / "noxel-stability.link01");

    EXPECT_EQ(stability::RemoveStaleFolders(parent.string()), 1);
    EXPECT_FALSE(fs::exists(parent / "noxel-stability.gone01"));
    EXPECT_TRUE(fs::exists(live.Path()));
    EXPECT_TRUE(fs::exists(parent / "noxel-stability.nolock"));
    EXPECT_TRUE(fs::exists(parent / "noxel-stability.toolongname"));
    EXPECT_TRUE(fs::exists(parent / "elsewhere/lock"));
    // Once the test is over, its folder is gone too.
    const std::string path = live.Path();
    live.Remove();
    EXPECT_FALSE(fs::exists(path));
  }
  fs::remove_all(parent);
}

}  // namespace
