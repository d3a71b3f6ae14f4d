/*
 * Maps run-time I/O error codes to message text and errno values to those codes. It also builds
 * EInOutError, which carries the code, the file and the system's reason. RaiseIoErrorFromErrno
 * chains IoCodeFromErrno, the constructor's lookup through IoErrorMessage, and strerror.
 * IoErrorWhere rethrows a stored exception to recover the file and detail for a suffix.
 */
#include "platform/io_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

// lupdate's mark for the windows' translation (the error box translates
// these texts, platform/dialogs.cpp); this layer has no Qt headers.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace platform {

const char* const kIoErrorOther = QT_TRANSLATE_NOOP("IoError", "I/O エラー (%1)");

// Codes 32 and 103 have no case here, so they get null and the generic text.
const char* IoErrorText(int code) {
  switch (code) {
    case kIoFileNotFound: return QT_TRANSLATE_NOOP("IoError", "ファイルが見つかりません");
    case kIoInvalidName: return QT_TRANSLATE_NOOP("IoError", "不正なファイル名です");
    case kIoTooManyOpen: return QT_TRANSLATE_NOOP("IoError", "オープンしたファイルが多すぎます");
    case kIoAccessDenied: return QT_TRANSLATE_NOOP("IoError", "ファイルへのアクセスが拒否されました");
    case kIoReadPastEnd: return QT_TRANSLATE_NOOP("IoError", "ファイルの末尾以降を読み込みました");
    case kIoDiskFull: return QT_TRANSLATE_NOOP("IoError", "ディスクがいっぱいです");
    case kIoNotNumeric: return QT_TRANSLATE_NOOP("IoError", "入力値が数値ではありません");
    default: return nullptr;
  }
}

std::string IoErrorMessage(int code) {
  if (const char* text = IoErrorText(code)) return text;
  std::string text = kIoErrorOther;
  // kIoErrorOther contains "%1", so find always hits; code 32 gives "I/O エラー (32)".
  text.replace(text.find("%1"), 2, std::to_string(code));
  return text;
}

int IoCodeFromErrno(int err) {
  switch (err) {
    case ENOENT: return kIoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return kIoInvalidName;
    case EMFILE:
    case ENFILE: return kIoTooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBADF:
    case ETXTBSY:
    case ELOOP: return kIoAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kIoDiskFull;
    // Unmapped errno values land at 1000 and above, so errno 5 becomes 1005.
    default: return 1000 + err;
  }
}

EInOutError::EInOutError(int code, std::string fileName, std::string detail)
    : std::runtime_error(IoErrorMessage(code)), code_(code), fileName_(std::move(fileName)), detail_(std::move(detail)) {}

void RaiseIoErrorFromErrno(int err, const std::string& fileName) {
  throw EInOutError(IoCodeFromErrno(err), fileName, std::strerror(err));
}

std::string IoErrorWhere(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EInOutError& e) {
    // Either part may be empty, and each combination has its own form: file "a.tmp" with detail
    // "No space left on device" gives " (a.tmp: No space left on device)".
    if (e.FileName().empty() && e.Detail().empty()) return {};
    if (e.FileName().empty()) return " (" + e.Detail() + ")";
    if (e.Detail().empty()) return " (" + e.FileName() + ")";
    return " (" + e.FileName() + ": " + e.Detail() + ")";
  } catch (...) {
    return {};
  }
}

}  // namespace platform
