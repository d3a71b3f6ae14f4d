#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder, mode_t mode, std::string* failed) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      *failed = part;
      return false;
    }
    if (slash == std::string::npos) break;
  }
  return true;
}

int OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENXIO) errno = EINVAL;  // a FIFO with no reader: not a file to write to
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* text) {
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  std::string read(maxBytes, '\0');
  std::size_t have = 0;
  while (have < maxBytes) {
    const ssize_t n = ::read(fd, read.data() + have, maxBytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  read.resize(have);
  *text = std::move(read);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

namespace {

// What stands at `path` when it is neither missing, nor a regular file, nor
// a symbolic link ("a device", "a FIFO", "a socket", "a folder"); "" else.
std::string NotReplaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "something else";
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file at a free hidden name beside `path`: its descriptor, or -1
// with errno set.  mkostemp creates with O_EXCL, so a link planted at the
// name is never followed.
int CreateTemporary(const std::string& path, std::string* name) {
  const std::string folder = FolderOf(path);
  std::string pattern = (folder == "/" ? "" : folder) + "/." + BaseName(path) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) *name = pattern;
  return fd;
}

std::string Reason(const std::string& file, int error) { return file + ": " + std::strerror(error); }

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  // Only a regular file (or a link, itself) is ever replaced: a rename over
  // a device node (as root, /dev/null) or a FIFO would put our text in its
  // place.
  if (const std::string kind = NotReplaceable(path); !kind.empty()) {
    *error = path + ": " + kind + ", not a regular file";
    return false;
  }
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) {
    *error = Reason(FolderOf(path), errno);
    return false;
  }
  const bool written = WriteAll(fd, text) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  int failure = written ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    *error = Reason(path, failure);
    return false;
  }
  // The rename itself lasts once the folder's entry is on disk.
  SyncFolder(FolderOf(path));
  return true;
}

std::string AtomicFilePathProblem(const std::string& path) {
  if (path.empty()) return "the path is empty";
  if (path.back() == '/') return path + ": names a folder, not a file";
  const std::string folder = FolderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Reason(folder, errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a folder";
  if (const std::string kind = NotReplaceable(path); !kind.empty()) return path + ": " + kind + ", not a regular file";
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) return Reason(folder, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace platform
