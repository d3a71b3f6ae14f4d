// I/O errors of the run time's file layer.
//
// Every checked file operation that fails throws EInOutError with a code in
// the run time's numbering: 2 file not found, 3 invalid file name, 4 too many
// open files, 5 access denied (also a symbolic link where a file is to be
// created), 32 sharing violation (another run holds the files), 100 read past
// end of file, 101 disk full (also a short write), 103 file not open, 106
// input not numeric.  System errors
// without a run-time equivalent get 1000 + errno, so they can never be
// mistaken for one of the codes above.  The message is the run time's text for
// the code; the default error box adds the full stop.  The file concerned and
// the system's reason travel beside it (FileName, Detail) for the command
// line's error line, so that what() stays the error box's text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidName = 3;
inline constexpr int kIoTooManyOpen = 4;
inline constexpr int kIoAccessDenied = 5;
inline constexpr int kIoSharingViolation = 32;
inline constexpr int kIoReadPastEnd = 100;
inline constexpr int kIoDiskFull = 101;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoNotNumeric = 106;

// The run time's message for an I/O error code, without a trailing full stop.
std::string IoErrorMessage(int code);
// The same as source texts for the windows' translation (context "IoError"):
// the code's own text, or null for a code without one, whose message is
// kIoErrorOther with %1 replaced by the code.
const char* IoErrorText(int code);
extern const char* const kIoErrorOther;

// Maps a system errno to the run time's I/O error code.
int IoCodeFromErrno(int err);

class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code, std::string fileName = {}, std::string detail = {});
  int ErrorCode() const { return code_; }
  // The file the failed operation was on ("noxel1.tmp"), or empty.
  const std::string& FileName() const { return fileName_; }
  // Why, in the system's words ("Permission denied") or the program's
  // ("a group outside 0..99999999 at record 700"), or empty.
  const std::string& Detail() const { return detail_; }

 private:
  int code_;
  std::string fileName_;
  std::string detail_;
};

// Throws EInOutError(IoCodeFromErrno(err)) naming `fileName`, with the
// system's text for err as the detail.
[[noreturn]] void RaiseIoErrorFromErrno(int err, const std::string& fileName = {});

// " (<file>: <detail>)" for an EInOutError that carries them (either part may
// be missing), else empty: what the command line adds after the error box's
// text.
std::string IoErrorWhere(std::exception_ptr error);

}  // namespace platform
