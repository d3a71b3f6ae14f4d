#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordFile::Assign(std::string name) { name_ = std::move(name); }

void RecordFile::Rewrite(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT | O_TRUNC);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

void RecordFile::Overwrite(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT);
  recordSize_ = recordSize;
  cutAtClose_ = true;
}

void RecordFile::Reset(std::size_t recordSize) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  int access = FileMode == 0 ? O_RDONLY : FileMode == 1 ? O_WRONLY : O_RDWR;
  fd_ = OpenChecked(name_, access);
  recordSize_ = recordSize;
  cutAtClose_ = false;
}

void RecordFile::BlockWrite(const void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  WriteAll(fd_, static_cast<const char*>(records), count * recordSize_);
}

void RecordFile::BlockRead(void* records, std::size_t count) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  std::size_t size = count * recordSize_;
  if (ReadAll(fd_, static_cast<char*>(records), size) != size) throw EInOutError(kIoReadPastEnd);
}

void RecordFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  if (cutAtClose_) {
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) {
      int error = errno;
      ::close(std::exchange(fd_, -1));
      RaiseIoErrorFromErrno(error);
    }
  }
  CloseChecked(fd_);
}

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TextFile::Assign(std::string name) { name_ = std::move(name); }

void TextFile::Rewrite() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  buffer_.clear();
  fd_ = OpenChecked(name_, O_WRONLY | O_CREAT | O_TRUNC);
  buffer_.reserve(kTextBufferSize);
}

void TextFile::Write(std::string_view text) {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  if (buffer_.size() + text.size() > kTextBufferSize) Flush();
  if (text.size() >= kTextBufferSize) {
    WriteAll(fd_, text.data(), text.size());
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
  // Empty the buffer first: a failed flush must not be retried by Close.
  std::vector<char> pending;
  pending.swap(buffer_);
  buffer_.reserve(kTextBufferSize);
  WriteAll(fd_, pending.data(), pending.size());
}

void TextFile::Close() {
  if (fd_ < 0) throw EInOutError(kIoFileNotOpen);
  try {
    Flush();
  } catch (...) {
    ::close(std::exchange(fd_, -1));
    throw;
  }
  CloseChecked(fd_);
}

void DeleteFile(const std::string& name) {
  if (name.empty()) throw EInOutError(kIoInvalidName);
  if (::unlink(name.c_str()) != 0) RaiseIoErrorFromErrno(errno);
}

}  // namespace platform
