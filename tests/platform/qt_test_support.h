// Driving the real widgets in tests: one application object per test binary
// (qt_test_main.cpp, offscreen unless a platform is chosen), and an answerer
// for modal message dialogs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QRect>
#include <QTimer>

class QWidget;

namespace testing_support {

// A modal message dialog as the user saw it.
struct SeenDialog {
  std::string caption;
  std::string text;
  QMessageBox::Icon icon;
  QWidget* parent;
  Qt::WindowFlags flags;
  QRect frame;   // frame geometry on the screen
  QRect screen;  // available geometry of its screen
};

// While it lives, every modal message dialog that opens is recorded and
// answered by pressing its OK button.  It polls from the event loop, so it
// sees only dialogs that run one (as modal dialogs do).
class DialogAnswerer {
 public:
  DialogAnswerer();
  ~DialogAnswerer();
  std::vector<SeenDialog> seen;
  // Called while a dialog is on screen, before it is answered.
  std::function<void()> whileShown;

 private:
  void Poll();
  QTimer timer_;
};

}  // namespace testing_support
