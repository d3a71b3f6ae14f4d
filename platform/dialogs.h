// Modal message dialogs with a single OK button, centred on the screen, with
// a close button but no minimise or maximise button, and at least as wide as
// CaptionRoom of their caption.
//
// Texts are UTF-8.  Each call returns when the dialog has been dismissed; the
// event loop runs meanwhile, so the window behind paints but takes no input.
#pragma once

#include <exception>
#include <string>
#include <string_view>

class QWidget;

namespace platform {

// Information kind: information icon, caption "情報".  Parent = main form.
void ShowInformation(std::string_view text);

// Plain kind: no icon, captioned with the application title.  Parent = main
// form.
void ShowMessage(std::string_view text);

// Warning kind: warning icon, captioned with the application title.  Parent
// = main form.
void ShowWarning(std::string_view text);

// The default error box: error icon, the given caption.
void ShowErrorBox(QWidget* parent, std::string_view text, std::string_view caption);

// Width a dialog needs for a window manager to show `caption` whole in its
// title bar beside the window's icon and buttons.
int CaptionRoom(std::string_view caption);

// What a process short of memory says (std::bad_alloc), in the error box and
// on the command line.
inline constexpr const char* kOutOfMemoryText = "out of memory: the run needs more memory than this process may have";

// The error box's text for an exception: its message (the run time's text
// for an I/O error and a translatable error's text, both in the user's
// language; kOutOfMemoryText for std::bad_alloc), with a full stop added
// when it does not end in one.
std::string ExceptionMessage(std::exception_ptr error);

}  // namespace platform
