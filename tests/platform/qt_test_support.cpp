/*
 * Records and answers modal message boxes from a 5 ms timer. Each tick takes the application's
 * active modal widget; if it is a visible QMessageBox, it stores what was shown, runs whileShown,
 * then presses OK or rejects the box.
 */
#include "tests/platform/qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>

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
  QScreen* screen = box->screen();
  seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), box->parentWidget(),
                  box->windowFlags(), box->frameGeometry(), screen != nullptr ? screen->availableGeometry() : QRect()});
  if (whileShown) whileShown();
  // Boxes without an OK button are rejected, so their modal loop still ends.
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (ok != nullptr) {
    ok->click();
  } else {
    box->reject();
  }
}

}  // namespace testing_support
