// What an error says, in the error box and on the command line alike: the
// text part of the platform layer, on Qt Core only (the translations), so
// that the headless run needs no widgets for it.
#pragma once

#include <exception>
#include <string>

namespace platform {

// What a process short of memory says (std::bad_alloc), in the error box and
// on the command line.
inline constexpr const char* kOutOfMemoryText = "out of memory: the run needs more memory than this process may have";

// The error box's text for an exception: its message (the run time's text
// for an I/O error and a translatable error's text, both in the user's
// language; kOutOfMemoryText for std::bad_alloc), with a full stop added
// when it does not end in one.
std::string ExceptionMessage(std::exception_ptr error);

}  // namespace platform
