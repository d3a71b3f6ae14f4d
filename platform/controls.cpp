#include "platform/controls.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>
#include <QtGui/qpa/qwindowsysteminterface_p.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/application.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// Design pixels are 96 per inch.
constexpr int kDesignDpi = 96;

// ---- Close requests waiting in the platform's queues.
//
// Qt counts a close request as user input (QEventLoop::ExcludeUserInputEvents
// holds it back like a click), so no processEvents variant delivers it
// without delivering input too.  Instead the queues are read without taking
// anything from them: Qt's own queue of window-system events (every
// platform), and under X11 the connection's event queue, where the window
// manager's WM_DELETE_WINDOW waits until the event loop runs again.

// A close event for `window` in Qt's queue of window-system events.
bool QueuedCloseEvent(QWindow* window) {
  using Queue = QWindowSystemInterfacePrivate;
  auto* event = static_cast<Queue::CloseEvent*>(Queue::peekWindowSystemEvent(Queue::Close));
  return event != nullptr && event->window == window;
}

// The X11 event queue of Qt's connection, read through the xcb platform
// plugin's "peekeventqueue" function: peeker(event, data) is called for each
// queued event, oldest first, until it returns true.  Options 0 and peeker id
// -1: from the head of the queue, no remembered position.
using XcbPeeker = bool (*)(xcb_generic_event_t* event, void* data);
using XcbPeekEventQueue = bool (*)(XcbPeeker peeker, void* data, int options, int peekerId);

class X11Queue {
 public:
  // The X11 queue of this process, or null on another platform.
  static X11Queue* Instance() {
    static X11Queue* queue = [] {
      if (QGuiApplication::platformName() != QLatin1String("xcb")) return static_cast<X11Queue*>(nullptr);
      auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
      QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
      if (x11 == nullptr || native == nullptr) return static_cast<X11Queue*>(nullptr);
      // Through void (*)(), the generic function pointer type.
      auto peek = reinterpret_cast<XcbPeekEventQueue>(
          reinterpret_cast<void (*)()>(native->nativeResourceFunctionForIntegration("peekeventqueue")));
      if (peek == nullptr) return static_cast<X11Queue*>(nullptr);
      return new X11Queue(x11->connection(), peek);
    }();
    return queue;
  }

  // True when a WM_DELETE_WINDOW for `window` is queued; answers the pings
  // queued for it that were not answered yet.
  bool CloseQueued(xcb_window_t window) {
    Found found{this, window, false, {}};
    peek_(&X11Queue::LookAt, &found, 0, -1);
    for (const xcb_client_message_event_t& ping : found.pings) Answer(ping);
    return found.close;
  }

 private:
  X11Queue(xcb_connection_t* connection, XcbPeekEventQueue peek)
      : connection_(connection),
        peek_(peek),
        protocols_(Atom("WM_PROTOCOLS")),
        deleteWindow_(Atom("WM_DELETE_WINDOW")),
        ping_(Atom("_NET_WM_PING")) {}

  struct Found {
    X11Queue* queue;
    xcb_window_t window;
    bool close = false;
    std::vector<xcb_client_message_event_t> pings;
  };

  static bool LookAt(xcb_generic_event_t* event, void* data) {
    Found& found = *static_cast<Found*>(data);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (message->format != 32 || message->type != found.queue->protocols_ || message->window != found.window) {
      return false;
    }
    if (message->data.data32[0] == found.queue->deleteWindow_) found.close = true;
    if (message->data.data32[0] == found.queue->ping_) found.pings.push_back(*message);
    return false;  // on to the next: every queued event is looked at
  }

  xcb_atom_t Atom(const char* name) {
    const auto length = static_cast<std::uint16_t>(std::strlen(name));
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 0, length, name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  // The ping goes back to the root window as it came (EWMH); the event loop
  // answers it again later, which the window manager ignores.  A ping stays
  // queued while the run goes on, so each is answered once here.
  void Answer(xcb_client_message_event_t ping) {
    const std::uint32_t stamp = ping.data.data32[1];
    for (std::uint32_t answered : answered_) {
      if (answered == stamp) return;
    }
    answered_[next_++ % std::size(answered_)] = stamp;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, ping.window), nullptr);
    if (geometry == nullptr) return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.window = root;
    xcb_send_event(connection_, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ping));
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  XcbPeekEventQueue peek_;
  xcb_atom_t protocols_;
  xcb_atom_t deleteWindow_;
  xcb_atom_t ping_;
  std::uint32_t answered_[8] = {};
  unsigned next_ = 0;
};

}  // namespace

void InstallFontSubstitutes() {
  struct Substitute {
    const char* designFamily;
    const char* installedFamilies[2];  // the first one installed is used
  };
  static const Substitute kSubstitutes[] = {
      {"ＭＳ Ｐゴシック", {"Konatu", "IPAPGothic"}},
      {"ＭＳ ゴシック", {"Konatu Tohaba", "IPAGothic"}},
  };
  for (const Substitute& s : kSubstitutes) {
    QString family = QString::fromUtf8(s.designFamily);
    if (QFontDatabase::hasFamily(family)) continue;
    QStringList installed;
    for (const char* name : s.installedFamilies) installed << QString::fromUtf8(name);
    QFont::insertSubstitutions(family, installed);
  }
}

QPoint PlaceOnScreen(const QRect& frame, const std::vector<ScreenArea>& screens) {
  if (screens.empty()) return frame.topLeft();
  const QPoint corner = frame.topLeft();
  // The screen holding the corner, else the one nearest to it.
  const ScreenArea* screen = nullptr;
  long long nearest = 0;
  for (const ScreenArea& candidate : screens) {
    const QRect& g = candidate.geometry;
    const long long dx = corner.x() < g.left() ? g.left() - corner.x() : corner.x() > g.right() ? corner.x() - g.right() : 0;
    const long long dy = corner.y() < g.top() ? g.top() - corner.y() : corner.y() > g.bottom() ? corner.y() - g.bottom() : 0;
    const long long distance = dx * dx + dy * dy;  // 0 inside
    if (screen == nullptr || distance < nearest) {
      screen = &candidate;
      nearest = distance;
    }
  }
  // Each axis on its own: the nearest position inside is the clamped one.
  // The lower bound wins when the window is larger than the area.
  const QRect& area = screen->available;
  auto clamp = [](int at, int size, int low, int extent) {
    return std::max(low, std::min(at, low + extent - size));
  };
  return {clamp(frame.x(), frame.width(), area.x(), area.width()),
          clamp(frame.y(), frame.height(), area.y(), area.height())};
}

// ---------------------------------------------------------------- TForm

TForm::TForm() : scroller_(new QScrollArea(this)), client_(new QWidget) {
  // The client area keeps the controls' stored positions; the scroll area
  // around it shows scroll bars when the window is smaller than they need.
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setFocusPolicy(Qt::NoFocus);  // not a stop of the Tab order
  scroller_->setWidgetResizable(true);
  scroller_->setWidget(client_);
  client_->setAutoFillBackground(true);
  client_->setBackgroundRole(QPalette::Window);
  setCentralWidget(scroller_);
}

int TForm::Scale(int designPixels) const {
  // MulDiv: rounded to nearest.
  long long scaled = static_cast<long long>(designPixels) * scaleNumerator_;
  return static_cast<int>((2 * scaled + scaleDenominator_) / (2 * scaleDenominator_));
}

void TForm::SetFont(std::string_view name, int pixelHeight, int designTextHeight) {
  // The text height on this screen: the design height at the screen's
  // logical resolution (96 dpi unless the desktop asks for larger text).
  QScreen* screen = this->screen();
  double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : kDesignDpi;
  int screenHeight = static_cast<int>(std::lround(pixelHeight * dpi / kDesignDpi));
  if (screenHeight < 1) screenHeight = 1;
  QFont font(Utf8(name));
  font.setPixelSize(screenHeight);
  font.setStyleHint(QFont::SansSerif);
  QMainWindow::setFont(font);
  scaleNumerator_ = static_cast<int>(std::lround(designTextHeight * dpi / kDesignDpi));
  scaleDenominator_ = designTextHeight;
}

QPoint PlaceOnScreen(const QRect& frame) {
  std::vector<ScreenArea> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back({screen->geometry(), screen->availableGeometry()});
  return PlaceOnScreen(frame, screens);
}

namespace {

// Qt's xcb backend handles no DestroyNotify of its own windows: a window
// destroyed by another client stays "visible" to Qt, without a window.
class NativeDestroyWatch : public QObject, public QAbstractNativeEventFilter {
 public:
  NativeDestroyWatch(QWidget* widget, std::function<void()> lost)
      : QObject(widget), widget_(widget), lost_(std::move(lost)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~NativeDestroyWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // Qt destroys a window only with its widget (this watch is gone then) or
    // to make a new one (the widget's id is the new one by now).
    if (widget_->testAttribute(Qt::WA_WState_Created) && destroyed->window == widget_->internalWinId()) {
      QMetaObject::invokeMethod(this, lost_, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> lost_;
};

}  // namespace

void WatchNativeDestroy(QWidget* widget, std::function<void()> lost) { new NativeDestroyWatch(widget, std::move(lost)); }

void TForm::SetBounds(Bounds outer) {
  outer_ = {Scale(outer.left), Scale(outer.top), Scale(outer.width), Scale(outer.height)};
  appliedFrame_ = QSize(-1, -1);
  frameSettled_ = false;
  move(PlaceOnScreen(QRect(outer_.left, outer_.top, outer_.width, outer_.height)));  // a top-level's position is its frame's
  ApplyOuterSize();
}

void TForm::SetCaption(std::string_view caption) { setWindowTitle(Utf8(caption)); }

void TForm::SetMenu(TMainMenu* menu) {
  QMenuBar* bar = menuBar();
  bar->clear();
  for (TMenuItem* top : menu->Items()) {
    QMenu* popup = bar->addMenu(Utf8(top->Caption()));
    top->action_ = popup->menuAction();
    for (TMenuItem* item : top->Items()) {
      QAction* action = popup->addAction(Utf8(item->Caption()));
      item->action_ = action;
      QObject::connect(action, &QAction::triggered, this, [item] {
        if (item->OnClick) Dispatch(item->OnClick);
      });
    }
  }
}

QWidget* TForm::Client() const { return client_; }

void TForm::Place(QWidget* control, Bounds bounds) {
  control->setGeometry(Scale(bounds.left), Scale(bounds.top), Scale(bounds.width), Scale(bounds.height));
  // The client area needs room for every control; less makes it scroll.
  QSize need = client_->minimumSize().expandedTo(QSize(control->geometry().right() + 1, control->geometry().bottom() + 1));
  client_->setMinimumSize(need);
}

void TForm::Show() {
  show();
  if (activeControl_ != nullptr) activeControl_->setFocus(Qt::OtherFocusReason);
}

void TForm::Close() { close(); }

void TForm::Repaint() { repaint(); }

void TForm::SetBusy(bool busy) {
  busy_ = busy;
  if (busy) closeRequested_ = false;
}

bool TForm::CloseRequested() {
  QWindow* window = windowHandle();
  if (closeRequested_ || window == nullptr) return closeRequested_;
  X11Queue* x11 = X11Queue::Instance();
  const bool x11Close = x11 != nullptr && x11->CloseQueued(static_cast<xcb_window_t>(window->winId()));
  closeRequested_ = x11Close || QueuedCloseEvent(window);
  return closeRequested_;
}

void TForm::closeEvent(QCloseEvent* event) {
  if (busy_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ApplyOuterSize();
}

// A window manager frames the window after it is mapped and then moves it
// into its frame: the move (or resize) is when the frame becomes known.
void TForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  ApplyOuterSize();
}

void TForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
  if (outer_.width <= 0 || outer_.height <= 0 || frameSettled_) return;
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  // Only a frame of another size changes the inner size: a resize by the
  // user, with the frame unchanged, stays as the user made it.  Once a frame
  // has been allowed for, the window is the user's: a frame that changes
  // later (maximised, another theme) changes nothing here.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame == appliedFrame_) return;
  appliedFrame_ = frame;
  frameSettled_ = !frame.isNull();
  QSize inner(outer_.width - frame.width(), outer_.height - frame.height());
  if (inner != size()) resize(inner);
}

// ---------------------------------------------------------------- TButton

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(true);  // Enter presses the focused button, as Space does
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) Dispatch(OnClick);
  });
}

std::string TButton::Caption() const { return text().toStdString(); }

void TButton::SetCaption(std::string_view caption) { setText(Utf8(caption)); }

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);  // the edit field does not complete typed text
  lineEdit()->installEventFilter(this);
  QObject::connect(this, &QComboBox::activated, this, [this](int index) { itemIndex_ = index; });
  QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this] { itemIndex_ = -1; });
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  QString text = currentText();
  clear();
  for (const std::string& item : items) addItem(Utf8(item));
  setCurrentIndex(-1);
  setEditText(text);
  itemIndex_ = -1;
}

void TComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= count()) {
    setCurrentIndex(-1);
    setEditText(QString());
    itemIndex_ = -1;
    return;
  }
  setCurrentIndex(index);
  setEditText(itemText(index));
  itemIndex_ = index;
}

std::string TComboBox::Text() const { return currentText().toStdString(); }

void TComboBox::SetText(std::string_view text) {
  setEditText(Utf8(text));
  itemIndex_ = -1;
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the edit field neither adds the text nor picks the entry that
  // matches it: the selection changes only through the list.
  if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace platform
