#include "tests/platform/qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>

namespace testing_support {

DialogAnswerer::DialogAnswerer() {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

DialogAnswerer::~DialogAnswerer() { timer_.stop(); }

void DialogAnswerer::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return;
  seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), box->parentWidget()});
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (ok != nullptr) {
    ok->click();
  } else {
    box->reject();
  }
}

}  // namespace testing_support
