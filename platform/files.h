// The run time's file layer: untyped record files, text files, deletion and
// the lock that gives a run its directory's files, every operation checked at
// once.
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
  // Creates the file or empties an existing one; opened for reading and
  // writing.  A symbolic link at the name is not followed: the open fails
  // (code 5) instead of writing over the link's target.
  void Rewrite(std::size_t recordSize);
  // Creates the file or opens an existing one for reading and writing without
  // emptying it; Close cuts it after the last record written.  The bytes at
  // the end are those of Rewrite, without the wait for the old pages to be
  // dropped that emptying a large file costs.  Links are refused as by
  // Rewrite.
  void Overwrite(std::size_t recordSize);
  // Opens an existing file in FileMode.
  void Reset(std::size_t recordSize);
  // Writes count records; fewer written than asked is code 101.
  void BlockWrite(const void* records, std::size_t count);
  // Reads count records; fewer available than asked is code 100.  Small
  // reads are served from a read-ahead buffer of kReadAhead bytes, so a loop
  // of one-record reads costs one system call per buffer, not per record;
  // reads of a buffer's size or more go to the system directly.
  void BlockRead(void* records, std::size_t count);
  void Close();

  static constexpr std::size_t kReadAhead = 1 << 16;

 private:
  // Drops the read-ahead and moves the descriptor back to the position the
  // caller has reached, before a write or a cut.
  void DropReadAhead();

  std::string name_;
  int fd_ = -1;
  std::size_t recordSize_ = 0;
  bool cutAtClose_ = false;
  std::vector<char> readAhead_;  // allocated at the first small read
  std::size_t aheadBegin_ = 0;   // unread bytes are readAhead_[aheadBegin_, aheadEnd_)
  std::size_t aheadEnd_ = 0;
};

// A text file written as a whole: the text goes to a new file under a
// temporary name in the same directory ("<name>.XXXXXX.part") and Close
// renames it over the name.  Until Close succeeds the old file stays as it
// was, so a run that fails (full disk, an error of its own) keeps the previous
// result whole and leaves nothing under the name that looks finished; the
// temporary is removed when the file fails or is destroyed without Close.
// Output is buffered: an error of a buffered write surfaces at the write that
// flushes the buffer or at Close.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Assign(std::string name);
  // Starts a new text for the name.  Checked at once, as creating the file
  // would be: a directory or another special file at the name is code 5, and
  // so is an existing file that may not be written; a directory that cannot
  // take the temporary gives its own error.
  void Rewrite();
  void Write(std::string_view text);
  void Write(char c);
  // Flushes, closes and puts the text in place under the name.
  void Close();

  // Discards every text for `name` still being written (a run that stopped
  // with its digit file in a global); RunLock calls it when a run ends.
  static void DiscardUnfinished(const std::string& name);

 private:
  void Flush();
  // Closes the descriptor and removes the temporary; no error is reported.
  void Discard();

  std::string name_;
  std::string partName_;  // the temporary while a text is being written
  int fd_ = -1;
  std::vector<char> buffer_;
};

// Deletes a file by name.
void DeleteFile(const std::string& name);

// Takes the current directory's files of one program for a whole run, the
// way the run time refuses a second writer: an exclusive advisory lock
// (flock) on "<digit file name>.lock", held from construction to destruction.
// A second RunLock on the same name, in this process or another, fails at
// once with EInOutError code 32 (a sharing violation) and touches nothing.
// The lock file is created without following a symbolic link and removed by
// its holder; one left behind by a killed process is taken over, since the
// lock died with its holder.  Different names ("noxel.dat", "Noxel.dat") do
// not block each other.  When the lock goes, a digit file of the run that is
// still being written (the run stopped) is discarded with its temporary.
class RunLock {
 public:
  explicit RunLock(const std::string& digitFileName);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::string& LockFileName() const { return lockName_; }

 private:
  std::string digitFileName_;
  std::string lockName_;
  int fd_ = -1;
};

}  // namespace platform
