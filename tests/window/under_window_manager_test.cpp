// The main window on a real X server with a real window manager (Xvfb and
// openbox, set up by under_window_manager.sh, the only way these run): the
// frame around the stored bounds, a close request and the window manager's
// liveness ping during a whole Noxel-2M run, and the stability-test window
// destroyed by another client.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "agm/driver.h"
#include "arctan/combine.h"
#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "apps/programs.h"
#include "apps/window_program.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "tests/platform/qt_test_support.h"
#include "window/form1.h"
#include "window/stability_window.h"

namespace {

using window::TForm1;

// Under a window manager the frame is known only after the window is mapped
// and framed; the stored 352 x 255 at (192, 107) is still the frame's.
TEST(UnderWindowManager, OuterBoundsIncludeTheFrame) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by under_window_manager.sh only";
  TForm1* form = nullptr;
  platform::Application->CreateForm(form, noxel2m::Profile());
  form->Show();
  ASSERT_TRUE(QTest::qWaitFor([form] { return form->frameGeometry().size() != form->size(); }, 5000))
      << "never framed: no window manager?";
  const QRect expected(192, 107, 352, 255);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->frameGeometry() == expected; }, 5000));
  QTest::qWait(300);  // and it stays so
  const QRect frame = form->frameGeometry();
  EXPECT_EQ(frame, expected) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(form->StringGrid1->geometry(), QRect(8, 8, 233, 193));
  // Maximised, it stays so, although the frame changes with it.
  form->showMaximized();
  EXPECT_TRUE(QTest::qWaitFor([form] { return form->width() > 500; }, 5000));
  QTest::qWait(300);
  EXPECT_TRUE(form->isMaximized());
  EXPECT_GT(form->width(), 500);
  platform::Application->FreeForm(form);
}

// Another X client on its own connection, as a pager or the window manager's
// own tools are: it pings a window and asks the window manager to close it.
class OtherClient {
 public:
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Ping answers go to the root window with this mask.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    closeWindow_ = Atom("_NET_CLOSE_WINDOW");
  }
  ~OtherClient() { xcb_disconnect(connection_); }

  // Sends _NET_WM_PING to `window` as a window manager does and waits up to
  // `seconds` for the answer on the root window.
  bool PingAnswered(xcb_window_t window, double seconds) {
    constexpr std::uint32_t kStamp = 0x5EED0001;
    Send(window, window, protocols_, {ping_, kStamp, window}, XCB_EVENT_MASK_NO_EVENT);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool answer = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && [&] {
          const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
          return message->type == protocols_ && message->data.data32[0] == ping_ &&
                 message->data.data32[1] == kStamp;
        }();
        std::free(event);
        if (answer) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Destroys `window` outright, as `xdotool windowclose` does: no close
  // request, no window manager.
  void Destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
  }

  // _NET_CLOSE_WINDOW to the root: the window manager closes `window` the
  // way its frame's × does.
  void AskToClose(xcb_window_t window) {
    Send(root_, window, closeWindow_, {XCB_CURRENT_TIME, 2, 0},
         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  void Send(xcb_window_t destination, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> data,
            std::uint32_t mask) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    xcb_send_event(connection_, 0, destination, mask, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0;
  xcb_atom_t ping_ = 0;
  xcb_atom_t closeWindow_ = 0;
};

// The real Noxel-2M run with the window's table, noting when each step
// ended.
class StepEnds : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  void EndStep(run::Instant stepStart) override {
    to_.EndStep(stepStart);
    ends.push_back(platform::Now());
  }

  std::vector<run::Instant> ends;
};

// The steps' ends of the last run, kept however the run ended.
std::vector<run::Instant> gEnds;
void Noxel2mRunKeepingStepEnds(run::RunProgress& table) {
  StepEnds steps(table);
  struct Keep {
    StepEnds& steps;
    ~Keep() { gEnds = steps.ends; }
  } keep{steps};
  agm::Button1Click(steps);
}

std::string ReadText(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Closed by the window manager during a Noxel-2M run of the largest choice:
// the liveness ping is answered meanwhile, the run stops in the step it is
// in, no box shows, the window closes, and the folder keeps the earlier
// digit file whole with nothing of the run left.
TEST(UnderWindowManager, CloseDuringANoxel2mRunStopsItAndClosesTheWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by under_window_manager.sh only";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string dir = (std::filesystem::temp_directory_path() / "noxel-close-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::filesystem::current_path(dir);
  std::ofstream("Noxel.dat", std::ios::binary) << "3.14";

  window::FormProfile profile = noxel2m::Profile();
  profile.run = &Noxel2mRunKeepingStepEnds;
  TForm1* form = nullptr;
  platform::Application->CreateForm(form, profile);
  form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->ComboBox1->SetItemIndex(4);
  const auto window = static_cast<xcb_window_t>(form->windowHandle()->winId());

  std::atomic<bool> pingAnswered{false};
  std::atomic<double> closeAskedAt{0.0};
  std::atomic<bool> runOver{false};
  std::thread other([&] {
    OtherClient client;
    // Into the loops: the first spill file is there.
    for (int i = 0; i < 6000 && !std::filesystem::exists("noxel1.tmp"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pingAnswered = client.PingAnswered(window, 10.0);
    closeAskedAt = platform::Now();
    client.AskToClose(window);
    // The connection stays until the run is over, as a pager's would.
    while (!runOver) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  testing_support::DialogAnswerer answerer;
  form->Button1->click();  // returns when the run has stopped
  const double stoppedAt = platform::Now();
  runOver = true;
  other.join();

  EXPECT_TRUE(pingAnswered);
  ASSERT_GT(closeAskedAt.load(), 0.0);
  int endedAfterTheRequest = 0;
  for (run::Instant end : gEnds) endedAfterTheRequest += end >= closeAskedAt;
  EXPECT_LE(endedAfterTheRequest, 1) << "steps ended after the close request";
  EXPECT_LT(gEnds.size(), 21u) << "the run went on to its end";
  const double seconds = (stoppedAt - closeAskedAt) * 86400.0;
  RecordProperty("seconds_from_close_request_to_stop", std::to_string(seconds));
  std::printf("closed %.2f s after the request, %zu steps ended\n", seconds, gEnds.size());
  EXPECT_TRUE(answerer.seen.empty()) << answerer.seen.front().text;
  EXPECT_FALSE(form->isVisible());
  platform::Application->FreeForm(form);

  EXPECT_TRUE(ReadText("Noxel.dat") == "3.14") << "the earlier digit file changed";
  // Nothing but the earlier digit file: no lock, no partial text, no spill file.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename(), "Noxel.dat");
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

// The window manager asked to close the window (as Alt+F4 or the frame's ×
// do) at the start of step `gCloseAtStep` of a real run; the request is in
// the window's queue before the step's work begins.
int gCloseAtStep = 0;
OtherClient* gClient = nullptr;
TForm1* gClosing = nullptr;
std::vector<std::string> gBegun, gEnded;
double gAskedAt = 0;
bool gRequestQueued = false;

class ClosingInAStep : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  run::Instant BeginStep(const std::string& label) override {
    const run::Instant start = to_.BeginStep(label);
    gBegun.push_back(label);
    if (static_cast<int>(gBegun.size()) == gCloseAtStep) {
      gAskedAt = platform::Now();
      gClient->AskToClose(static_cast<xcb_window_t>(gClosing->windowHandle()->winId()));
      // Nothing is dispatched meanwhile: the request stays queued.
      gRequestQueued = QTest::qWaitFor([] { return gClosing->CloseRequested(); }, 10'000);
    }
    return start;
  }
  void EndStep(run::Instant stepStart) override {
    gEnded.push_back(gBegun.back());
    to_.EndStep(stepStart);
  }
};

template <run::RunHandler Engine>
void RunClosingInAStep(run::RunProgress& table) {
  ClosingInAStep closing(table);
  Engine(closing);
}

// Closed by the window manager in each step of a run of either program: the
// run stops inside that step (it never ends), no box shows, the window
// closes, and the folder keeps the earlier digit file whole with nothing of
// the run left.  The time from the request to the closed window is noted.
TEST(UnderWindowManager, CloseInEveryStepStopsTheRunInsideThatStep) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by under_window_manager.sh only";
  const struct {
    const char* name;
    window::FormProfile profile;
    run::RunHandler run;
    int choice;
    int steps;
    const char* digitFile;
  } programs[] = {
      // The smallest runs: every step has stop points.
      {"Noxel-2M", noxel2m::Profile(), &RunClosingInAStep<agm::Button1Click>, -1, 16, "Noxel.dat"},
      {"Noxel", noxel::Profile(), &RunClosingInAStep<arctan::Button1Click>, 0, 6, "noxel.dat"},
  };
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string dir = (std::filesystem::temp_directory_path() / "noxel-close-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::filesystem::current_path(dir);
  OtherClient client;
  gClient = &client;
  for (const auto& p : programs) {
    double longest = 0;
    for (int step = 1; step <= p.steps; ++step) {
      SCOPED_TRACE(std::string(p.name) + ", step " + std::to_string(step));
      std::ofstream(p.digitFile, std::ios::binary) << "3.14";
      window::FormProfile profile = p.profile;
      profile.run = p.run;
      TForm1* form = nullptr;
      platform::Application->CreateForm(form, profile);
      form->Show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
      form->ComboBox1->SetItemIndex(p.choice);
      gClosing = form;
      gCloseAtStep = step;
      gBegun.clear();
      gEnded.clear();
      testing_support::DialogAnswerer answerer;
      form->Button1->click();  // returns when the run has stopped
      const double seconds = (platform::Now() - gAskedAt) * 86400.0;
      longest = std::max(longest, seconds);
      ASSERT_EQ(static_cast<int>(gBegun.size()), step);
      ASSERT_TRUE(gRequestQueued) << "the window manager's request never came";
      EXPECT_EQ(static_cast<int>(gEnded.size()), step - 1) << "the step went on to its end";
      EXPECT_TRUE(answerer.seen.empty()) << answerer.seen.front().text;
      EXPECT_FALSE(form->isVisible());
      platform::Application->FreeForm(form);
      EXPECT_TRUE(ReadText(p.digitFile) == "3.14") << "the earlier digit file changed";
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename(), p.digitFile);
      }
    }
    std::filesystem::remove(p.digitFile);
    RecordProperty(std::string(p.name) + "_longest_seconds_from_close_request_to_stop", std::to_string(longest));
    std::printf("%s: closed at most %.3f s after the request\n", p.name, longest);
  }
  gClient = nullptr;
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

// QT_SCALE_FACTOR=2 on the 1024x768 screen of under_window_manager.sh leaves
// 512x384 logical pixels, too narrow for the described position.
TEST(UnderWindowManager, OpensWhollyOnItsScreen) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by under_window_manager.sh only";
  window::TForm1* form = nullptr;
  platform::Application->CreateForm(form, noxel::Profile());
  form->Show();
  const QRect described(192, 107, 352, 255);
  ASSERT_TRUE(QTest::qWaitFor([form] { return form->frameGeometry().size() != form->size(); }, 5000))
      << "never framed: no window manager?";
  (void)QTest::qWaitFor([&] { return form->frameGeometry().size() == described.size(); }, 5000);
  QTest::qWait(300);  // where the window manager leaves it
  const QRect frame = form->frameGeometry();
  const QRect available = form->screen()->availableGeometry();
  const QPoint expected = available.contains(described)
                              ? described.topLeft()
                              : QPoint(std::min(described.x(), available.right() + 1 - described.width()),
                                       std::min(described.y(), available.bottom() + 1 - described.height()));
  EXPECT_EQ(frame.size(), described.size());
  EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                         << frame.height() << " on " << available.width() << "x"
                                         << available.height();
  EXPECT_EQ(frame.topLeft(), expected) << frame.x() << "," << frame.y();
  platform::Application->FreeForm(form);
}

// The stability-test window destroyed by another client while its test
// runs: the test stops (workers ended, folder removed), the main window's
// START comes back, and the menu opens a new test window.
TEST(UnderWindowManager, StabilityWindowDestroyedFromOutsideStopsItsTest) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run by under_window_manager.sh only";
  std::string dir = (std::filesystem::temp_directory_path() / "noxel-destroy-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  window::FormProfile profile = noxel::Profile();
  profile.openStabilityTest = [](TForm1& form) {
    window::OpenStabilityWindow(
        form, apps::StabilityWindowSetup(apps::NoxelProgram(), "9.9.9", noxel::Profile().entries, NOXEL_EXE));
  };
  TForm1* form = nullptr;
  platform::Application->CreateForm(form, profile);
  form->Show();
  form->StabilityTest1Click();
  window::StabilityWindow* test = form->findChild<window::StabilityWindow*>();
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(test, 5000));
  test->SizeBox->setCurrentIndex(0);
  test->LengthBox->setCurrentIndex(2);  // until stopped
  test->StartButton->click();
  ASSERT_TRUE(test->Running());
  EXPECT_FALSE(form->Button1->isEnabled());
  QTest::qWait(300);

  OtherClient other;
  other.Destroy(static_cast<xcb_window_t>(test->winId()));
  QPointer<window::StabilityWindow> lost = test;
  EXPECT_TRUE(QTest::qWaitFor([&] { return lost.isNull() || !lost->Running(); }, 5000));
  EXPECT_TRUE(form->Button1->isEnabled());
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    left += entry.path().filename().string().rfind("noxel-stability", 0) == 0;
  }
  EXPECT_EQ(left, 0u);
  form->StabilityTest1Click();
  window::StabilityWindow* fresh = nullptr;
  for (window::StabilityWindow* window : form->findChildren<window::StabilityWindow*>()) {
    if (!window->Lost()) fresh = window;
  }
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(fresh, 5000));
  EXPECT_TRUE(fresh->StartButton->isEnabled());
  platform::Application->FreeForm(form);
  std::filesystem::remove_all(dir);
}

}  // namespace
