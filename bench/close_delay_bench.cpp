// close-delay-bench noxel|noxel2m CHOICE: how long the program's window takes
// to end after Alt+F4 in each step of a run at the selector's entry CHOICE.
// Run it on an X server whose window manager closes windows on Alt+F4, with
// xdotool installed, e.g.
//   tests/window/under_window_manager.sh build/bin/close-delay-bench noxel 4
// First one run without a window gives each step's time; then, for each step,
// the program's window runs from START and xdotool presses Alt+F4 in the
// middle of that step (where the step ended sooner than that, once more a
// quarter and a tenth of the way in).  Printed per step: the step running
// when the key was pressed, and the seconds from the key to the closed
// window.  The runs go in a new folder under $TMPDIR, removed afterwards.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agm/driver.h"
#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "arctan/combine.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/fpu.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each step's time in a run without a window.
class StepTimes : public run::RunProgress {
 public:
  explicit StepTimes(int choice) : choice_(choice) {}
  run::Instant StartRun() override { return platform::Now(); }
  int SelectorIndex() override { return choice_; }
  run::Instant BeginStep(const std::string&) override {
    begun_ = Clock::now();
    return platform::Now();
  }
  void EndStep(run::Instant) override { seconds.push_back(Seconds(Clock::now() - begun_)); }
  void ShowTotal(run::Instant) override {}
  void FinishRun() override {}
  std::vector<double> seconds;

 private:
  int choice_;
  Clock::time_point begun_;
};

// The window's run, with Alt+F4 pressed from another thread in the middle of
// step `target` (1-based), half that step's time after it began.
struct Closing {
  int target = 0;
  double delay = 0;  // seconds from the step's start to the key
  std::mutex mutex;
  std::vector<std::string> begun;  // labels, in order
  std::string runningAtTheKey;
  Clock::time_point pressed;
  std::thread presser;
};
Closing* gClosing = nullptr;
run::RunHandler gEngine = nullptr;

class ClosingProgress : public run::ProgressRelay {
 public:
  using ProgressRelay::ProgressRelay;
  run::Instant BeginStep(const std::string& label) override {
    const run::Instant start = to_.BeginStep(label);
    std::lock_guard<std::mutex> lock(gClosing->mutex);
    gClosing->begun.push_back(label);
    if (static_cast<int>(gClosing->begun.size()) == gClosing->target) {
      const Clock::time_point at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(gClosing->delay));
      gClosing->presser = std::thread([at] {
        std::this_thread::sleep_until(at);
        {
          std::lock_guard<std::mutex> lock(gClosing->mutex);
          gClosing->runningAtTheKey = gClosing->begun.back();
          gClosing->pressed = Clock::now();
        }
        [[maybe_unused]] const int status = std::system("xdotool key alt+F4");
      });
    }
    return start;
  }
};

void ClosingRun(run::RunProgress& table) {
  ClosingProgress closing(table);
  gEngine(closing);
}

// One window run with Alt+F4 `delay` seconds into step `step`; prints the
// step the key met and the seconds to the closed window.  True when the key
// met that step.
bool PressedInTheStep(platform::TApplication& application, bool noxel, int choice, int step, double delay,
                      double& longest) {
  Closing closing;
  closing.target = step;
  closing.delay = delay;
  gClosing = &closing;
  window::FormProfile profile = noxel ? noxel::Profile() : noxel2m::Profile();
  profile.run = &ClosingRun;
  profile.record = nullptr;  // not a result
  window::TForm1* form = nullptr;
  application.CreateForm(form, profile);
  form->Show();
  form->ComboBox1->SetItemIndex(choice);
  while (!form->windowHandle()->isExposed()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const std::string activate = "xdotool windowactivate --sync " + std::to_string(form->windowHandle()->winId());
  [[maybe_unused]] const int activated = std::system(activate.c_str());
  QApplication::processEvents();
  // A run that ends before the key gets the completion box: answered.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  answer.start(100);
  form->Button1->click();  // returns when the run has stopped or ended
  const Clock::time_point closedAt = Clock::now();
  answer.stop();
  if (closing.presser.joinable()) closing.presser.join();
  const bool pressed = !form->isVisible() && closing.pressed.time_since_epoch().count() != 0;
  const std::string aimed = static_cast<int>(closing.begun.size()) >= step ? closing.begun[step - 1] : "?";
  if (pressed) {
    const double seconds = Seconds(closedAt - closing.pressed);
    longest = std::max(longest, seconds);
    std::printf("%-20s %-20s %10.3f\n", closing.runningAtTheKey.c_str(), aimed.c_str(), seconds);
  } else {
    std::printf("%-20s %-20s %10s\n", "(run ended first)", aimed.c_str(), "-");
  }
  std::fflush(stdout);
  application.FreeForm(form);
  gClosing = nullptr;
  return pressed && closing.runningAtTheKey == aimed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "noxel") != 0 && std::strcmp(argv[1], "noxel2m") != 0)) {
    std::fprintf(stderr, "usage: close-delay-bench noxel|noxel2m CHOICE   (CHOICE 0..4, or -1)\n");
    return 2;
  }
  const bool noxel = std::strcmp(argv[1], "noxel") == 0;
  const int choice = std::atoi(argv[2]);
  if (choice < -1 || choice > 4) {
    std::fprintf(stderr, "close-delay-bench: CHOICE must be 0..4 or -1\n");
    return 2;
  }
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "close-delay-bench: xdotool not installed\n");
    return 2;
  }
  std::string scratch = (std::filesystem::temp_directory_path() / "noxel-close-delay-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr || ::chdir(scratch.c_str()) != 0) {
    std::perror("close-delay-bench: a scratch folder");
    return 2;
  }
  gEngine = noxel ? &arctan::Button1Click : &agm::Button1Click;

  platform::TApplication application(argc, argv);
  application.Initialize("bench");
  StepTimes times(choice);
  platform::InitializeFloatingPoint();
  gEngine(times);

  std::printf("%-20s %-20s %10s\n", "step pressed in", "(aimed at)", "seconds");
  double longest = 0;
  for (std::size_t step = 1; step <= times.seconds.size(); ++step) {
    for (double fraction : {0.5, 0.25, 0.1}) {
      if (PressedInTheStep(application, noxel, choice, static_cast<int>(step), times.seconds[step - 1] * fraction,
                           longest)) {
        break;
      }
    }
  }
  std::printf("longest: %.3f s\n", longest);
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
