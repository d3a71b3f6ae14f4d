// The run time's file layer: untyped record files, text files and deletion,
// every operation checked at once.
//
// Names are relative to the current directory.  A failed operation throws
// EInOutError (platform/io_error.h) right after the system call that failed,
// which is the "check after every operation" of the programs: nothing here
// returns an error code.  Objects close their descriptor silently when
// destroyed without Close (the run was stopped by an error); that close is
// not checked, since the error that stopped the run is the one reported.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Default open mode of RecordFile::Reset: 0 read only, 1 write only, 2 read
// and write.  2 at start-up; Rewrite does not depend on it.
extern int FileMode;

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void Assign(std::string name);
  // Creates the file or empties an existing one; opened for reading and writing.
  void Rewrite(std::size_t recordSize);
  // Creates the file or opens an existing one for reading and writing without
  // emptying it; Close cuts it after the last record written.  The bytes at
  // the end are those of Rewrite, without the wait for the old pages to be
  // dropped that emptying a large file costs.
  void Overwrite(std::size_t recordSize);
  // Opens an existing file in FileMode.
  void Reset(std::size_t recordSize);
  // Writes count records; fewer written than asked is code 101.
  void BlockWrite(const void* records, std::size_t count);
  // Reads count records; fewer available than asked is code 100.
  void BlockRead(void* records, std::size_t count);
  void Close();

 private:
  std::string name_;
  int fd_ = -1;
  std::size_t recordSize_ = 0;
  bool cutAtClose_ = false;
};

// A text file open for writing, with buffered output: an error of a buffered
// write surfaces at the write that flushes the buffer or at Close.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Assign(std::string name);
  // Creates the file or empties an existing one.
  void Rewrite();
  void Write(std::string_view text);
  void Write(char c);
  // Flushes and closes.
  void Close();

 private:
  void Flush();

  std::string name_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// Deletes a file by name.
void DeleteFile(const std::string& name);

}  // namespace platform
