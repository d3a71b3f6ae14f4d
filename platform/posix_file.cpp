#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file at a free hidden name beside `path`: its descriptor, or -1
// with errno set.  mkostemp creates with O_EXCL, so a link planted at the
// name is never followed.
int CreateTemporary(const std::string& path, std::string* name) {
  const std::string folder = Folder(path);
  std::string pattern = (folder == "/" ? "" : folder) + "/." + BaseName(path) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) *name = pattern;
  return fd;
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

std::string Reason(const std::string& file, int error) { return file + ": " + std::strerror(error); }

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) {
    *error = Reason(Folder(path), errno);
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
  const int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

std::string AtomicFilePathProblem(const std::string& path) {
  if (path.empty()) return "the path is empty";
  if (path.back() == '/') return path + ": names a folder, not a file";
  const std::string folder = Folder(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Reason(folder, errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a folder";
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) return Reason(folder, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace platform
