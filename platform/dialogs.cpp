#include "platform/dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QString>

#include "platform/application.h"
#include "platform/controls.h"

namespace platform {

namespace {

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A message box that places itself at the centre of its screen once its size
// is known (a plain QMessageBox centres on its parent).
class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
};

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
  ShowModal(MainFormWidget(), QMessageBox::Information, text, "情報");
}

void ShowMessage(std::string_view text) {
  std::string title = Application != nullptr ? Application->Title() : std::string();
  ShowModal(MainFormWidget(), QMessageBox::NoIcon, text, title);
}

void ShowErrorBox(QWidget* parent, std::string_view text, std::string_view caption) {
  ShowModal(parent, QMessageBox::Critical, text, caption);
}

std::string ExceptionMessage(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown exception";
  }
  if (!message.empty() && message.back() != '.') message += '.';
  return message;
}

}  // namespace platform
