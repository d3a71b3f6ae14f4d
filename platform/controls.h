// Form, push button, combo box and main menu: the classic component
// vocabulary mapped onto Qt 6 Widgets.
//
// Positions and sizes are given in design pixels (96 dpi, text height 12) and
// scaled by the form when its font's text height on the screen differs; the
// stored window descriptions rely on that.  Texts are UTF-8.  Handlers are
// dispatched through platform::Dispatch, so an exception that escapes one is
// shown in the default error box and the event loop goes on.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QRect>

class QAction;
class QCloseEvent;
class QScrollArea;

namespace platform {

// Thrown by a run that stops because its window was asked to close; the
// handler's dispatch closes the window instead of showing an error box.
class EWindowClosed : public std::runtime_error {
 public:
  EWindowClosed() : std::runtime_error("the window was closed during the run") {}
};

// Left, top, width, height in design pixels.
struct Bounds {
  int left;
  int top;
  int width;
  int height;
};

// Substitutes for the designer's Japanese fonts that are missing here:
// "ＭＳ Ｐゴシック" -> "Konatu" (Debian's fonts-konatu), "ＭＳ ゴシック" ->
// "Konatu Tohaba", else the IPA gothics.  At 12 pixels Konatu is as narrow
// as the designer's font where the stored widths need it: "進数変換 239→10"
// takes 94 pixels of the 97 its 99-pixel column leaves, "２０９万桁" 49 of
// the selector's edit field (IPAPGothic takes 101, the monospaced gothics
// 60 for the five full-width characters).
void InstallFontSubstitutes();

// A screen as window placement sees it: its whole area, and the part left
// for windows (without panels and docks).  Logical pixels, desktop-wide.
struct ScreenArea {
  QRect geometry;
  QRect available;
};

// Top-left corner for a window whose outer bounds (frame included) are
// `frame`, on the screen whose area holds frame's top-left corner (the
// nearest screen when none does): unchanged where the window lies wholly in
// that screen's available area; otherwise moved the least distance that
// brings it wholly inside.  A window larger than the area keeps its top-left
// corner, with the caption and the menu, at the area's.  No screens: unchanged.
QPoint PlaceOnScreen(const QRect& frame, const std::vector<ScreenArea>& screens);
// The same over the screens the application has now.
QPoint PlaceOnScreen(const QRect& frame);

// Calls `lost` (queued, from the event loop) when the X11 window of
// top-level `widget` is destroyed by another client (such as `xdotool
// windowclose`): Qt keeps such a widget "visible" without a window.  Not
// when Qt itself destroys it, nor on other platforms.  Ends with the widget.
void WatchNativeDestroy(QWidget* widget, std::function<void()> lost);

// Owned by the form that created it; never a widget.
class TComponent {
 public:
  virtual ~TComponent() = default;
};

class TMenuItem : public TComponent {
 public:
  // Caption with "&" before the accelerator letter, as Qt also reads it.
  explicit TMenuItem(std::string caption) : caption_(std::move(caption)) {}
  void Add(TMenuItem* item) { items_.push_back(item); }
  const std::string& Caption() const { return caption_; }
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // The Qt action standing for this item once its menu is on a form.
  QAction* Action() const { return action_; }

  std::function<void()> OnClick;

 private:
  friend class TForm;
  std::string caption_;
  std::vector<TMenuItem*> items_;
  QAction* action_ = nullptr;
};

class TMainMenu : public TComponent {
 public:
  void Add(TMenuItem* item) { items_.push_back(item); }
  const std::vector<TMenuItem*>& Items() const { return items_; }

 private:
  std::vector<TMenuItem*> items_;
};

// A top-level window: outer bounds on the screen, caption, font, menu, and a
// client area below the menu that scrolls when the window is made smaller
// than its controls.  Controls keep their positions when it is resized.  The
// outer size includes the window manager's frame, which is known only once
// the window is framed: the inner size follows the frame until the first
// frame is known; after that resizing is the user's alone.  Only the controls are stops of the Tab order.
class TForm : public QMainWindow {
 public:
  TForm();

  // Outer position and size (frame included), scaled, and moved where needed
  // so that the whole window is on its screen (PlaceOnScreen).
  void SetBounds(Bounds outer);
  void SetCaption(std::string_view caption);
  // The form's font, used by every control: `pixelHeight` is the character
  // height at design resolution.  Sets the scale for the positions given
  // after it: the screen's text height over `designTextHeight`.
  void SetFont(std::string_view name, int pixelHeight, int designTextHeight);
  void SetMenu(TMainMenu* menu);

  // Parent for controls: the client area.
  QWidget* Client() const;
  // Places a control at its stored client position and size, scaled.
  void Place(QWidget* control, Bounds bounds);
  // Design pixels to screen pixels (rounded as MulDiv rounds).
  int Scale(int designPixels) const;
  // The control that has the keyboard focus when the form is shown.
  void SetActiveControl(QWidget* control) { activeControl_ = control; }

  // Takes ownership of a component (menus and menu items).
  template <class T>
  T* Own(std::unique_ptr<T> component) {
    T* raw = component.get();
    components_.push_back(std::move(component));
    return raw;
  }

  void Show();
  void Close();
  // Forced repaint: the window and all its controls paint what is pending
  // before this returns; no other event is dispatched.
  void Repaint();

  // While busy (a run going on), a close request (the frame's ×, Alt+F4,
  // the window manager's close) does not close the window; CloseRequested
  // reports it instead.  Becoming busy forgets an earlier request.
  void SetBusy(bool busy);
  // True when a close request came while busy, or one is waiting in the
  // platform's queue.  Nothing is dispatched to find out: input, posted
  // events and the request itself stay queued.  Under X11 the window
  // manager's liveness ping (_NET_WM_PING) found in the queue is answered
  // here, so a long run is not shown as not responding.
  bool CloseRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Inner size = stored outer size less the frame, when the frame differs
  // from the one last applied, until a real frame has been allowed for.
  void ApplyOuterSize();

  QScrollArea* scroller_;
  QWidget* client_;
  Bounds outer_{0, 0, 0, 0};
  QSize appliedFrame_{-1, -1};  // frame size the inner size was last set for
  bool frameSettled_ = false;   // a window manager's frame has been allowed for
  int scaleNumerator_ = 1;
  int scaleDenominator_ = 1;
  QWidget* activeControl_ = nullptr;
  std::vector<std::unique_ptr<TComponent>> components_;
  bool busy_ = false;
  bool closeRequested_ = false;
};

class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* parent);
  std::string Caption() const;
  void SetCaption(std::string_view caption);
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }

  std::function<void()> OnClick;
};

// Editable drop-down combo box.  ItemIndex is the selected list entry, or -1
// once the user has typed into the edit field; typed text is never added to
// the list.
class TComboBox : public QComboBox {
 public:
  explicit TComboBox(QWidget* parent);
  void SetItems(const std::vector<std::string>& items);
  int ItemIndex() const { return itemIndex_; }
  // Selects entry `index` (its text goes into the edit field); -1 clears.
  void SetItemIndex(int index);
  std::string Text() const;
  // Edit-field text with no entry selected.
  void SetText(std::string_view text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int itemIndex_ = -1;
};

}  // namespace platform
