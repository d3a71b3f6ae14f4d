/*
 * Creates a uniquely named folder under a parent and holds an exclusive flock on a "lock" file
 * inside it for as long as the PrivateFolder lives. It also clears away folders whose lock nobody
 * holds any more. Make sets path_ and lockFd_ only when both the folder and its lock succeed.
 * Remove, which the destructor also calls, deletes the tree before closing the descriptor.
 * RemoveStaleFolders judges a folder's owner gone when it can take that folder's lock without
 * waiting.
 */
#include "stability/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace stability {

namespace {

constexpr const char* kPrefix = "noxel-stability.";
constexpr const char* kLockName = "lock";

// mkdtemp's six characters after the prefix.
bool PrivateName(const char* name) {
  // Needs the prefix plus exactly six more characters (16 + 6 = 22), so other names that merely
  // start with the prefix are skipped.
  return std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0 && std::strlen(name) == std::strlen(kPrefix) + 6;
}

}  // namespace

PrivateFolder::~PrivateFolder() { Remove(); }

bool PrivateFolder::Make(const std::string& parent, std::string* error) {
  std::string pattern = parent + "/" + kPrefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "no folder for the test in " + parent + ": " + std::strerror(errno);
    return false;
  }
  const std::string lock = pattern + "/" + kLockName;
  // O_EXCL fails unless this call creates the file, and O_NOFOLLOW refuses a symbolic link put in
  // its place.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = "no folder for the test: " + lock + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return false;
  }
  path_ = pattern;
  lockFd_ = fd;
  return true;
}

void PrivateFolder::Remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    // The tree goes first and the descriptor is closed after it, so the lock stays held for as
    // long as the folder exists.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

int RemoveStaleFolders(const std::string& parent) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(dir)) {
    if (!PrivateName(entry->d_name)) continue;
    const std::string path = parent + "/" + entry->d_name;
    struct stat info {};
    // lstat does not follow links, and only directories owned by this process's real user id go on
    // to the lock check.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != me) continue;
    const std::string lock = path + "/" + kLockName;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat lockInfo {};
    // Taken: its controller is alive.  Free: the folder is gone with the
    // lock still held here, so no new test can take it meanwhile.
    if (::fstat(fd, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (!error) ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace stability
