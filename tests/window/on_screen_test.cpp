// Where the main window opens: at its described position where the whole
// window fits on the screen it opens on, else at the nearest position that is
// wholly on that screen.  The rule over tables of screens, the main window
// wholly on its screen (form1_test.cpp), and the real window under a window
// manager (under_window_manager_test.cpp, run at scale 1 and 2 by CTest).
#include <gtest/gtest.h>

#include <QRect>
#include <QScreen>
#include <vector>

#include "platform/controls.h"

namespace {

using platform::PlaceOnScreen;
using platform::ScreenArea;

TEST(PlaceOnScreen, OwnPositionWhereTheFrameFitsElseTheNearestWhollyOnScreen) {
  const QRect xga(0, 0, 1024, 768);
  const ScreenArea plain{xga, xga};
  const ScreenArea halved{QRect(0, 0, 512, 384), QRect(0, 0, 512, 384)};  // 1024x768 at scale 2
  const ScreenArea topPanel{xga, QRect(0, 30, 1024, 738)};
  const ScreenArea right{QRect(1024, 0, 800, 600), QRect(1024, 0, 800, 600)};
  const ScreenArea leftOfPrimary{QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)};
  // A 400x300 frame, placed by the rule whatever the main window's own size.
  const QRect frame(200, 50, 400, 300);
  struct Case {
    const char* name;
    QRect frame;
    std::vector<ScreenArea> screens;
    QPoint expected;
  } cases[] = {
      {"fits: its own position", frame, {plain}, {200, 50}},
      {"touches the right and bottom edges: unchanged", QRect(624, 468, 400, 300), {plain}, {624, 468}},
      {"scale 2: left just enough, top kept", frame, {halved}, {112, 50}},
      {"past the right and bottom edges", QRect(900, 700, 400, 300), {plain}, {624, 468}},
      {"left of and above the screen", QRect(-50, -20, 400, 300), {plain}, {0, 0}},
      {"under a top panel: just below it", QRect(200, 10, 400, 300), {topPanel}, {200, 30}},
      {"wider and taller than the area: its top-left corner", QRect(100, 100, 1200, 900), {plain}, {0, 0}},
      {"taller only: left kept, top at the area's", QRect(200, 50, 400, 900), {topPanel}, {200, 30}},
      {"on the second screen: fitted into it", QRect(1700, 107, 400, 300), {plain, right}, {1424, 107}},
      {"corner on the first, spilling onto the second: back into the first", QRect(900, 107, 400, 300),
       {plain, right}, {624, 107}},
      {"corner on no screen: into the nearest", QRect(1900, 650, 400, 300), {plain, right}, {1424, 300}},
      {"screen at negative coordinates", QRect(-300, 900, 400, 300), {plain, leftOfPrimary}, {-400, 724}},
      {"no screens: unchanged", frame, {}, {200, 50}},
  };
  for (const Case& c : cases) {
    const QPoint at = PlaceOnScreen(c.frame, c.screens);
    EXPECT_EQ(at, c.expected) << c.name << ": got " << at.x() << "," << at.y();
  }
}

}  // namespace
