#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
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

QIcon DesktopIcon(std::string_view name) {
  const QString id = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  QIcon icon = QIcon::fromTheme(id);
  if (!icon.isNull()) return icon;
  // Debian's Qt reads SVG only with its SVG plugins installed; the PNGs
  // need nothing beyond Qt Gui.
  const QString svg = QStringLiteral(":/icons/%1.svg").arg(id);
  if (QImageReader(svg).canRead()) icon.addFile(svg);
  const QDir sizes(QStringLiteral(":/icons"));
  for (const QString& size : sizes.entryList(QDir::Dirs, QDir::Name)) {
    const QString png = sizes.filePath(size + QStringLiteral("/%1.png").arg(id));
    if (QFile::exists(png)) icon.addFile(png);
  }
  return icon;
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

void TApplication::SetDesktopEntry(std::string_view desktopId, std::string_view windowClass) {
  QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopId.data(), static_cast<qsizetype>(desktopId.size())));
  // Qt's X11 window class is the application name (the instance name stays
  // the executable's): fixed here, so that a renamed or linked executable
  // still matches StartupWMClass.  The title is not affected (Title()).
  QCoreApplication::setApplicationName(
      QString::fromUtf8(windowClass.data(), static_cast<qsizetype>(windowClass.size())));
  QApplication::setWindowIcon(DesktopIcon(desktopId));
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
