// The careful POSIX file operations through real files: what opens as a
// regular file (and what does not, without blocking), bounded reads, whole
// writes, folders made with their mode, the folder of a path, and a file
// replaced atomically.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PosixFileTest : public testing_support::InTempDir {};

TEST(PosixFileNames, FolderOfAPath) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"results.jsonl", "."}, {"/results.jsonl", "/"}, {"/a/b/c.txt", "/a/b"}, {"a/b", "a"}, {"a/", "a"}};
  for (const Case& c : cases) EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

// Only a regular file opens, and nothing blocks the caller: a FIFO without
// a writer (for reading) or without a reader (for writing), a device, a
// folder, a link to a device are refused with their errno.
TEST_F(PosixFileTest, OnlyARegularFileOpensAndNothingBlocks) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  std::ofstream("file") << "text";
  fs::create_symlink("file", "link-to-file");
  fs::create_symlink("/dev/zero", "link-to-device");
  struct Case {
    const char* name;
    const char* path;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {"regular file", "file", O_RDONLY, 0},
      {"regular file for appending", "file", O_WRONLY | O_APPEND, 0},
      {"new file", "new", O_WRONLY | O_CREAT, 0},
      {"link to a regular file", "link-to-file", O_RDONLY, 0},
      {"FIFO for reading", "fifo", O_RDONLY, EINVAL},
      {"FIFO without a reader", "fifo", O_WRONLY, EINVAL},
      {"folder", "folder", O_RDONLY, EISDIR},
      {"device", "/dev/zero", O_RDONLY, EINVAL},
      {"link to a device", "link-to-device", O_RDONLY, EINVAL},
      {"missing", "missing", O_RDONLY, ENOENT},
      {"in a missing folder", "missing/file", O_WRONLY | O_CREAT, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int fd = platform::OpenRegularFile(c.path, c.flags, 0600);
    EXPECT_EQ(fd >= 0, c.error == 0);
    if (fd >= 0) {
      // Blocking again: O_NONBLOCK was only for the open.
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    } else {
      EXPECT_EQ(errno, c.error);
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat("new", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u & ~[] { const mode_t mask = ::umask(0); ::umask(mask); return mask; }());
}

TEST_F(PosixFileTest, ReadsAreBoundedAndOnlyOfRegularFiles) {
  std::ofstream("large") << std::string(100'000, 'x');
  std::ofstream("small") << "65250\n";
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  struct Case {
    const char* name;
    const char* path;
    std::size_t max;
    bool read;
    std::size_t size;
  } cases[] = {
      {"small file whole", "small", 64, true, 6},
      {"oversized file cut at the bound", "large", 64, true, 64},
      {"empty bound", "small", 0, true, 0},
      {"FIFO", "fifo", 64, false, 0},
      {"endless device", "/dev/zero", 64, false, 0},
      {"missing", "missing", 64, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "unchanged";
    EXPECT_EQ(platform::ReadRegularFile(c.path, c.max, &text), c.read);
    EXPECT_EQ(text.size(), c.read ? c.size : std::string("unchanged").size());
  }
}

TEST_F(PosixFileTest, FoldersAreMadeWithTheirModeOrTheFailingOneNamed) {
  const std::string deep = (fs::current_path() / "a/b/c").string();
  std::string failed;
  ASSERT_TRUE(platform::MakeFolders(deep, 0700, &failed));
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder, &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(platform::MakeFolders(deep, 0700, &failed));  // already there
  std::ofstream("file");
  const std::string under = (fs::current_path() / "file/sub").string();
  EXPECT_FALSE(platform::MakeFolders(under, 0700, &failed));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(failed, under);
}

TEST_F(PosixFileTest, WriteAllWritesEverythingOrSaysWhy) {
  const int fd = platform::OpenRegularFile("out", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string text(1 << 20, 'y');
  EXPECT_TRUE(platform::WriteAll(fd, text));
  ::close(fd);
  EXPECT_EQ(fs::file_size("out"), text.size());
  const int readOnly = ::open("out", O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(platform::WriteAll(readOnly, "z"));
  EXPECT_EQ(errno, EBADF);
  ::close(readOnly);
  EXPECT_TRUE(platform::SyncFolder("."));
  EXPECT_FALSE(platform::SyncFolder("missing"));
}

// A replaced file is whole or not there at all; a missing folder is told.
TEST_F(PosixFileTest, ReplacedAtomicallyOrNotAtAll) {
  std::ofstream("metrics.prom") << "old\n";
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically("metrics.prom", "new\n", &error)) << error;
  EXPECT_EQ(testing_support::ReadText("metrics.prom"), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat("metrics.prom", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(platform::WriteFileAtomically("missing/metrics.prom", "x", &error));
  EXPECT_EQ(error, "missing: No such file or directory");
  EXPECT_EQ(platform::AtomicFilePathProblem("missing/metrics.prom"), "missing: No such file or directory");
  fs::create_directory("folder");
  EXPECT_EQ(platform::AtomicFilePathProblem("folder"), "folder: is a folder");
  // Only the file itself is left: no temporary beside it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(".")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// Only a regular file or a link is replaced: a device node (as root,
// --metrics /dev/null would have become a regular file), a FIFO or a socket
// at the name is refused, named, and left as it is; a link to a device is
// replaced itself, its device untouched.
TEST_F(PosixFileTest, NothingButARegularFileOrALinkIsReplaced) {
  ASSERT_EQ(::mkfifo("fifo.prom", 0600), 0);
  struct Case {
    const char* path;
    const char* kind;
  };
  std::vector<Case> cases{{"fifo.prom", "a FIFO"}};
  // A device node of its own (the null device's numbers): root only.
  if (::mknod("device.prom", S_IFCHR | 0600, makedev(1, 3)) == 0) cases.push_back({"device.prom", "a device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat before {};
    ASSERT_EQ(::lstat(c.path, &before), 0);
    std::string error;
    EXPECT_FALSE(platform::WriteFileAtomically(c.path, "noxel_build_info 1\n", &error));
    EXPECT_EQ(error, std::string(c.path) + ": " + c.kind + ", not a regular file");
    EXPECT_EQ(platform::AtomicFilePathProblem(c.path), std::string(c.path) + ": " + c.kind + ", not a regular file");
    struct stat after {};
    ASSERT_EQ(::lstat(c.path, &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  fs::create_symlink("/dev/null", "link.prom");
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically("link.prom", "x\n", &error)) << error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("link.prom")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
