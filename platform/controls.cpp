#include "platform/controls.h"

#include <QAction>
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
#include <algorithm>
#include <cmath>

#include "platform/application.h"

namespace platform {

namespace {

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Design pixels are 96 per inch.
constexpr int kDesignDpi = 96;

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

void TForm::SetBounds(Bounds outer) {
  outer_ = {Scale(outer.left), Scale(outer.top), Scale(outer.width), Scale(outer.height)};
  appliedFrame_ = QSize(-1, -1);
  frameSettled_ = false;
  std::vector<ScreenArea> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back({screen->geometry(), screen->availableGeometry()});
  const QPoint at = PlaceOnScreen(QRect(outer_.left, outer_.top, outer_.width, outer_.height), screens);
  move(at);  // a top-level's position is its frame's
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
