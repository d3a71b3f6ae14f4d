#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/io_error.h"

namespace platform {

int FileMode = 2;

namespace {

constexpr std::size_t kTextBufferSize = 1 << 16;

int OpenChecked(const std::string& name, int flags) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseIoErrorFromErrno(errno);
  return fd;
}

// Writes all bytes; a write that makes no progress counts as a full disk.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoErrorFromErrno(errno);
    }
    if (n == 0) throw EInOutError(kIoDiskFull);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads until size bytes or end of file; returns the bytes read.
std::size_t ReadAll(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void CloseChecked(int& fd) {
  int result = ::close(std::exchange(fd, -1));
  if (result != 0 && errno != EINTR) RaiseIoErrorFromErrno(errno);
}

// The text file's name must be free, a regular file this process may write,
// or a symbolic link (which the rename replaces, never its target).
void CheckReplaceable(const std::string& name) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    RaiseIoErrorFromErrno(errno);
  }
  if (S_ISLNK(st.st_mode)) return;
  if (!S_ISREG(st.st_mode)) throw EInOutError(kIoAccessDenied);
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS)) {
    RaiseIoErrorFromErrno(errno);
  }
}

// Creates "<name>.XXXXXX.part" exclusively (never through a link) and
// returns its descriptor; partName receives the name.
int CreatePart(const std::string& name, std::string& partName) {
  static unsigned counter = 0;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= (static_cast<unsigned long long>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    char suffix[7];
    for (int i = 0; i < 6; ++i) {
      suffix[i] = kLetters[seed % 62];
      seed /= 62;
    }
    suffix[6] = '\0';
    partName = name + "." + suffix + ".part";
    int fd;
    do {
      fd = ::open(partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      int error = errno;
      partName.clear();
      RaiseIoErrorFromErrno(error);
    }
  }
  partName.clear();
  RaiseIoErrorFromErrno(EEXIST);
}

// Text files with a temporary open, so that the end of a run can discard what
// a failed run left in a file object that outlives it.  One thread.
// Never destroyed: a global TextFile may be destroyed after it.
std::vector<TextFile*>& OpenTexts() {
  static auto* texts = new std::vector<TextFile*>;
  return *texts;
}

}  // namespace

// ---------------------------------------------------------------- RecordFile

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordFile::Assign(std::string name) { name_ = std::move(name); }

void RecordFile::Rewrite(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  aheadBegin_ = aheadEnd_ = 0;
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

void RecordFile::Overwrite(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  aheadBegin_ = aheadEnd_ = 0;
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT | O_NOFOLLOW);
  recordSize_ = recordSize;
  cutAtClose_ = true;
}

void RecordFile::Reset(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  aheadBegin_ = aheadEnd_ = 0;
  int access = FileMode == 0 ? O_RDONLY : FileMode == 1 ? O_WRONLY : O_RDWR;
  fd_ = OpenChecked(name_, access);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

void RecordFile::DropReadAhead() {
  if (aheadEnd_ == aheadBegin_) return;
  off_t back = -static_cast<off_t>(aheadEnd_ - aheadBegin_);
  aheadBegin_ = aheadEnd_ = 0;
  if (::lseek(fd_, back, SEEK_CUR) < 0) RaiseIoErrorFromErrno(errno);
}

void RecordFile::BlockWrite(const void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  DropReadAhead();
  WriteAll(fd_, static_cast<const char*>(records), count * recordSize_);
}

void RecordFile::BlockRead(void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  char* out = static_cast<char*>(records);
  std::size_t size = count * recordSize_;
  // What the read-ahead holds comes first: it is the file's next bytes.
  std::size_t taken = std::min(size, aheadEnd_ - aheadBegin_);
  if (taken > 0) std::memcpy(out, readAhead_.data() + aheadBegin_, taken);
  aheadBegin_ += taken;
  out += taken;
  size -= taken;
  if (size == 0) return;
  // 0 < size; the read-ahead is empty from here on.
  if (size >= kReadAhead) {
    if (ReadAll(fd_, out, size) != size) throw EInOutError(kIoReadPastEnd);
    return;
  }
  if (readAhead_.empty()) readAhead_.resize(kReadAhead);
  aheadBegin_ = aheadEnd_ = 0;
  aheadEnd_ = ReadAll(fd_, readAhead_.data(), kReadAhead);
  taken = std::min(size, aheadEnd_);
  std::memcpy(out, readAhead_.data(), taken);
  aheadBegin_ = taken;
  if (taken < size) throw EInOutError(kIoReadPastEnd);
}

void RecordFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  if (cutAtClose_) {
    // The cut goes where the caller's records end, before any read-ahead.
    off_t end = ::lseek(fd_, -static_cast<off_t>(aheadEnd_ - aheadBegin_), SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) {
      int error = errno;
      ::close(std::exchange(fd_, -1));
      RaiseIoErrorFromErrno(error);
    }
  }
  aheadBegin_ = aheadEnd_ = 0;
  CloseChecked(fd_);
}

// ---------------------------------------------------------------- TextFile

TextFile::~TextFile() { Discard(); }

void TextFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!partName_.empty()) ::unlink(partName_.c_str());
  partName_.clear();
  buffer_.clear();
  std::erase(OpenTexts(), this);
}

void TextFile::DiscardUnfinished(const std::string& name) {
  std::vector<TextFile*> texts = OpenTexts();
  for (TextFile* text : texts) {
    if (text->name_ == name) text->Discard();
  }
}

void TextFile::Assign(std::string name) { name_ = std::move(name); }

void TextFile::Rewrite() {
  Discard();
  CheckReplaceable(name_);
  fd_ = CreatePart(name_, partName_);
  OpenTexts().push_back(this);
  buffer_.reserve(kTextBufferSize);
}

void TextFile::Write(std::string_view text) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  if (buffer_.size() + text.size() > kTextBufferSize) Flush();
  if (text.size() >= kTextBufferSize) {
    try {
      WriteAll(fd_, text.data(), text.size());
    } catch (...) {
      Discard();
      throw;
    }
    return;
  }
  buffer_.insert(buffer_.end(), text.begin(), text.end());
}

void TextFile::Write(char c) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  if (buffer_.size() == kTextBufferSize) Flush();
  buffer_.push_back(c);
}

void TextFile::Flush() {
  // A failed write ends the text: the temporary goes at once, and later
  // writes report that the file is not open.
  try {
    WriteAll(fd_, buffer_.data(), buffer_.size());
  } catch (...) {
    Discard();
    throw;
  }
  buffer_.clear();
}

void TextFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  Flush();
  int result = ::close(std::exchange(fd_, -1));
  if (result != 0 && errno != EINTR) {
    int error = errno;
    Discard();
    RaiseIoErrorFromErrno(error);
  }
  if (::rename(partName_.c_str(), name_.c_str()) != 0) {
    int error = errno;
    Discard();
    RaiseIoErrorFromErrno(error);
  }
  partName_.clear();
  buffer_.clear();
  std::erase(OpenTexts(), this);
}

// ---------------------------------------------------------------- DeleteFile

void DeleteFile(const std::string& name) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  if (::unlink(name.c_str()) != 0) RaiseIoErrorFromErrno(errno);
}

// ---------------------------------------------------------------- RunLock

RunLock::RunLock(const std::string& digitFileName)
    : digitFileName_(digitFileName), lockName_(digitFileName + ".lock") {
  if (digitFileName.empty()) throw EInOutError(kIoInvalidName);
  for (;;) {
    int fd = OpenChecked(lockName_, O_RDWR | O_CREAT | O_NOFOLLOW);
    int result;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) throw EInOutError(kIoSharingViolation);
      RaiseIoErrorFromErrno(error);
    }
    // The holder before us removes the name before it lets go: the lock
    // counts only if the file locked is still the one under the name.
    struct stat held, named;
    if (::fstat(fd, &held) != 0) {
      int error = errno;
      ::close(fd);
      RaiseIoErrorFromErrno(error);
    }
    if (::lstat(lockName_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

RunLock::~RunLock() {
  // A text of this run still open means the run stopped: its temporary goes
  // before the directory is given back.
  TextFile::DiscardUnfinished(digitFileName_);
  // Name first, lock second: whoever opens the name from now on gets a new
  // file, and whoever waited on this one sees that it is gone.
  ::unlink(lockName_.c_str());
  ::close(fd_);
}

}  // namespace platform
