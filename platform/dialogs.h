// Modal message dialogs with a single OK button, centred on the screen, with
// a close button but no minimise or maximise button, and at least as wide as
// CaptionRoom of their caption.
//
// Texts are UTF-8.  Each call returns when the dialog has been dismissed; the
// event loop runs meanwhile, so the window behind paints but takes no input.
#pragma once

#include <string>
#include <string_view>

#include "platform/error_text.h"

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

}  // namespace platform
