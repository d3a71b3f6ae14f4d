/*
 * Turns any exception into the text a user reads by rethrowing it and catching the most specific
 * types first, so a bad_alloc, EInOutError or ETranslatableError is matched before the
 * std::exception clause could take it.
 */
#include "platform/error_text.h"

#include <new>

#include "platform/io_error.h"
#include "platform/translatable_error.h"
#include "platform/translation.h"
#include "platform/utf8.h"

namespace platform {

std::string ExceptionMessage(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    message = kOutOfMemoryText;
  } catch (const EInOutError& e) {
    // The run time's text in the windows' language (the command line has no
    // translation: the same text as what()).
    const char* text = IoErrorText(e.ErrorCode());
    message = text != nullptr ? Translate("IoError", text)
                              : TranslateQ("IoError", kIoErrorOther).arg(e.ErrorCode()).toStdString();
  } catch (const ETranslatableError& e) {
    QString text = TranslateQ(kTranslatableErrorContext, e.SourceText());
    // The argument is put in only where the translated text still holds a %1 placeholder, so a
    // translation without one is shown as it stands.
    if (text.contains(QLatin1String("%1"))) text = text.arg(Utf8(e.Argument()));
    message = text.toStdString();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown exception";
  }
  // An empty message stays empty, and "disk full" becomes "disk full.".
  if (!message.empty() && message.back() != '.') message += '.';
  return message;
}

}  // namespace platform
