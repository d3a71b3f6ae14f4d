#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kSymbolicLink = "a symbolic link";

// open() with EINTR retried; a failure throws naming the file.  With
// O_NOFOLLOW a link at the name is ELOOP, reported as what it is; a FIFO
// without a reader (O_WRONLY | O_NONBLOCK) is ENXIO, reported as not a
// regular file.
int OpenChecked(const std::string& name, int flags) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) throw EInOutError(kIoAccessDenied, name, kSymbolicLink);
    if (errno == ENXIO) throw EInOutError(kIoAccessDenied, name, kNotRegular);
    RaiseIoErrorFromErrno(errno, name);
  }
  return fd;
}

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Opens an existing regular file without waiting on anything else at the
// name: O_NONBLOCK for the open (a FIFO would block it), the type checked on
// the descriptor, then O_NONBLOCK cleared for the reads and writes.
int OpenRegular(const std::string& name, int flags, FileId& id) {
  int fd = OpenChecked(name, flags | O_NONBLOCK);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    RaiseIoErrorFromErrno(error, name);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EInOutError(kIoAccessDenied, name, kNotRegular);
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(fd);
    RaiseIoErrorFromErrno(error, name);
  }
  id = IdOf(st);
  return fd;
}

// "Create, always replacing": the name is removed, then a new file created
// exclusively, so whatever stood there (a hard link to a file elsewhere, a
// FIFO, a file another process holds open) is never written.  A symbolic
// link is refused rather than removed.  The new file is noted as the run's.
int CreateReplacing(const std::string& name, FileId& id) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) throw EInOutError(kIoAccessDenied, name, kSymbolicLink);
      if (::unlink(name.c_str()) != 0 && errno != ENOENT) RaiseIoErrorFromErrno(errno, name);
    } else if (errno != ENOENT) {
      RaiseIoErrorFromErrno(errno, name);
    }
    // Created and noted with the interrupting signals held: an interruption
    // finds the file noted or not yet made.
    const InterruptsHeld held;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Something took the name between the removal and the creation: once
      // more, then give up (someone keeps putting files there).
      if (errno == EEXIST && attempt < 2) continue;
      RaiseIoErrorFromErrno(errno, name);
    }
    if (::fstat(fd, &st) != 0) {
      int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      RaiseIoErrorFromErrno(error, name);
    }
    id = IdOf(st);
    NoteRunFile(name, id);
    return fd;
  }
}

// Writes all bytes, at the descriptor's position or, with an offset of 0 or
// more, at that offset (pwrite); a write that makes no progress counts as a
// full disk.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& name, std::int64_t offset = -1) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoErrorFromErrno(errno, name);
    }
    if (n == 0) throw EInOutError(kIoDiskFull, name, "nothing more could be written");
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
}

// Reads until size bytes or end of file, at the descriptor's position or,
// with an offset of 0 or more, at that offset (pread); returns the bytes
// read.
std::size_t ReadAll(int fd, char* data, std::size_t size, const std::string& name, std::int64_t offset = -1) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = offset < 0 ? ::read(fd, data + done, size - done)
                                 : ::pread(fd, data + done, size - done,
                                           static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoErrorFromErrno(errno, name);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Code 100 for a read that met the end of the file; every byte before the
// end has been taken (the read-ahead is empty), so the descriptor's position
// is where the file ends.
EInOutError ReadPastEnd(const std::string& name, int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  return EInOutError(kIoReadPastEnd, name, "end of file after " + std::to_string(end) + " bytes");
}

void CloseChecked(int& fd, const std::string& name) {
  int result = ::close(std::exchange(fd, -1));
  if (result != 0 && errno != EINTR) RaiseIoErrorFromErrno(errno, name);
}

// True when the file's attributes forbid replacing it (immutable or
// append-only): a rename over it would fail at the end of the run.
bool FlaggedUnreplaceable(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool flagged = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return flagged;
}

bool Refused(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// "<name>.XXXXXX.part" with six letters or digits, a new choice each call.
std::string PartNameFor(const std::string& name) {
  static unsigned counter = 0;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long seed = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= (static_cast<unsigned long long>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  char suffix[7];
  for (int i = 0; i < 6; ++i) {
    suffix[i] = kLetters[seed % 62];
    seed /= 62;
  }
  suffix[6] = '\0';
  return name + "." + suffix + ".part";
}

// Creates "<name>.XXXXXX.part" exclusively (never through a link), notes it
// as the run's and returns its descriptor, open for reading and writing;
// partName receives the name, id the file's identity.
int CreatePart(const std::string& name, std::string& partName, FileId& id) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    partName = PartNameFor(name);
    const InterruptsHeld held;  // created and noted as one step
    int fd;
    do {
      fd = ::open(partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      id = IdOf(st);
      NoteRunFile(partName, id);
      return fd;
    }
    if (fd >= 0 || errno != EEXIST) {
      int error = errno;
      if (fd >= 0) {
        ::close(fd);
        ::unlink(partName.c_str());
      }
      std::string failed = std::exchange(partName, std::string());
      RaiseIoErrorFromErrno(error, failed);
    }
  }
  std::string failed = std::exchange(partName, std::string());
  RaiseIoErrorFromErrno(EEXIST, failed);
}

// Texts go to named ".part" files from the start (TextFile::UseNamedParts).
bool NamedPartsOnly = false;
// Names are put in place without RENAME_EXCHANGE (TextFile::UseRenameOnly).
bool RenameOnly = false;

// One Warn line "<name>: not removed: <reason>"; takes no memory.
void WarnNotRemoved(const std::string& name, int error) {
  char line[kRunFileNameMax + 128];
  std::snprintf(line, sizeof line, "%s: not removed: %s", name.c_str(), std::strerror(error));
  Warn(line);
}

// True when the file system has no RENAME_EXCHANGE (or RENAME_NOREPLACE)
// for these names: the call is refused as such, not for the files.
bool NoSuchRename(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int Renamed(const std::string& from, const std::string& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// The folder that holds `name`: "." for a name without one.
std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// An unnamed file (O_TMPFILE) in the folder of `name`, open for reading and
// writing, or -1 where the file system has none or /proc is missing (the
// name is given through /proc/self/fd at the end).  Other failures throw
// naming `name`.
int CreateUnnamed(const std::string& name, FileId& id) {
  if (NamedPartsOnly || ::access("/proc/self/fd", X_OK) != 0) return -1;
  int fd;
  do {
    fd = ::open(FolderOf(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // No O_TMPFILE in this file system (EOPNOTSUPP), or in this kernel,
    // which takes the flag for O_DIRECTORY (EISDIR) or rejects it (EINVAL).
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    RaiseIoErrorFromErrno(errno, name);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    RaiseIoErrorFromErrno(error, name);
  }
  id = IdOf(st);
  return fd;
}

// Gives the unnamed file `fd` a new name "<name>.XXXXXX.part" and notes it
// as the run's; partName receives the name.
void LinkPart(int fd, const FileId& id, const std::string& name, std::string& partName) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string part = PartNameFor(name);
    const InterruptsHeld held;  // linked and noted as one step
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      partName = std::move(part);
      NoteRunFile(partName, id);
      return;
    }
    if (errno != EEXIST && errno != EINTR) RaiseIoErrorFromErrno(errno, part);
  }
  RaiseIoErrorFromErrno(EEXIST, name);
}

// "<digit file>.XXXXXX.part": six letters or digits, as CreatePart makes them.
bool IsPartOf(const std::string& entry, const std::string& digitFileName) {
  const std::size_t stem = digitFileName.size() + 1;
  if (entry.size() != stem + 6 + 5 || entry.compare(0, digitFileName.size(), digitFileName) != 0 ||
      entry[digitFileName.size()] != '.' || entry.compare(stem + 6, 5, ".part") != 0) {
    return false;
  }
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem),
                     entry.begin() + static_cast<std::ptrdiff_t>(stem + 6),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Removes `name` when it is a regular file (never a link's target, a FIFO or
// a directory); errors are ignored.
void RemoveIfRegular(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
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
  fd_ = CreateReplacing(name_, id_);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

void RecordFile::Overwrite(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  aheadBegin_ = aheadEnd_ = 0;
  recordSize_ = recordSize;
  // In place only where the name still leads to the file this process
  // created there, and nothing else leads to it (a hard link made since
  // would see the new records): anything else is replaced like Rewrite does.
  FileId noted;
  struct stat st;
  if (NotedRunFile(name_, noted) && ::lstat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_nlink == 1 && IdOf(st) == noted) {
    fd_ = OpenRegular(name_, O_RDWR | O_NOFOLLOW, id_);
    if (id_ == noted) {
      cutAtClose_ = true;
      return;
    }
    ::close(std::exchange(fd_, -1));  // swapped between the two looks
  }
  fd_ = CreateReplacing(name_, id_);
  cutAtClose_ = false;
}

void RecordFile::Reset(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  aheadBegin_ = aheadEnd_ = 0;
  int access = FileMode == 0 ? O_RDONLY : FileMode == 1 ? O_WRONLY : O_RDWR;
  fd_ = OpenRegular(name_, access | O_NOFOLLOW, id_);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

std::int64_t RecordFile::Size() const {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseIoErrorFromErrno(errno, name_);
  return st.st_size;
}

void RecordFile::DropReadAhead() {
  if (aheadEnd_ == aheadBegin_) return;
  off_t back = -static_cast<off_t>(aheadEnd_ - aheadBegin_);
  aheadBegin_ = aheadEnd_ = 0;
  if (::lseek(fd_, back, SEEK_CUR) < 0) RaiseIoErrorFromErrno(errno, name_);
}

void RecordFile::BlockWrite(const void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  DropReadAhead();
  WriteAll(fd_, static_cast<const char*>(records), count * recordSize_, name_);
}

void RecordFile::BlockRead(void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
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
    if (ReadAll(fd_, out, size, name_) != size) throw ReadPastEnd(name_, fd_);
    return;
  }
  if (readAhead_.empty()) readAhead_.resize(kReadAhead);
  aheadBegin_ = aheadEnd_ = 0;
  aheadEnd_ = ReadAll(fd_, readAhead_.data(), kReadAhead, name_);
  taken = std::min(size, aheadEnd_);
  std::memcpy(out, readAhead_.data(), taken);
  aheadBegin_ = taken;
  if (taken < size) throw ReadPastEnd(name_, fd_);
}

void RecordFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (cutAtClose_) {
    // The cut goes where the caller's records end, before any read-ahead.
    off_t end = ::lseek(fd_, -static_cast<off_t>(aheadEnd_ - aheadBegin_), SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) {
      int error = errno;
      ::close(std::exchange(fd_, -1));
      RaiseIoErrorFromErrno(error, name_);
    }
  }
  aheadBegin_ = aheadEnd_ = 0;
  CloseChecked(fd_, name_);
}

// ---------------------------------------------------------------- TextFile

void (*TextFile::BeforeRenameHook)(const std::string& partName) = nullptr;
void (*TextFile::AfterRenameHook)(const std::string& name) = nullptr;

void TextFile::UseNamedParts(bool named) { NamedPartsOnly = named; }

void TextFile::UseRenameOnly(bool renameOnly) { RenameOnly = renameOnly; }

TextFile::~TextFile() { Discard(); }

void TextFile::Discard() {
  if (placed_) TakeBack();  // nothing more can be done where it fails
  placed_ = false;
  asideName_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!partName_.empty()) {
    // Only this text's own file: whatever someone put at the name stays.
    struct stat st;
    if (::lstat(partName_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IdOf(st) == id_ &&
        ::unlink(partName_.c_str()) != 0 && errno != ENOENT) {
      WarnNotRemoved(partName_, errno);  // an append-only folder keeps it
    }
    ForgetRunFile(partName_);
  }
  partName_.clear();
  unnamed_ = false;
  buffer_.clear();
  std::erase(OpenTexts(), this);
}

void TextFile::DiscardUnfinished(const std::string& name) {
  // No copy of the list: this runs as a run unwinds, also when no memory is
  // left.  Discard takes the text out of the list.
  std::vector<TextFile*>& texts = OpenTexts();
  for (std::size_t i = 0; i < texts.size();) {
    if (texts[i]->name_ == name) {
      texts[i]->Discard();
    } else {
      ++i;
    }
  }
}

void TextFile::Assign(std::string name) { name_ = std::move(name); }

void TextFile::Rewrite() {
  Discard();
  CheckReplaceable(name_);
  fd_ = CreateUnnamed(name_, id_);
  unnamed_ = fd_ >= 0;
  if (!unnamed_) fd_ = CreatePart(name_, partName_, id_);
  OpenTexts().push_back(this);
  buffer_.reserve(kTextBufferSize);
}

void TextFile::Write(std::string_view text) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (buffer_.size() + text.size() > kTextBufferSize) Flush();
  if (text.size() >= kTextBufferSize) {
    try {
      WriteAll(fd_, text.data(), text.size(), Where());
    } catch (...) {
      Discard();
      throw;
    }
    return;
  }
  buffer_.insert(buffer_.end(), text.begin(), text.end());
}

void TextFile::Write(char c) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (buffer_.size() == kTextBufferSize) Flush();
  buffer_.push_back(c);
}

void TextFile::Flush() {
  // A failed write ends the text: its file goes at once, and later writes
  // report that the file is not open.
  try {
    WriteAll(fd_, buffer_.data(), buffer_.size(), Where());
  } catch (...) {
    Discard();
    throw;
  }
  buffer_.clear();
}

std::int64_t TextFile::Flushed() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  Flush();
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseIoErrorFromErrno(errno, name_);
  return st.st_size;
}

std::size_t TextFile::ReadBack(std::int64_t offset, char* into, std::size_t size) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (offset < 0) RaiseIoErrorFromErrno(EINVAL, name_);  // not the descriptor's position
  if (!buffer_.empty()) Flush();
  return ReadAll(fd_, into, size, name_, offset);
}

void TextFile::WriteBack(std::int64_t offset, std::string_view bytes) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (offset < 0) RaiseIoErrorFromErrno(EINVAL, name_);
  if (!buffer_.empty()) Flush();
  WriteAll(fd_, bytes.data(), bytes.size(), name_, offset);
}

void TextFile::NamePart() {
  if (partName_.empty()) LinkPart(fd_, id_, name_, partName_);
}

void TextFile::Place() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!RenameOnly) {
      // One step: the text under the name, the earlier file at the ".part".
      if (Renamed(partName_, name_, RENAME_EXCHANGE) == 0) {
        placed_ = exchanged_ = true;
        asideName_ = partName_;
        struct stat st;
        if (::lstat(asideName_.c_str(), &st) == 0) {
          earlierId_ = IdOf(st);
          if (S_ISDIR(st.st_mode)) {
            TakeBack();
            RaiseIoErrorFromErrno(EISDIR, name_);
          }
        }
        return;
      }
      const int error = errno;
      if (error == ENOENT) {
        struct stat st;
        if (::lstat(partName_.c_str(), &st) != 0) RaiseIoErrorFromErrno(ENOENT, partName_);
        // No earlier file: the text goes in unless one came meanwhile.
        if (Renamed(partName_, name_, RENAME_NOREPLACE) == 0) {
          placed_ = true;
          exchanged_ = false;
          asideName_.clear();
          return;
        }
        if (errno == EEXIST) continue;
        if (!NoSuchRename(errno)) RaiseIoErrorFromErrno(errno, name_);
      } else if (!NoSuchRename(error)) {
        RaiseIoErrorFromErrno(error, name_);
      }
    }
    break;
  }
  // Two steps where the file system cannot exchange: the earlier file to a
  // ".part" name of its own, then the text renamed in.  The name is empty in
  // between.
  struct stat st;
  if (::lstat(name_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) RaiseIoErrorFromErrno(EISDIR, name_);
    std::string aside;
    struct stat free;
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
      std::string candidate = PartNameFor(name_);
      if (::lstat(candidate.c_str(), &free) != 0 && errno == ENOENT) aside = std::move(candidate);
    }
    if (aside.empty()) RaiseIoErrorFromErrno(EEXIST, name_);
    if (::rename(name_.c_str(), aside.c_str()) != 0) RaiseIoErrorFromErrno(errno, name_);
    asideName_ = std::move(aside);
    earlierId_ = IdOf(st);
  } else if (errno != ENOENT) {
    RaiseIoErrorFromErrno(errno, name_);
  } else {
    asideName_.clear();
  }
  if (::rename(partName_.c_str(), name_.c_str()) != 0) {
    const int error = errno;
    if (!asideName_.empty()) ::rename(asideName_.c_str(), name_.c_str());
    asideName_.clear();
    RaiseIoErrorFromErrno(error, error == ENOENT ? partName_ : name_);
  }
  placed_ = true;
  exchanged_ = false;
}

int TextFile::TakeBack() {
  if (!placed_) return 0;
  if (exchanged_) {
    if (Renamed(partName_, name_, RENAME_EXCHANGE) == 0) {
      placed_ = false;
      return 0;
    }
    // The name emptied since: the earlier file simply goes back.
    if (errno != ENOENT || ::rename(partName_.c_str(), name_.c_str()) != 0) return errno;
    placed_ = false;
    return 0;
  }
  // What the name leads to came from the ".part" name: back there, then the
  // earlier file back under the name.
  if (::rename(name_.c_str(), partName_.c_str()) != 0 && errno != ENOENT) return errno;
  if (!asideName_.empty() && ::rename(asideName_.c_str(), name_.c_str()) != 0) return errno;
  placed_ = false;
  return 0;
}

void TextFile::PutInPlace() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (placed_) return;
  try {
    Flush();
    NamePart();
    if (BeforeRenameHook != nullptr) BeforeRenameHook(partName_);
    Place();
    if (AfterRenameHook != nullptr) AfterRenameHook(name_);
    // Looked at after the step, not before it: whatever was swapped in at
    // the ".part" name has now come to the name, and goes back.
    struct stat st;
    if (::lstat(name_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IdOf(st) != id_) {
      if (const int error = TakeBack()) RaiseIoErrorFromErrno(error, name_);
      throw EInOutError(kIoAccessDenied, partName_, "not the file this run wrote");
    }
  } catch (...) {
    Discard();
    throw;
  }
}

void TextFile::Finished() {
  ForgetRunFile(partName_);
  partName_.clear();
  asideName_.clear();
  placed_ = exchanged_ = false;
  unnamed_ = false;
  // Settled: a failed close can no longer take it back.
  ::close(std::exchange(fd_, -1));
  buffer_.clear();
  std::erase(OpenTexts(), this);
}

void TextFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  if (!placed_) {
    const InterruptsHeld held;  // placed and settled as one step
    PutInPlace();
    Close();
    return;
  }
  // The earlier file goes, while its name still leads to it.
  struct stat st;
  if (!asideName_.empty() && ::lstat(asideName_.c_str(), &st) == 0 && IdOf(st) == earlierId_ &&
      ::unlink(asideName_.c_str()) != 0 && errno != ENOENT) {
    WarnNotRemoved(asideName_, errno);
  }
  Finished();
}

void TextFile::SetAside() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen, name_, "not open");
  const std::string wrong = name_ + kSetAsideSuffix;
  try {
    Flush();
    NamePart();
    if (const int error = TakeBack()) RaiseIoErrorFromErrno(error, name_);
    if (::rename(partName_.c_str(), wrong.c_str()) != 0) {
      RaiseIoErrorFromErrno(errno, errno == ENOENT ? partName_ : wrong);
    }
    struct stat st;
    if (::lstat(wrong.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IdOf(st) != id_) {
      throw EInOutError(kIoAccessDenied, partName_, "not the file this run wrote");
    }
  } catch (...) {
    Discard();
    throw;
  }
  Finished();
}

// ---------------------------------------------------------------- functions

void DeleteFile(const std::string& name) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  if (::unlink(name.c_str()) != 0) RaiseIoErrorFromErrno(errno, name);
  ForgetRunFile(name);
}

void RemoveRunTemporary(const std::string& name) {
  if (const int error = RemoveRunFile(name)) WarnNotRemoved(name, error);  // no memory taken: the run is over
}

void CheckReplaceable(const std::string& name) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  // The folder takes the temporary and the rename.
  if (::faccessat(AT_FDCWD, FolderOf(name).c_str(), W_OK | X_OK, AT_EACCESS) != 0 && Refused(errno)) {
    throw EInOutError(IoCodeFromErrno(errno), name, std::string("its folder: ") + std::strerror(errno));
  }
  // Files can be made in an append-only folder but never renamed or removed:
  // the text could not go in place, nor the run's files away.
  if (FlaggedUnreplaceable(FolderOf(name))) {
    throw EInOutError(kIoAccessDenied, name, "its folder: immutable or append-only");
  }
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    RaiseIoErrorFromErrno(errno, name);
  }
  if (S_ISLNK(st.st_mode)) return;  // the rename replaces the link, never its target
  if (!S_ISREG(st.st_mode)) throw EInOutError(kIoAccessDenied, name, kNotRegular);
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && Refused(errno)) {
    RaiseIoErrorFromErrno(errno, name);
  }
  if (FlaggedUnreplaceable(name)) throw EInOutError(kIoAccessDenied, name, "immutable or append-only");
}

std::string ReadRegularFile(const std::string& name, bool followLinks) {
  FileId id;
  int fd = OpenRegular(name, O_RDONLY | (followLinks ? 0 : O_NOFOLLOW), id);
  std::string text;
  try {
    char chunk[1 << 16];
    for (;;) {
      const std::size_t got = ReadAll(fd, chunk, sizeof chunk, name);
      text.append(chunk, got);
      if (got < sizeof chunk) break;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return text;
}

// ---------------------------------------------------------------- RunLock

RunLock::RunLock(const std::string& digitFileName, const std::string& program, std::vector<std::string> temporaries)
    : digitFileName_(digitFileName), lockName_(digitFileName + ".lock"), temporaries_(std::move(temporaries)) {
  if (digitFileName.empty()) throw EInOutError(kIoInvalidName);
  const InterruptsHeld quiet;  // the lock file is noted before an interruption can see it
  for (;;) {
    int fd = OpenChecked(lockName_, O_RDWR | O_CREAT | O_NOFOLLOW);
    int result;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        throw EInOutError(kIoSharingViolation, lockName_,
                          "another " + (program.empty() ? std::string() : program + " ") + "run is using this folder");
      }
      RaiseIoErrorFromErrno(error, lockName_);
    }
    // The holder before us removes the name before it lets go: the lock
    // counts only if the file locked is still the one under the name.
    struct stat held, named;
    if (::fstat(fd, &held) != 0) {
      int error = errno;
      ::close(fd);
      RaiseIoErrorFromErrno(error, lockName_);
    }
    if (::lstat(lockName_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      NoteRunFile(lockName_, IdOf(held));
      firstNote_ = NextRunFileSequence();
      break;
    }
    ::close(fd);
  }
  ClearLeftovers();
  try {
    CheckTemporaryNames();
  } catch (...) {
    Release();
    throw;
  }
}

void RunLock::CheckTemporaryNames() const {
  for (const std::string& name : temporaries_) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) throw EInOutError(kIoAccessDenied, name, kSymbolicLink);
    if (S_ISDIR(st.st_mode)) RaiseIoErrorFromErrno(EISDIR, name);
  }
}

void RunLock::ClearLeftovers() const {
  if (DIR* folder = ::opendir(".")) {
    // Names first, removal after: the directory is not changed under readdir.
    std::vector<std::string> partFiles;
    while (const dirent* entry = ::readdir(folder)) {
      if (IsPartOf(entry->d_name, digitFileName_)) partFiles.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    for (const std::string& part : partFiles) RemoveIfRegular(part);
  }
  for (const std::string& name : temporaries_) RemoveIfRegular(name);
}

RunLock::~RunLock() {
  // A text of this run still open means the run stopped: its file goes
  // before the directory is given back, and so do the temporaries the run
  // made and did not delete.
  TextFile::DiscardUnfinished(digitFileName_);
  for (const std::string& name : temporaries_) {
    if (const int error = RemoveRunFile(name, firstNote_)) WarnNotRemoved(name, error);
  }
  Release();
}

void RunLock::Release() {
  // Name first, lock second: whoever opens the name from now on gets a new
  // file, and whoever waited on this one sees that it is gone.  The name is
  // removed only while it still leads to the file locked: a lock file that
  // another run created after someone removed ours is that run's.
  struct stat held, named;
  if (::fstat(fd_, &held) == 0 && ::lstat(lockName_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino && ::unlink(lockName_.c_str()) != 0 && errno != ENOENT) {
    WarnNotRemoved(lockName_, errno);  // an append-only folder keeps it; the next run takes it over
  }
  ForgetRunFile(lockName_);
  ::close(fd_);
}

}  // namespace platform
