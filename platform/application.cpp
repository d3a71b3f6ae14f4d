#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/fpu.h"

namespace platform {

TApplication* Application = nullptr;

std::string ApplicationTitle(std::string_view executablePath) {
  std::string_view name = executablePath;
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // Lower-cased as Unicode text, so that a non-ASCII letter is not cut apart.
  QString title = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
  return title.toStdString();
}

TApplication::TApplication(int& argc, char** argv)
    : qt_((InitializeFloatingPoint(), std::make_unique<QApplication>(argc, argv))) {
  Application = this;
  title_ = ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
}

TApplication::~TApplication() {
  forms_.clear();
  qt_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize(std::string_view version) {
  QCoreApplication::setApplicationVersion(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
  InstallFontSubstitutes();
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::FreeForm(TForm* form) {
  if (form == mainForm_) mainForm_ = nullptr;
  std::erase_if(forms_, [form](const std::unique_ptr<TForm>& owned) { return owned.get() == form; });
}

int TApplication::Run() {
  if (mainForm_ == nullptr) return 0;
  mainForm_->Show();
  return QApplication::exec();
}

void TApplication::ShowException(std::exception_ptr error) {
  ShowErrorBox(mainForm_, ExceptionMessage(error), title_);
}

}  // namespace platform
