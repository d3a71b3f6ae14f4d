// Errors whose message is a window text: marked for lupdate where it is
// written (QT_TRANSLATE_NOOP with the context kTranslatableErrorContext),
// with at most one argument in place of its "%1" (a file name).  what() is
// the source text with the argument in, as the command line prints it; the
// windows' error box shows the text in the user's language
// (platform::ExceptionMessage).  Qt-free: the engines throw these.
#pragma once

#include <stdexcept>
#include <string>

// lupdate's mark where Qt's headers are not included; the same definition
// as Qt's, so that either may come first.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace platform {

inline constexpr const char* kTranslatableErrorContext = "EngineError";

class ETranslatableError : public std::runtime_error {
 public:
  // `sourceText` must live as long as the program (a marked literal).
  explicit ETranslatableError(const char* sourceText, const std::string& argument = {})
      : std::runtime_error(WithArgument(sourceText, argument)), sourceText_(sourceText), argument_(argument) {}
  const char* SourceText() const { return sourceText_; }
  const std::string& Argument() const { return argument_; }

 private:
  static std::string WithArgument(const char* sourceText, const std::string& argument) {
    std::string text = sourceText;
    if (const std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
  }

  const char* sourceText_;
  std::string argument_;
};

}  // namespace platform
