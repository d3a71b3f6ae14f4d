// The stability-test window on real widgets (offscreen) driving real
// workers (the built Noxel at choice 0): a passing test fills every CPU's
// cell and the chart, an injected fault turns one cell red with its error,
// closing the window during a test leaves no folder, and the main window's
// START and the test's START exclude each other.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/noxel/noxel_p.h"
#include "apps/programs.h"
#include "apps/results.h"
#include "stability/controller.h"
#include "platform/application.h"
#include "tests/arctan/temp_dir.h"
#include "tests/platform/qt_test_support.h"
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

class StabilityWindowTest : public arctan_testing::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tmp = fs::current_path() / "tmp";
    fs::create_directory(tmp);
    Save("TMPDIR", tmp.string());
    Save("XDG_DATA_HOME", (fs::current_path() / "data").string());
    Save("NOXEL_TEST_FAULT", "");
    ::unsetenv("NOXEL_TEST_FAULT");
    window::FormProfile profile = noxel::Profile();
    // Workers: the built program (this test binary is not one).
    profile.openStabilityTest = [](TForm1& form) {
      window::OpenStabilityWindow(form, {&apps::NoxelProgram(), "9.9.9", noxel::Profile().entries, NOXEL_EXE});
    };
    platform::Application->CreateForm(form, profile);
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
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    InTempDir::TearDown();
  }

  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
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
  fs::path tmp;
  DialogAnswerer answerer;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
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
  EXPECT_EQ(test->SizeBox->count(), 5);
  EXPECT_EQ(test->SizeBox->itemText(4), "１００万桁");
  test->close();
  form->StabilityTest1->Action()->trigger();
  EXPECT_EQ(form->findChildren<StabilityWindow*>().size(), 1);
  EXPECT_TRUE(test->isVisible());
}

TEST_F(StabilityWindowTest, PassingTestFillsEveryCellAndTheChart) {
  RunToTheEnd();
  const std::vector<int> cpus = stability::AllowedCpus();
  ASSERT_EQ(test->CellCount(), static_cast<int>(cpus.size()));
  for (int i = 0; i < test->CellCount(); ++i) {
    const std::string text = test->Cell(i)->text().toStdString();
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind("CPU " + std::to_string(cpus[static_cast<std::size_t>(i)]), 0), 0u);
    EXPECT_NE(text.find("合格 1  エラー 0"), std::string::npos);
    EXPECT_FALSE(test->CellFailed(i));
    EXPECT_EQ(test->Chart->Loops(cpus[static_cast<std::size_t>(i)]).size(), 1u);
    EXPECT_GT(test->Chart->Loops(cpus[static_cast<std::size_t>(i)])[0].y(), 0.0);
  }
  const std::string verdict = "no errors in " + std::to_string(cpus.size()) + " loops on " +
                              std::to_string(cpus.size()) + (cpus.size() == 1 ? " CPU" : " CPUs");
  EXPECT_EQ(test->StatusLabel->text().toStdString().substr(0, verdict.size() + 1), verdict + "\n");
  EXPECT_NE(test->StatusLabel->text().indexOf("1 CPU だけのループ"), -1);
  EXPECT_TRUE(answerer.seen.empty());

  // The test is in the results file; its workers' runs are not.
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  const QJsonObject record = history.records[0];
  EXPECT_EQ(record["kind"].toString(), "stability");
  EXPECT_EQ(record["source"].toString(), "window");
  EXPECT_EQ(record["program"].toString(), "Noxel");
  EXPECT_EQ(record["choice"].toInt(), 0);
  EXPECT_EQ(record["settings"].toString(), "all CPUs, 1 loops each");
  EXPECT_EQ(record["loops"].toInt(), static_cast<int>(cpus.size()));
  EXPECT_EQ(record["errors"].toInt(), 0);
  EXPECT_EQ(record["verdict"].toString().toStdString(), verdict);
}

TEST_F(StabilityWindowTest, InjectedFaultTurnsItsCellRedWithTheError) {
  const std::vector<int> cpus = stability::AllowedCpus();
  ::setenv("NOXEL_TEST_FAULT", (std::to_string(cpus[0]) + ":1").c_str(), 1);
  RunToTheEnd();
  ASSERT_EQ(test->CellCount(), static_cast<int>(cpus.size()));
  EXPECT_TRUE(test->CellFailed(0));
  const std::string failed = test->Cell(0)->text().toStdString();
  EXPECT_NE(failed.find("合格 0  エラー 1"), std::string::npos) << failed;
  EXPECT_NE(failed.find("最初のエラー: ループ 1: wrong digits"), std::string::npos) << failed;
  EXPECT_NE(test->Cell(0)->styleSheet().indexOf("#ff6060"), -1);
  for (int i = 1; i < test->CellCount(); ++i) {
    EXPECT_FALSE(test->CellFailed(i));
    EXPECT_EQ(test->Cell(i)->styleSheet().indexOf("#ff6060"), -1);
  }
  const std::string status = test->StatusLabel->text().toStdString();
  EXPECT_NE(status.find("errors on CPU " + std::to_string(cpus[0])), std::string::npos) << status;
  EXPECT_NE(status.find("計算機がエラーを起こしました。"), std::string::npos) << status;
  const apps::History history = apps::ReadHistory(apps::ResultsPath());
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_EQ(history.records[0]["errors"].toInt(), 1);
  EXPECT_TRUE(history.records[0]["machine_error"].toBool());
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

void EngineThatClicksTheTestsStart(window::RunProgress& progress) {
  const window::Instant start = progress.StartRun();
  const window::Instant step = progress.BeginStep("arctan(1/18)");
  gTestWindow->StartButton->click();
  gStartedDuringRun = gTestWindow->Running();
  progress.EndStep(step);
  progress.ShowTotal(start);
  progress.FinishRun();
}

TEST_F(StabilityWindowTest, NoTestDuringAMainRun) {
  window::FormProfile profile = noxel::Profile();
  profile.run = &EngineThatClicksTheTestsStart;
  profile.verify = nullptr;
  profile.openStabilityTest = [](TForm1& f) {
    window::OpenStabilityWindow(f, {&apps::NoxelProgram(), "9.9.9", noxel::Profile().entries, NOXEL_EXE});
  };
  TForm1* other = nullptr;
  platform::Application->CreateForm(other, profile);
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

}  // namespace
