// The application object: start-up, the forms it owns, the event loop, the
// application title and the default handling of exceptions.
//
// One TApplication exists per process; `Application` points at it from its
// construction to its destruction.  The first form created is the main form:
// the event loop shows it and ends when it is closed.  The title is never
// given to Qt as the application display name, since Qt would append that to
// every window caption.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QIcon;
class QWidget;

namespace platform {

class TForm;

// Title for an executable path: the file name without its directory, cut at
// its first ".", every letter after the first in lower case.
// "/opt/bin/Noxel-2M" -> "Noxel-2m", "NOXEL.EXE" -> "Noxel".
std::string ApplicationTitle(std::string_view executablePath);

// The icon `name` from the icon theme; where the theme lacks it (the program
// not installed), the copy compiled into the program: resource
// ":/icons/<name>.svg" where Qt reads SVG, and the PNG sizes drawn from it at
// build time, ":/icons/<size>x<size>/<name>.png".  Null when neither exists.
QIcon DesktopIcon(std::string_view name);

class TApplication {
 public:
  // Sets the engines' floating-point state (InitializeFloatingPoint,
  // platform/fpu.h), then creates the Qt application object; argv must
  // outlive this object.
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Records the version (from the build) and the platform defaults the
  // stored window descriptions rely on (the form font's substitute).
  void Initialize(std::string_view version);

  // Ties the program's windows to its desktop entry `desktopId` (the entry's
  // file name without ".desktop", also its icon's name), so that docks and
  // task bars show them under the entry: the desktop file name (Wayland's
  // app id), the X11 window class `windowClass` (the entry's StartupWMClass)
  // and the window icon (DesktopIcon).  Call before the first form.
  void SetDesktopEntry(std::string_view desktopId, std::string_view windowClass);

  // Form = new T(args...), owned by the application; the first form becomes
  // the main form.
  template <class T, class... Args>
  void CreateForm(T*& form, Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    form = owned.get();
    Adopt(std::move(owned));
  }

  // Destroys a form made by CreateForm; freeing the main form leaves the
  // application without one until the next CreateForm.
  void FreeForm(TForm* form);

  // Shows the main form and dispatches events until it is closed; returns
  // the process exit code.
  int Run();

  TForm* MainForm() const { return mainForm_; }
  // Derived from the executable's path (ApplicationTitle).
  const std::string& Title() const { return title_; }

  // The default error box for an exception that escaped a handler: its
  // message (full stop added when missing), parent = the main form,
  // caption = Title(); returns when dismissed.
  void ShowException(std::exception_ptr error);

 private:
  void Adopt(std::unique_ptr<TForm> form);

  std::unique_ptr<QApplication> qt_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  std::string title_;
};

extern TApplication* Application;

// Runs a handler the way the event loop dispatches one: an exception that
// escapes it goes to Application->ShowException.  Returns false when that
// happened.
template <class Handler>
bool Dispatch(Handler&& handler) {
  try {
    handler();
    return true;
  } catch (...) {
    Application->ShowException(std::current_exception());
    return false;
  }
}

}  // namespace platform
