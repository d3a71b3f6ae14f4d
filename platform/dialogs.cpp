#include "platform/dialogs.h"

#include <new>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QScreen>
#include <QString>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/io_error.h"
#include "platform/translatable_error.h"
#include "platform/translation.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// A message box with a close button but no minimise or maximise button, wide
// enough for a window manager to show its caption whole, that places itself
// at the centre of its screen once its size is known (a plain QMessageBox
// centres on its parent and takes the width of its text alone).
class CentredMessageBox : public QMessageBox {
 public:
  CentredMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons, QWidget* parent)
      : QMessageBox(icon, caption, text, buttons, parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The layout cannot get narrower than this row.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      auto* room = new QSpacerItem(CaptionRoom(caption.toStdString()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
      grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    Centre();
  }
  // A window manager that frames the box after it is shown may move it:
  // centred again then, with the frame it now has.
  void moveEvent(QMoveEvent* event) override {
    QMessageBox::moveEvent(event);
    if (frameGeometry().size() - geometry().size() != centredFrame_) Centre();
  }

 private:
  void Centre() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    centredFrame_ = frameGeometry().size() - geometry().size();
    // Before the box is framed, the main window's frame is the best guess of
    // its own.  The client area is placed, so that the result does not depend
    // on whether the window manager takes a position as the frame's.
    QMargins frame = FrameMargins(this);
    if (frame.isNull() && parentWidget() != nullptr) frame = FrameMargins(parentWidget()->window());
    QRect outer(QPoint(0, 0), size().grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
  }

  static QMargins FrameMargins(const QWidget* window) {
    QRect outer = window->frameGeometry();
    QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
  }

  QSize centredFrame_{-1, -1};  // frame size the box was last centred with
};

}  // namespace

int CaptionRoom(std::string_view caption) {
  // Window managers draw captions in a bold face of about the desktop's
  // size; beside it stand the window's icon and the close button, each about
  // as wide as the title bar is high, and the bar's margins.
  QFont title = QApplication::font();
  title.setBold(true);
  QFontMetrics metrics(title);
  int titleBar = metrics.height() + 10;
  return metrics.horizontalAdvance(Utf8(caption)) * 5 / 4 + 3 * titleBar + 32;
}

namespace {

QWidget* MainFormWidget() {
  return Application != nullptr ? Application->MainForm() : nullptr;
}

void ShowModal(QWidget* parent, QMessageBox::Icon icon, std::string_view text, std::string_view caption) {
  CentredMessageBox box(icon, Utf8(caption), Utf8(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void ShowInformation(std::string_view text) {
  ShowModal(MainFormWidget(), QMessageBox::Information, text,
            Translate("Dialogs", QT_TRANSLATE_NOOP("Dialogs", "情報")));
}

void ShowMessage(std::string_view text) {
  std::string title = Application != nullptr ? Application->Title() : std::string();
  ShowModal(MainFormWidget(), QMessageBox::NoIcon, text, title);
}

void ShowWarning(std::string_view text) {
  std::string title = Application != nullptr ? Application->Title() : std::string();
  ShowModal(MainFormWidget(), QMessageBox::Warning, text, title);
}

void ShowErrorBox(QWidget* parent, std::string_view text, std::string_view caption) {
  ShowModal(parent, QMessageBox::Critical, text, caption);
}

}  // namespace platform
