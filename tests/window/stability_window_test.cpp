// The stability-test window on real widgets (offscreen) driving real
// workers (the built Noxel at choice 0, or a stand-in): a passing test fills
// every CPU's cell and the chart and says so in green, an injected fault
// turns one cell red with its error in the window's language, an
// environment stop is no red cell, closing the window during a test (or
// losing its native window) leaves no folder and gives START back, and the
// main window's START and the test's START exclude each other.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <sched.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "apps/noxel/noxel_p.h"
#include "apps/programs.h"
#include "apps/results.h"
#include "apps/window_program.h"
#include "stability/controller.h"
#include "stability/resume.h"
#include "stability/sensors.h"
#include "stability/state_file.h"
#include "platform/application.h"
#include "tests/platform/qt_test_support.h"
#include "tests/support/stability_env.h"
#include "window/form1.h"
#include "window/stability_window.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogAnswerer;
using window::StabilityWindow;
using window::TForm1;

constexpr int kTestMilliseconds = 60'000;

// Folders a test left in the temporary folder.
int LeftFolders(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    count += entry.path().filename().string().rfind("noxel-stability", 0) == 0;
  }
  return count;
}

// Noxel's window whose stability test runs `executable` as its workers, its
// records kept and its workers marked as the program's own window does.
window::FormProfile WithWorkers(window::FormProfile profile, const char* executable) {
  profile.openStabilityTest = [executable](TForm1& form) {
    window::OpenStabilityWindow(
        form, apps::StabilityWindowSetup(apps::NoxelProgram(), "9.9.9", noxel::Profile().entries, executable));
  };
  return profile;
}

class StabilityWindowTest : public testing_support::InStabilityEnvironment {
 protected:
  void SetUp() override {
    InStabilityEnvironment::SetUp();
    Save("TMPDIR", tmp.string());
    Save("XDG_DATA_HOME", (fs::current_path() / "data").string());
    Save("XDG_STATE_HOME", (fs::current_path() / "state").string());
    Save("NOXEL_TEST_FAULT", "");
    ::unsetenv("NOXEL_TEST_FAULT");
    // Workers: the built program (this test binary is not one).
    platform::Application->CreateForm(form, WithWorkers(noxel::Profile(), NOXEL_EXE));
    form->Show();
    form->StabilityTest1->Action()->trigger();
    test = form->findChild<StabilityWindow*>();
    ASSERT_NE(test, nullptr);
    test->SizeBox->setCurrentIndex(0);
    test->LengthBox->setCurrentIndex(0);  // loops per CPU
    test->AmountBox->setValue(1);
  }
  void TearDown() override {
    if (form != nullptr) platform::Application->FreeForm(form);
    InStabilityEnvironment::TearDown();
  }

  // The fake machine's CPUs 0 .. last two threads to a core: CPUs 2k and
  // 2k+1 are core k.
  void TwoThreadsPerCore(int last) const {
    for (int cpu = 0; cpu <= last; ++cpu) {
      const fs::path folder = machine / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
      fs::create_directories(folder);
      std::ofstream(folder / "physical_package_id") << "0\n";
      std::ofstream(folder / "core_id") << cpu / 2 << "\n";
      std::ofstream(folder / "core_cpus_list") << cpu / 2 * 2 << "-" << cpu / 2 * 2 + 1 << "\n";
    }
  }

  // Clicks START and waits for the test's end.
  void RunToTheEnd() {
    test->StartButton->click();
    ASSERT_TRUE(test->Running()) << test->StatusLabel->text().toStdString();
    EXPECT_FALSE(form->Button1->isEnabled());  // no main run during a test
    EXPECT_FALSE(test->StartButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !test->Running(); }, kTestMilliseconds));
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(test->StartButton->isEnabled());
    EXPECT_EQ(LeftFolders(tmp), 0);
  }

  TForm1* form = nullptr;
  StabilityWindow* test = nullptr;
  DialogAnswerer answerer;
};

TEST_F(StabilityWindowTest, MenuBetweenFileAndHelpOpensOneWindow) {
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "ファイル(&F)");
  EXPECT_EQ(menus[1]->text(), "ツール(&T)");
  EXPECT_EQ(menus[2]->text(), "ヘルプ(&H)");
  ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
  EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "安定性テスト(&S)...");
  EXPECT_TRUE(test->isVisible());
  // The sizes are the main window's selector entries, as it shows them.
  ASSERT_EQ(test->SizeBox->count(), form->ComboBox1->count());
  for (int i = 0; i < test->SizeBox->count(); ++i) EXPECT_EQ(test->SizeBox->itemText(i), form->ComboBox1->itemText(i));
  test->close();
  form->StabilityTest1->Action()->trigger();
  EXPECT_EQ(form->findChildren<StabilityWindow*>().size(), 1);
  EXPECT_TRUE(test->isVisible());
}

TEST_F(StabilityWindowTest, PassingTestFillsEveryCellAndTheChart) {
  // Sensors from a fake tree: the cells show them in the test's one format.
  const fs::path sys = fs::current_path() / "sys";
  const std::vector<int> cpus = stability::AllowedCpus();
  for (const auto& [path, line] : std::vector<std::pair<std::string, std::string>>{
           {"class/hwmon/hwmon0/name", "k10temp"},
           {"class/hwmon/hwmon0/temp1_label", "Tctl"},
           {"class/hwmon/hwmon0/temp1_input", "65250"},
           {"devices/system/cpu/cpu" + std::to_string(cpus[0]) + "/cpufreq/scaling_cur_freq", "3450000"}}) {
    fs::create_directories((sys / path).parent_path());
    std::ofstream(sys / path) << line << "\n";
  }
  Save("NOXEL_SYSFS_ROOT", sys.string());
  RunToTheEnd();
  ASSERT_EQ(test->CellCount(), static_cast<int>(cpus.size()));
  int loops = 0;
  for (int i = 0; i < test->CellCount(); ++i) {
    const std::string text = test->Cell(i)->text().toStdString();
    SCOPED_TRACE(text);
    const int cpu = cpus[static_cast<std::size_t>(i)];
    const stability::CpuStats& stats = test->Test()->Cpus()[static_cast<std::size_t>(i)];
    loops += stats.loops;
    EXPECT_EQ(text.rfind("CPU " + std::to_string(cpu) + "\n", 0), 0u);
    EXPECT_NE(text.find("合格 " + std::to_string(stats.passed) + "  エラー 0\n"), std::string::npos);
    EXPECT_GE(stats.passed, 1);
    EXPECT_NE(text.find(std::string("周波数 ") + (i == 0 ? "3.45 GHz" : "n/a") + "  温度 65.2 °C"), std::string::npos);
    EXPECT_FALSE(test->CellFailed(i));
    EXPECT_EQ(test->Chart->Loops(cpu).size(), static_cast<std::size_t>(stats.loops));
    EXPECT_GT(test->Chart->Loops(cpu)[0].y(), 0.0);
  }
  EXPECT_TRUE(test->Chart->Errors().empty());
  const std::string verdict = "エラーなし: " + std::to_string(cpus.size()) + " CPU で " + std::to_string(loops) + " ループ";
  const std::string status = test->StatusLabel->text().toStdString();
  EXPECT_TRUE(status == verdict || status.rfind(verdict + "\n", 0) == 0) << status;
  EXPECT_NE(test->StatusLabel->styleSheet().indexOf("#007a00"), -1);  // green
  if (test->Test()->SingleCpuSeconds() > 0) {
    EXPECT_NE(test->StatusLabel->text().indexOf("1 CPU だけのループ"), -1);
  }
  EXPECT_TRUE(answerer.seen.empty());

  // The test is in the results file; its workers' runs are not.
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  const QJsonObject record = history.records[0];
  EXPECT_EQ(record["kind"].toString(), "stability");
  EXPECT_EQ(record["source"].toString(), "window");
  EXPECT_EQ(record["program"].toString(), "Noxel");
  EXPECT_EQ(record["choice"].toInt(), 0);
  EXPECT_EQ(record["settings"].toString(), "all CPUs, 1 loop each");
  EXPECT_EQ(record["loops"].toInt(), loops);
  EXPECT_EQ(record["errors"].toInt(), 0);
  EXPECT_EQ(record["exit_status"].toInt(), 0);
  EXPECT_EQ(record["verdict"].toString().toStdString(),
            "no errors in " + std::to_string(loops) + " loops on " + std::to_string(cpus.size()) +
                (cpus.size() == 1 ? " CPU" : " CPUs"));
}

// On the CPUs this process may use, which need not start at 0: the cell,
// the chart and the record name the CPU by its number.
TEST_F(StabilityWindowTest, InjectedFaultTurnsItsCellRedWithTheError) {
  const std::vector<int> all = stability::AllowedCpus();
  struct Case {
    const char* name;
    std::vector<int> cpus;  // this process's affinity during the test
  } cases[] = {{"every CPU", all}, {"the last CPU alone", {all.back()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : c.cpus) CPU_SET(cpu, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    const int faulty = c.cpus[0];
    // Loop 1 wrong, loop 2 passes: its file locates the error.
    test->AmountBox->setValue(2);
    ::setenv("NOXEL_TEST_FAULT", (std::to_string(faulty) + ":1").c_str(), 1);
    RunToTheEnd();
    CPU_ZERO(&set);
    for (int cpu : all) CPU_SET(cpu, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    ASSERT_EQ(test->CellCount(), static_cast<int>(c.cpus.size()));
    EXPECT_TRUE(test->CellFailed(0));
    const std::string failed = test->Cell(0)->text().toStdString();
    EXPECT_EQ(failed.rfind("CPU " + std::to_string(faulty) + "\n", 0), 0u) << failed;
    EXPECT_NE(failed.find("エラー 1\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("最初のエラー: ループ 1: 桁の誤り (5,012 桁目から)"), std::string::npos) << failed;
    EXPECT_NE(test->Cell(0)->styleSheet().indexOf("#ff6060"), -1);
    for (int i = 1; i < test->CellCount(); ++i) {
      EXPECT_FALSE(test->CellFailed(i));
      EXPECT_EQ(test->Cell(i)->styleSheet().indexOf("#ff6060"), -1);
    }
    // The chart marks the error where it happened: the faulty CPU's first loop.
    ASSERT_EQ(test->Chart->Errors().size(), 1u);
    const stability::LoopRecord& error = test->Test()->Cpus()[0].errorLoops.at(0);
    EXPECT_EQ(test->Chart->Errors()[0], QPointF(error.endSeconds, error.wallSeconds));
    ASSERT_FALSE(test->Chart->Loops(faulty).empty());
    EXPECT_EQ(test->Chart->Loops(faulty)[0], test->Chart->Errors()[0]);
    const std::string status = test->StatusLabel->text().toStdString();
    EXPECT_EQ(status.rfind("エラーあり: CPU " + std::to_string(faulty) + " (ループ 1: 桁の誤り (5,012 桁目から))", 0), 0u)
        << status;
    EXPECT_NE(status.find("計算機がエラーを起こしました。"), std::string::npos) << status;
    EXPECT_NE(test->StatusLabel->styleSheet().indexOf("#b00000"), -1);  // red
    const apps::History history = apps::ReadHistory(apps::ResultsPath());
    ASSERT_FALSE(history.records.empty());
    const QJsonObject record = history.records.back();
    EXPECT_EQ(record["errors"].toInt(), 1);
    EXPECT_TRUE(record["machine_error"].toBool());
    EXPECT_EQ(record["cpus"].toArray().at(0).toInt(), faulty);
    EXPECT_EQ(record["exit_status"].toInt(), 4);
  }
}

// Ended from outside: no red cell, no machine error, a verdict that does
// not pass.
TEST_F(StabilityWindowTest, EnvironmentStopIsNoRedCell) {
  platform::Application->FreeForm(form);
  platform::Application->CreateForm(form, WithWorkers(noxel::Profile(), STAND_IN_EXE));
  form->Show();
  form->StabilityTest1Click();
  test = form->findChild<StabilityWindow*>();
  ASSERT_NE(test, nullptr);
  test->SizeBox->setCurrentIndex(0);
  test->LengthBox->setCurrentIndex(0);
  test->AmountBox->setValue(1);
  test->ModeBox->setCurrentIndex(1);  // one at a time: no reference loop
  Save("STAND_IN_PLAN", "signal=9");
  RunToTheEnd();
  for (int i = 0; i < test->CellCount(); ++i) {
    const std::string text = test->Cell(i)->text().toStdString();
    EXPECT_FALSE(test->CellFailed(i));
    EXPECT_EQ(test->Cell(i)->styleSheet().indexOf("#ff6060"), -1);
    EXPECT_NE(test->Cell(i)->styleSheet().indexOf("#fff0a0"), -1);
    EXPECT_NE(text.find("環境による停止: ループ 1: 外部から強制終了 (SIGKILL)"), std::string::npos) << text;
    EXPECT_NE(text.find("未テスト"), std::string::npos) << text;
  }
  const std::string status = test->StatusLabel->text().toStdString();
  EXPECT_EQ(status.rfind("エラーなし: 0 CPU で 0 ループ\n環境による停止: CPU ", 0), 0u) << status;
  EXPECT_NE(status.find("\n未テスト: CPU "), std::string::npos) << status;
  EXPECT_EQ(status.find("計算機がエラーを起こしました。"), std::string::npos) << status;
  EXPECT_NE(test->StatusLabel->styleSheet().indexOf("#8a6d00"), -1);
}

TEST_F(StabilityWindowTest, ClosingDuringATestStopsItAndLeavesNoFolder) {
  test->LengthBox->setCurrentIndex(2);  // until stopped
  test->StartButton->click();
  ASSERT_TRUE(test->Running());
  ASSERT_EQ(LeftFolders(tmp), 1);
  // Some loops under way, then the window's close button.
  QTest::qWait(300);
  test->close();
  EXPECT_FALSE(test->Running());
  EXPECT_EQ(LeftFolders(tmp), 0);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(test->StatusLabel->text().left(7), "停止しました:");
  // No worker is left: every child of this process has been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_TRUE(history.records[0]["stopped"].toBool());
}

// The program ends with its main window: the test window goes with it, and
// so does a test it was running.
TEST_F(StabilityWindowTest, ClosingTheMainWindowEndsARunningTest) {
  test->LengthBox->setCurrentIndex(2);  // until stopped
  test->StartButton->click();
  ASSERT_TRUE(test->Running());
  EXPECT_FALSE(test->testAttribute(Qt::WA_QuitOnClose));  // the main window alone decides
  QTest::qWait(200);
  platform::Application->FreeForm(form);
  form = nullptr;
  EXPECT_EQ(LeftFolders(tmp), 0);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_TRUE(history.records[0]["stopped"].toBool());
}

// A main run holds the event loop; anything that reaches the test window
// meanwhile (here: a click from inside the run) starts no test.
window::StabilityWindow* gTestWindow = nullptr;
bool gStartedDuringRun = true;

void EngineThatClicksTheTestsStart(run::RunProgress& progress) {
  const run::Instant start = progress.StartRun();
  const run::Instant step = progress.BeginStep("arctan(1/18)");
  gTestWindow->StartButton->click();
  gStartedDuringRun = gTestWindow->Running();
  progress.EndStep(step);
  progress.ShowTotal(start);
  progress.FinishRun();
}

TEST_F(StabilityWindowTest, NoTestDuringAMainRun) {
  window::FormProfile profile = noxel::Profile();
  profile.run = &EngineThatClicksTheTestsStart;
  profile.check = nullptr;
  profile.record = nullptr;
  TForm1* other = nullptr;
  platform::Application->CreateForm(other, WithWorkers(profile, NOXEL_EXE));
  other->Show();
  other->StabilityTest1Click();
  gTestWindow = other->findChild<StabilityWindow*>();
  ASSERT_NE(gTestWindow, nullptr);
  other->Button1->click();
  EXPECT_FALSE(gStartedDuringRun);
  EXPECT_EQ(LeftFolders(tmp), 0);
  EXPECT_NE(gTestWindow->StatusLabel->text().indexOf("メインウィンドウ"), -1);
  platform::Application->FreeForm(other);
}

// However the window goes, its test stops and START comes back: here its
// native window destroyed by another client (seen as on X11), after which
// the menu opens a new window.
TEST_F(StabilityWindowTest, LostNativeWindowStopsItsTestAndTheMenuMakesANewOne) {
  test->LengthBox->setCurrentIndex(2);  // until stopped
  test->StartButton->click();
  ASSERT_TRUE(test->Running());
  EXPECT_FALSE(form->Button1->isEnabled());
  QPointer<StabilityWindow> lost = test;
  test->NativeWindowLost();
  EXPECT_FALSE(lost->Running());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(LeftFolders(tmp), 0);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  form->StabilityTest1->Action()->trigger();
  StabilityWindow* fresh = nullptr;
  for (StabilityWindow* window : form->findChildren<StabilityWindow*>()) {
    if (!window->Lost()) fresh = window;
  }
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, lost.data());
  EXPECT_TRUE(fresh->isVisible());
  EXPECT_TRUE(fresh->StartButton->isEnabled());
  QTest::qWait(10);
  EXPECT_TRUE(lost.isNull());  // deleted once the event loop ran
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_TRUE(history.records[0]["stopped"].toBool());
}

// A test the machine did not live through (its state file as a test killed
// during loop 3 of a CPU leaves it, or during a retest of it; the boot id
// changed since): opening the window asks, naming the CPU by its core.  Discarded, nothing is left;
// continued, the settings are the interrupted test's and its CPU's cell is
// red with the loop it stopped in.
// Each is recorded in the results file once.
TEST_F(StabilityWindowTest, InterruptedTestIsOfferedWhenTheWindowOpens) {
  const std::vector<int> cpus = stability::AllowedCpus();
  const int cpu = cpus.back();
  const fs::path bootId = fs::current_path() / "proc/sys/kernel/random/boot_id";
  fs::create_directories(bootId.parent_path());
  Save("NOXEL_PROC_ROOT", (fs::current_path() / "proc").string());
  TwoThreadsPerCore(cpu);  // the question names the CPU by its core
  const std::string name =
      "CPU " + std::to_string(cpu) + " (コア " + std::to_string(cpu / 2) + ", スレッド " + std::to_string(cpu % 2) + ")";
  int asked = 0;
  for (const std::string choice : {"破棄", "続行"}) {
    SCOPED_TRACE(choice);
    const bool retest = choice == "破棄";  // stopped in retest 1 of the failed loop 3
    std::ofstream(bootId) << "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0\n";
    {
      stability::StabilitySettings settings;
      settings.mode = stability::StabilityMode::kCycle;
      settings.choice = 0;
      settings.loopsPerCpu = 3;
      stability::StateFile state;
      std::string error;
      const std::int64_t now = std::time(nullptr);
      ASSERT_TRUE(state.Create(stability::StateFolder(),
                               stability::StateSettingsOf(apps::NoxelProgram(), settings, "window", 0),
                               stability::ReadBootId(stability::RootsFromEnvironment()), now, &error))
          << error;
      for (int loop = 1; loop <= 2; ++loop) {
        state.LoopStarted(cpu, loop, now);
        state.LoopEnded(cpu, loop, stability::RecordedOutcome::kPassed, "", now);
      }
      state.LoopStarted(cpu, 3, now);
      if (retest) {
        state.LoopEnded(cpu, 3, stability::RecordedOutcome::kMachineError, "wrong digits", now);
        state.LoopStarted(cpu, 3, now, 1);
      }
      ASSERT_TRUE(state.Commit(&error)) << error;
    }  // not finished
    std::ofstream(bootId) << "9a8b7c6d-5e4f-4031-8293-a4b5c6d7e8f9\n";

    test->close();
    answerer.whileShown = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      for (QAbstractButton* button : box->buttons())
        if (button->text().toStdString() == choice) button->click();
    };
    form->StabilityTest1->Action()->trigger();
    answerer.whileShown = nullptr;
    ASSERT_EQ(answerer.seen.size(), static_cast<std::size_t>(++asked));
    EXPECT_NE(answerer.seen.back().text.find("に開始した安定性テストが終了していません: " + name + " のループ 3 " +
                                             (retest ? "の再テスト 1 " : "") + "の途中でマシンが停止しました。"),
              std::string::npos)
        << answerer.seen.back().text;
    // Discarded: its file gone; continued: its file held by the running test.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(stability::StateFolder())) files += entry.is_regular_file();
    EXPECT_EQ(files, choice == "続行" ? 1 : 0);
    EXPECT_TRUE(stability::FindUnfinished(stability::StateFolder()).tests.empty());
  }
  ASSERT_TRUE(test->Running());
  EXPECT_EQ(test->ModeBox->currentIndex(), 1);  // one at a time
  EXPECT_EQ(test->AmountBox->value(), 3);
  int index = 0;
  while (test->Test()->Cpus()[static_cast<std::size_t>(index)].cpu != cpu) ++index;
  const auto shown = [&] {
    EXPECT_TRUE(test->CellFailed(index));
    EXPECT_NE(test->Cell(index)->text().indexOf("\nループ 3 の途中でマシンが停止"), -1) << test->Cell(index)->text().toStdString();
    EXPECT_NE(test->Cell(index)->styleSheet().indexOf("#ff6060"), -1);  // red
  };
  shown();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !test->Running(); }, kTestMilliseconds));
  shown();
  EXPECT_EQ(test->Test()->Cpus()[static_cast<std::size_t>(index)].loops, 3);  // its loops were done
  EXPECT_NE(test->StatusLabel->styleSheet().indexOf("#b00000"), -1);       // a machine error: red
  EXPECT_TRUE(stability::FindUnfinished(stability::StateFolder()).tests.empty());

  int interrupted = 0, tests = 0;
  for (const QJsonObject& record : apps::ReadHistory(apps::ResultsPath()).records) {
    interrupted += record.contains("ended_by");
    tests += !record.contains("ended_by");
    if (record.contains("ended_by")) {
      EXPECT_EQ(record["ended_by"].toString(), "machine stop");
    }
  }
  EXPECT_EQ(interrupted, 2);
  EXPECT_EQ(tests, 1);
}

// `count` CPUs as the test's controller keeps them, without their workers:
// each passed 100 + its number of loops; every 16th (from CPU 5) made an
// error, every 23rd (from CPU 7) had a loop killed from outside, every 8th
// runs a loop now.
std::vector<stability::CpuStats> ManyCpus(int count) {
  using stability::LoopOutcome;
  std::vector<stability::CpuStats> cpus;
  for (int cpu = 0; cpu < count; ++cpu) {
    stability::CpuStats stats;
    stats.cpu = cpu;
    stats.passed = 100 + cpu;
    stats.loops = stats.passed;
    stats.lastLoopSeconds = 12.5;
    stats.lastFrequencyKHz = 3'450'000;
    stats.lastTemperatureC = 65.25;
    stability::LoopRecord record;
    record.cpu = cpu;
    record.loop = 3;
    if (cpu % 16 == 5) {
      record.outcome = LoopOutcome::kWrongDigits;
      record.firstDifferingDecimal = 65534;
      stats.errorLoops.push_back(record);
      stats.errors[static_cast<int>(record.outcome)] = 1;
      ++stats.loops;
    }
    if (cpu % 23 == 7) {
      record.outcome = LoopOutcome::kEnvironmentStop;
      record.stopCause = stability::StopCause::kKilled;
      record.signal = SIGKILL;
      stats.stopLoops.push_back(record);
      stats.errors[static_cast<int>(record.outcome)] = 1;
      ++stats.loops;
    }
    stats.running = cpu % 8 == 0;
    stats.currentLoop = stats.loops + 1;
    cpus.push_back(stats);
  }
  return cpus;
}

// On a 1280x800 screen (its own ctest entry configures Qt's offscreen
// platform with one).
class StabilityWindowOn1280x800 : public StabilityWindowTest {
 protected:
  void SetUp() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || screen->availableGeometry() != QRect(0, 0, 1280, 800)) {
      GTEST_SKIP() << "needs a 1280x800 screen: run by its ctest entry StabilityWindowOn1280x800";
    }
    StabilityWindowTest::SetUp();
  }
};

// Many CPUs, fed as the controller would feed them (cells, chart, verdict;
// no workers): the window fits the screen with a window manager's frame
// even at its smallest, opens wholly on it, and every cell shows its text
// whole in the window's font, the status line its verdict; the chart draws
// every CPU's line up to 8 CPUs, else the median and spread of all and the
// failing CPUs' lines.  With one or two CPUs the window keeps its size.
TEST_F(StabilityWindowOn1280x800, ManyCpusFitTheScreenAndEveryCellIsWhole) {
  const QSize withFrame(1280 - 10, 800 - 40);  // a window manager's borders and title bar, at most
  for (int count : {1, 2, 8, 9, 16, 17, 64, 128, 256}) {
    SCOPED_TRACE(count);
    const std::vector<stability::CpuStats> cpus = ManyCpus(count);
    test->ShowCpus(cpus, false);
    // 20 rounds of loops, every CPU's ending together: 12.0 to 12.4 s by
    // its number, up to 1 s more by the round; a failing CPU's third loop
    // wrong, and its loops 2 s slower from then on.
    std::vector<int> ids;
    for (const stability::CpuStats& stats : cpus) ids.push_back(stats.cpu);
    test->Chart->Clear(ids);
    std::vector<std::vector<double>> rounds(20);
    for (int round = 1; round <= 20; ++round) {
      for (const stability::CpuStats& stats : cpus) {
        const bool failing = !stats.errorLoops.empty();
        const double seconds = 12 + 0.1 * (stats.cpu % 5) + 0.5 * (round % 3) + (failing && round >= 3 ? 2.0 : 0.0);
        test->Chart->AddLoop(stats.cpu, 30.0 * round, seconds, failing && round == 3);
        rounds[static_cast<std::size_t>(round - 1)].push_back(seconds);
      }
    }
    test->Chart->AddTemperature(300, 65.25);
    test->Chart->SetTime(610);
    test->ShowVerdict(stability::MakeVerdict(cpus, 610, false));
    // The layout's requests, and those its labels' new heights make.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(test->CompactCells(), count > 8);

    const QSize smallest = test->minimumSize().expandedTo(test->minimumSizeHint());
    EXPECT_LE(smallest.width(), withFrame.width());
    EXPECT_LE(smallest.height(), withFrame.height());
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(test->frameGeometry())) << test->x() << "," << test->y() << " " << test->width() << "x" << test->height();
    if (count <= 2) {
      EXPECT_EQ(test->size(), QSize(560, 520));
    }
    ASSERT_EQ(test->CellCount(), count);
    const QRect inside = test->rect();
    const int fontPixels = QFontInfo(test->font()).pixelSize();
    for (int i = 0; i < count; ++i) {
      const QLabel* cell = test->Cell(i);
      const stability::CpuStats& stats = cpus[static_cast<std::size_t>(i)];
      SCOPED_TRACE(cell->text().toStdString());
      EXPECT_TRUE(cell->isVisible());
      EXPECT_TRUE(inside.contains(QRect(cell->mapTo(test, QPoint(0, 0)), cell->size())));
      EXPECT_EQ(QFontInfo(cell->font()).pixelSize(), fontPixels);
      if (test->CompactCells()) {
        EXPECT_EQ(cell->text(), QString("%1: %2").arg(stats.cpu).arg(stats.passed));
        EXPECT_TRUE(cell->toolTip().startsWith(QString("CPU %1").arg(stats.cpu))) << cell->toolTip().toStdString();
        EXPECT_GE(cell->width(), cell->sizeHint().width());
        EXPECT_GE(cell->height(), cell->sizeHint().height());
      } else {
        EXPECT_GE(cell->height(), cell->heightForWidth(cell->width()));
      }
      EXPECT_EQ(test->CellFailed(i), !stats.errorLoops.empty());
      EXPECT_EQ(cell->styleSheet().contains("#ff6060"), test->CellFailed(i));
    }
    EXPECT_EQ(test->CellLegend->isVisible(), test->CompactCells());
    const QLabel* status = test->StatusLabel;
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << status->text().toStdString();
    EXPECT_TRUE(inside.contains(QRect(status->mapTo(test, QPoint(0, 0)), status->size())));

    // The chart: lines, spread, texts inside it and apart.
    test->Chart->grab();
    std::vector<int> lined;
    for (const stability::CpuStats& stats : cpus) {
      if ((count <= 8 || !stats.errorLoops.empty()) && lined.size() < 8) lined.push_back(stats.cpu);
    }
    EXPECT_EQ(test->Chart->LinedCpus(), lined);
    if (count <= 8) {
      EXPECT_TRUE(test->Chart->Spreads().empty());
    } else {
      // One slice per round, at its time.
      ASSERT_EQ(test->Chart->Spreads().size(), 20u);
      for (std::size_t i = 0; i < 20; ++i) {
        const window::LoopChart::Spread& spread = test->Chart->Spreads()[i];
        std::vector<double> seconds = rounds[i];
        std::sort(seconds.begin(), seconds.end());
        const std::size_t n = seconds.size();
        EXPECT_NEAR(spread.time, 30.0 * (i + 1), 5);
        EXPECT_DOUBLE_EQ(spread.fastest, seconds.front());
        EXPECT_DOUBLE_EQ(spread.slowest, seconds.back());
        EXPECT_DOUBLE_EQ(spread.median, n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2);
      }
    }
    const std::vector<QRectF> boxes = test->Chart->TextBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_TRUE(QRectF(test->Chart->rect()).contains(boxes[i])) << test->Chart->Texts()[i].toStdString();
      for (std::size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j]));
    }
  }
}

// The machine's own view in the window: cells and verdict name each CPU by
// its core and thread, "エラー後に再テスト" retests a failed CPU three times,
// and corrected hardware errors that rose during the test make it a machine
// error on their CPU, even when every digit was right.
TEST_F(StabilityWindowTest, CellsAndVerdictNameCoresRetestsAndHardwareErrors) {
  const std::vector<int> cpus = stability::AllowedCpus();
  const int last = cpus.back();
  TwoThreadsPerCore(last);
  std::string header = "    ", zeros = "MCE:", rises = "MCE:";
  for (int cpu = 0; cpu <= last; ++cpu) header += "       CPU" + std::to_string(cpu);
  const auto name = [](int cpu) {
    return "CPU " + std::to_string(cpu) + " (コア " + std::to_string(cpu / 2) + ", スレッド " + std::to_string(cpu % 2) + ")";
  };
  const int faulty = cpus[0];
  for (int cpu = 0; cpu <= last; ++cpu) {
    zeros += "          0";
    rises += cpu == faulty ? "          2" : "          0";
  }
  struct Case {
    const char* name;
    const char* fault;  // NOXEL_TEST_FAULT after "CPU:"; "" none
    std::string cell, status;
  } cases[] = {
      {"persistent fault", "1:3", "持続的 (再テスト 3 回中 3 回失敗)",
       "エラーあり: " + name(faulty) + " (ループ 1: 桁の誤り (5,012 桁目から)): 持続的 (再テスト 3 回中 3 回失敗)\n"
       "訂正されたハードウェアエラー: " + name(faulty) + " で 2 件\n"},
      // The loop count follows the text (a CPU done goes on looping).
      {"every digit right", "", "訂正されたハードウェアエラー 2",
       "エラーあり: 訂正されたハードウェアエラー: " + name(faulty) + " で 2 件 (" + std::to_string(cpus.size()) +
           " CPU で "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(machine / "proc/interrupts") << header << "\n" << zeros << "   Machine check exceptions\n";
    if (*c.fault != '\0') {
      ::setenv("NOXEL_TEST_FAULT", (std::to_string(faulty) + ":" + c.fault).c_str(), 1);
    } else {
      ::unsetenv("NOXEL_TEST_FAULT");
    }
    test->RetestBox->setChecked(true);
    test->StartButton->click();
    ASSERT_TRUE(test->Running()) << test->StatusLabel->text().toStdString();
    EXPECT_FALSE(test->RetestBox->isEnabled());
    EXPECT_EQ(test->Test()->Settings().retests, 3);
    // After the start's sample: the counters rise during the test.
    std::ofstream(machine / "proc/interrupts") << header << "\n" << rises << "   Machine check exceptions\n";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !test->Running(); }, kTestMilliseconds));
    ::unsetenv("NOXEL_TEST_FAULT");
    const std::string cell = test->Cell(0)->text().toStdString();
    EXPECT_EQ(cell.rfind(name(faulty) + "\n", 0), 0u) << cell;
    EXPECT_NE(cell.find(c.cell), std::string::npos) << cell;
    EXPECT_NE(cell.find("訂正されたハードウェアエラー 2"), std::string::npos) << cell;
    EXPECT_TRUE(test->CellFailed(0));
    for (int i = 1; i < test->CellCount(); ++i) {
      EXPECT_EQ(test->Cell(i)->text().toStdString().rfind(name(cpus[static_cast<std::size_t>(i)]) + "\n", 0), 0u);
      EXPECT_FALSE(test->CellFailed(i));
    }
    const std::string status = test->StatusLabel->text().toStdString();
    const std::string loops = *c.fault != '\0' ? std::string()
                              : std::to_string(test->Test()->Verdict().loops) + " ループの桁はすべて正しかったものの)\n";
    EXPECT_EQ(status.rfind(c.status + loops, 0), 0u) << status;
    EXPECT_NE(status.find("計算機がエラーを起こしました。"), std::string::npos) << status;
    EXPECT_NE(test->StatusLabel->styleSheet().indexOf("#b00000"), -1);  // red
    EXPECT_EQ(test->Test()->Verdict().ExitStatus(), 4);
  }
}

}  // namespace
