#include "platform/io_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

std::string IoErrorMessage(int code) {
  switch (code) {
    case kIoFileNotFound: return "ファイルが見つかりません";
    case kIoInvalidName: return "不正なファイル名です";
    case kIoTooManyOpen: return "オープンしたファイルが多すぎます";
    case kIoAccessDenied: return "ファイルへのアクセスが拒否されました";
    case kIoReadPastEnd: return "ファイルの末尾以降を読み込みました";
    case kIoDiskFull: return "ディスクがいっぱいです";
    case kIoNotNumeric: return "入力値が数値ではありません";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "I/O エラー (%d)", code);
      return text;
    }
  }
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
    if (e.FileName().empty() && e.Detail().empty()) return {};
    if (e.FileName().empty()) return " (" + e.Detail() + ")";
    if (e.Detail().empty()) return " (" + e.FileName() + ")";
    return " (" + e.FileName() + ": " + e.Detail() + ")";
  } catch (...) {
    return {};
  }
}

}  // namespace platform
