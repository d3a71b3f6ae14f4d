// Test main for binaries that drive widgets: the application object exists
// once for the whole binary, on the offscreen platform unless one is set.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include "platform/application.h"

namespace {

// The offscreen platform warns about what it cannot do (size hints, raising,
// grabbing the keyboard); keep the test output readable.
QtMessageHandler gDefaultHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  gDefaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  gDefaultHandler = qInstallMessageHandler(QuietHandler);
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    QByteArray dir = QDir::tempPath().toUtf8() + "/noxel-test-runtime";
    QDir().mkpath(QString::fromUtf8(dir));
    QFile::setPermissions(QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir);
  }
  platform::TApplication application(argc, argv);
  application.Initialize("0.0.0.0");
  return RUN_ALL_TESTS();
}
