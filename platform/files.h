// The run time's file layer: untyped record files, text files, deletion and
// the lock that gives a run its directory's files, every operation checked at
// once.
//
// Names are relative to the current directory.  A failed operation throws
// EInOutError (platform/io_error.h) right after the system call that failed,
// which is the "check after every operation" of the programs: nothing here
// returns an error code.  The error names the file and carries the system's
// reason (FileName, Detail).  Objects close their descriptor silently when
// destroyed without Close (the run was stopped by an error); that close is
// not checked, since the error that stopped the run is the one reported.
//
// Every file this layer creates (record files, a text's temporary, the lock
// file) is noted in platform/run_files.h until it is removed or renamed, so
// that an interrupted run can remove it.  Files are opened for reading only
// when they are regular files (a FIFO or a device at the name is an error,
// never a wait), and temporaries never through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_files.h"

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
  // Creates a new, empty file under the name, opened for reading and
  // writing: whatever was at the name (a file, a hard link to a file
  // elsewhere, a FIFO) is removed first and the file created exclusively, so
  // nothing is ever written through an old name.  A symbolic link at the name
  // is refused (code 5) and left alone, and so is a directory.
  void Rewrite(std::size_t recordSize);
  // As Rewrite, except that the file this process created last under the
  // name (the same device and inode, still there, no other link to it) is
  // opened again and rewritten in place: Close cuts it after the last record
  // written.  The bytes at the end are those of Rewrite, without the wait for
  // the old pages to be dropped that emptying a large file costs.
  void Overwrite(std::size_t recordSize);
  // Opens an existing regular file in FileMode, never through a symbolic
  // link; anything else at the name is code 5.
  void Reset(std::size_t recordSize);
  // Writes count records; fewer written than asked is code 101.
  void BlockWrite(const void* records, std::size_t count);
  // Reads count records; fewer available than asked is code 100.  Small
  // reads are served from a read-ahead buffer of kReadAhead bytes, so a loop
  // of one-record reads costs one system call per buffer, not per record;
  // reads of a buffer's size or more go to the system directly.
  void BlockRead(void* records, std::size_t count);
  void Close();

  // Device and inode of the open file.
  FileId Id() const { return id_; }
  // Size of the open file in bytes.
  std::int64_t Size() const;

  static constexpr std::size_t kReadAhead = 1 << 16;

 private:
  // Drops the read-ahead and moves the descriptor back to the position the
  // caller has reached, before a write or a cut.
  void DropReadAhead();

  std::string name_;
  int fd_ = -1;
  FileId id_;
  std::size_t recordSize_ = 0;
  bool cutAtClose_ = false;
  std::vector<char> readAhead_;  // allocated at the first small read
  std::size_t aheadBegin_ = 0;   // unread bytes are readAhead_[aheadBegin_, aheadEnd_)
  std::size_t aheadEnd_ = 0;
};

// A text file written as a whole, and put in place under its name only when
// complete and checked.  The text goes to an unnamed file in the name's
// folder (O_TMPFILE), which has no name to open, replace or remove it by
// (a process of the same user can still reach it through /proc/<pid>/fd);
// where the file system has no unnamed files (or /proc is missing), to a new
// file "<name>.XXXXXX.part" instead.  PutInPlace gives the unnamed file its
// ".part" name and exchanges that with the name in one step (renameat2,
// RENAME_EXCHANGE), so the earlier file now stands at the ".part" name; then
// it looks at what the name leads to.  Anything but this very file (device
// and inode) there, whatever was swapped in at the ".part" name before the
// step, is exchanged back at once: the earlier file is under its name again
// and the error names the ".part".  Where the file system cannot exchange
// names, the earlier file is renamed to a ".part" name of its own first and
// the text renamed in after it, with the same look and the same way back.
// Close then lets the earlier file go; SetAside instead puts the earlier
// file back and leaves the text beside it as "<name>.wrong".  Until Close
// the earlier file is kept, so a run that fails (full disk, an error of its
// own) keeps the previous result whole; the text is dropped when the file
// fails or is destroyed without Close or SetAside (a ".part" only while it
// is still this file's).  Output is buffered: an error of a buffered write
// surfaces at the write that flushes the buffer, at Flushed or at
// PutInPlace.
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
  // take the text gives its own error.
  void Rewrite();
  void Write(std::string_view text);
  void Write(char c);

  // Writes out what is buffered; returns the text's length in bytes.  The
  // text can then be read back and changed from the file itself, never
  // through a name: ReadBack gives up to `size` bytes from `offset` (fewer at
  // the end), WriteBack replaces bytes in place.  Both throw EInOutError
  // naming the file on failure.
  std::int64_t Flushed();
  std::size_t ReadBack(std::int64_t offset, char* into, std::size_t size);
  void WriteBack(std::int64_t offset, std::string_view bytes);

  // Flushes and puts the text in place under the name, the earlier file
  // kept aside (above).  Throws EInOutError, the earlier file back under the
  // name and the text dropped, when the name does not lead to this text
  // afterwards.  The caller holds the interrupting signals (InterruptsHeld)
  // from here to Close or SetAside, so that an interruption never finds the
  // earlier file aside.  ReadBack reads the text as it stands under the name.
  void PutInPlace();
  // Puts the text in place if PutInPlace has not, then lets the earlier
  // file go.  After that nothing can fail: a failed removal of the earlier
  // file is one Warn line, and the descriptor's close is not checked.
  void Close();
  // Wrong digits never replace an earlier file: the earlier file goes back
  // under the name (where PutInPlace moved it) and the text is renamed to
  // "<name>.wrong" (kSetAsideSuffix), replacing an earlier one there.  A
  // failure throws EInOutError, the text dropped.
  void SetAside();
  // Drops the text: the earlier file goes back under the name where
  // PutInPlace moved it, and the text's ".part", while still this text's
  // file, is removed (a removal that fails costs one Warn line).  No error
  // is reported.
  void Discard();

  // Whether PutInPlace has put the text under the name (until Close).
  bool InPlace() const { return placed_; }

  // Whether Rewrite made an unnamed file (false: a named ".part").
  bool Unnamed() const { return unnamed_; }
  // Name of the ".part" while the text has one, else empty.
  const std::string& PartName() const { return partName_; }

  // Discards every text for `name` still being written (a run that stopped
  // with its digit file in a global); RunLock calls it when a run ends.
  static void DiscardUnfinished(const std::string& name);

  // Texts from now on go to named ".part" files from the start, as where
  // the file system has no unnamed files (for tests; false by default).
  static void UseNamedParts(bool named);

  // Names are put in place by renaming the earlier file aside first and the
  // text in after it, as where the file system cannot exchange two names
  // (for tests; false by default).
  static void UseRenameOnly(bool renameOnly);

  // Called by PutInPlace with the ".part" name once it leads to the text,
  // just before the step that puts it in place, after every look at it by
  // name: lets tests put something else there.  Null by default.
  static void (*BeforeRenameHook)(const std::string& partName);
  // Called by PutInPlace right after that step, before the name is looked
  // at, with the name: lets tests act in the moment after the rename.  Null
  // by default.
  static void (*AfterRenameHook)(const std::string& name);

  // What SetAside appends to the name.
  static constexpr const char* kSetAsideSuffix = ".wrong";

 private:
  void Flush();
  // Gives the text its ".part" name where it has none yet.
  void NamePart();
  // Puts the text at the name and the earlier file, if any, at asideName_.
  void Place();
  // Undoes Place: the earlier file back under the name, what stands at the
  // name now back at the ".part" name.  Returns errno of a step that failed
  // (the state is then left as it is), else 0.
  int TakeBack();
  // After Close or SetAside: the descriptor closed, nothing left to drop.
  void Finished();
  // The name write errors give: the ".part" while there is one.
  const std::string& Where() const { return partName_.empty() ? name_ : partName_; }

  std::string name_;
  std::string partName_;  // the ".part" while the text has one
  bool unnamed_ = false;  // written to an O_TMPFILE file
  int fd_ = -1;
  FileId id_;
  // Between PutInPlace and Close: the text is under the name, and the file
  // that stood there before at asideName_ (empty: there was none) with
  // identity earlierId_; exchanged_ when one exchange did both.
  bool placed_ = false;
  bool exchanged_ = false;
  std::string asideName_;
  FileId earlierId_;
  std::vector<char> buffer_;
};

// Removes the run's temporary `name` once the run's result is in place: only
// while the name still leads to the file this process created there (as
// noted), never a file someone else put at the name.  A name that is gone or
// leads elsewhere is fine; a file that cannot be removed costs one Warn line
// ("noxel1.tmp: not removed: <reason>"), never an error.
void RemoveRunTemporary(const std::string& name);

// Deletes a file by name.
void DeleteFile(const std::string& name);

// Throws EInOutError (code 5 unless the system says otherwise) when a text
// could not be put in place under `name` at the end of a run: something
// other than a regular file or a symbolic link at the name, a file that may
// not be written or replaced (read only, immutable or append-only), or a
// folder that may not be written or is immutable or append-only (its files
// could not be renamed or removed).  TextFile::Rewrite checks this; a run that
// writes its text only at the end checks it at its start.
void CheckReplaceable(const std::string& name);

// The whole content of the regular file `name` (a symbolic link is followed
// only with `followLinks`; otherwise it is code 5).  Anything else at the name
// (a FIFO, a device, a directory) or a failed read throws EInOutError naming
// the file; nothing waits.
std::string ReadRegularFile(const std::string& name, bool followLinks = true);

// Takes the current directory's files of one program for a whole run, the
// way the run time refuses a second writer: an exclusive advisory lock
// (flock) on "<digit file name>.lock", held from construction to destruction.
// A second RunLock on the same name, in this process or another, fails at
// once with EInOutError code 32 (a sharing violation, "another <program> run
// is using this folder") and touches nothing.  The lock file is created
// without following a symbolic link and removed by its holder, but only
// while the name still leads to the file it locked; one left behind by a
// killed process is taken over, since the lock died with its holder.
// Different names ("noxel.dat", "Noxel.dat") do not block each other.
//
// Once it holds the lock, a run clears what killed runs of its program left:
// "<digit file name>.XXXXXX.part" files and the program's `temporaries`,
// regular files only (a link, FIFO or directory at such a name stays).  Then
// each of `temporaries` is looked at: a symbolic link or a directory at one
// of the names, which would stop the run when it comes to that file, stops
// it now with that error (the lock given back).  When the lock goes, a digit
// file of the run that is still being written (the run stopped) is
// discarded, and each of `temporaries` this run created and has not deleted
// is removed while its name still leads to the run's own file.  While the
// lock is held the run counts as holding files (RunHoldsFiles).  A file of
// the run that cannot be removed at its end (an append-only folder) costs
// one Warn line naming it.
class RunLock {
 public:
  explicit RunLock(const std::string& digitFileName, const std::string& program = {},
                   std::vector<std::string> temporaries = {});
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::string& LockFileName() const { return lockName_; }

 private:
  // Removes the leftovers of killed runs; errors are ignored (a file that
  // cannot be removed is replaced or reported when the run comes to it).
  void ClearLeftovers() const;
  // Throws what creating each temporary would throw for a link or a
  // directory at its name.
  void CheckTemporaryNames() const;
  // Gives the lock back: the name removed while it leads to the file locked.
  void Release();

  std::string digitFileName_;
  std::string lockName_;
  std::vector<std::string> temporaries_;
  std::uint64_t firstNote_ = 0;  // run files noted from here on are this run's
  int fd_ = -1;
  RunHoldsFiles holding_;
};

}  // namespace platform
