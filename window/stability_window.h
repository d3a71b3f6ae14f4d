// The stability-test window: the test of stability/controller.h chosen, started
// and followed in a window of its own, opened from the main window's menu
// "ツール(&T)" > "安定性テスト(&S)..." or with --stress-window.
//
// Settings: the size (the selector's entries), the mode (every CPU at once,
// one at a time, one per physical core) and the length (loops per CPU,
// minutes, or until stopped).  While a test runs, a cell per CPU shows its
// passed loops, errors, environment stops, frequency and temperature (red,
// with its first error, once the CPU has made one; yellow for an
// environment stop, which is no error of the machine), and a chart
// (loop_chart.h) draws the recent loops' times per CPU over the test,
// errors marked, with the processor temperature where the machine reports
// it.  Cells and curve
// follow the sensors once a second.  The verdict is the window's own
// language: green for a pass, red for an error.  Every text is Japanese as
// written, or in the user's language where the program has a translation
// (stability_texts.h).
//
// Many CPUs (up to 256 at 1280×800): above 8 CPUs the cells are one line
// each ("12: 40", the CPU and its passed loops, in the same colours, framed
// blue while a loop runs; the full text in the cell's tooltip), 8 to a row,
// 16 from 65 CPUs, and the chart draws the median and the spread of every
// CPU's loops and the failing CPUs' lines.  The window grows to show every
// cell and the verdict whole, within its screen.
//
// One thread: a QTimer calls the test's Poll every 100 ms without waiting;
// the workers are processes of the program's own executable, so nothing of
// an engine runs in this process.  The main window's START is disabled
// while a test runs, and a test does not start while a run of the main
// window is going.  Closing the window stops the test: its workers are
// ended and its folders removed.  Every ended test is recorded in the
// results file (through the setup's `record`).  However the window goes (closed, or its native window
// destroyed from outside), its test stops and the main window's START
// comes back.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stability/controller.h"
#include "window/loop_chart.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QGridLayout;
class QTimer;

namespace window {

class TForm1;

// What the window is handed by the program that opens it (apps/).
struct StabilitySetup {
  const run::Program* program;
  std::string version;
  std::vector<std::string> entries;  // the main window's selector entries (marked source texts)
  std::string executable;            // the workers' program; empty: this one
  // Keeps a test's record (an ended test's, an interrupted one's) in the
  // results file; empty: none kept.
  std::function<void(const QJsonObject& record)> record;
  // Called before the test starts its workers: their runs are the test's,
  // not results of their own.
  std::function<void()> markWorkers;
};

class StabilityWindow : public QWidget, private stability::StabilityObserver {
  Q_OBJECT  // found among the main window's children by its class

 public:
  // `mainForm` (may be null) is the main window whose START a test disables.
  StabilityWindow(TForm1* mainForm, StabilitySetup setup);
  ~StabilityWindow() override;  // a running test is stopped and recorded

  QComboBox* SizeBox;
  QComboBox* ModeBox;    // all CPUs / one at a time / one per core
  QComboBox* LengthBox;  // loops per CPU / minutes / until stopped
  QSpinBox* AmountBox;   // the loops or minutes
  QCheckBox* RetestBox;  // "エラー後に再テスト": --retest 3
  QPushButton* StartButton;
  QPushButton* StopButton;
  QLabel* StatusLabel;  // what runs, then the verdict
  LoopChart* Chart;

  // Starts a test with the chosen settings; a refusal is shown in the error
  // box and the status line.
  void StartTest();
  // A test of this program that the machine (or the program) did not live
  // through: a message box asks to continue it (its settings shown in the
  // controls, its interrupted CPU's cell red with "ループ 3 の途中でマシンが
  // 停止") or to discard it; recorded in the results file once either way.
  // OpenStabilityWindow asks when it makes the window.
  void OfferResume();
  // Stops a running test; it reports what it found.
  void StopTest();
  bool Running() const { return test_ != nullptr && test_->Running(); }
  // The cell of the test's CPU at `index`, in the test's CPU order.
  QLabel* Cell(int index) const { return cells_.at(static_cast<std::size_t>(index)); }
  int CellCount() const { return static_cast<int>(cells_.size()); }
  // True when the CPU of that cell has made an error.
  bool CellFailed(int index) const { return failed_.at(static_cast<std::size_t>(index)); }
  // One-line cells (more than 8 CPUs), the full text in their tooltips.
  bool CompactCells() const { return compact_; }
  QLabel* CellLegend;  // what a compact cell shows; hidden with full cells

  // What the window shows of a test's CPUs, also without a test (tests
  // look at many CPUs this way without running their workers): a cell per
  // CPU of `cpus` in their order, made anew when the CPUs are not the
  // cells'; once `ended`, a CPU that finished no loop reads not tested.
  void ShowCpus(const std::vector<stability::CpuStats>& cpus, bool ended);
  // The verdict in the status line, in its colour, with the notes of the
  // window's test if there is one.
  void ShowVerdict(const stability::StabilityVerdict& verdict);
  // The native window is gone (destroyed from outside): the test stops and
  // the window closes for good; the menu makes a new one.
  void NativeWindowLost();
  bool Lost() const { return lost_; }
  const stability::StabilityTest* Test() const { return test_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void LoopStarted(int cpu, int loop) override;
  void LoopEnded(const stability::LoopRecord& record, const stability::CpuStats& stats) override;
  void ErrorLocated(const stability::LoopRecord& record) override;
  void Sampled() override;
  void TestEnded(const stability::StabilityVerdict& verdict) override;

  stability::StabilitySettings ChosenSettings() const;
  void Begin(const stability::StabilitySettings& settings, std::optional<stability::InterruptedTest> resume);
  void ShowSettings(const stability::StabilitySettings& settings);
  void BuildCells(const std::vector<stability::CpuStats>& cpus);
  // The window grows to its layout's size (a higher chart beside compact
  // cells), within its screen.
  void FitToCells();
  void ShowCell(const stability::CpuStats& stats, bool ended);
  void ShowCellOf(int cpu);
  int CellIndexOf(int cpu) const;
  QString CellCpuName(int cpu) const;  // by its core and thread once a test knows them
  void SetControlsIdle(bool idle);
  // "実行中: ..." with the one-CPU loop time once known, and the notes of
  // the start (CPUs left out, folders removed, a test shorter than a loop).
  void ShowProgress();
  QString Notes() const;

  StabilitySetup setup_;
  QPointer<QPushButton> mainStart_;  // gone when the main window is
  std::unique_ptr<stability::StabilityTest> test_;
  QTimer* poll_;
  QGridLayout* cellGrid_;
  std::vector<QLabel*> cells_;
  std::vector<int> cellCpus_;  // the CPU of each cell
  std::vector<bool> failed_;   // each cell's CPU has made an error
  bool compact_ = false;
  bool lost_ = false;
};

// Opens the stability-test window of `form` (one per main window, made on
// first use, and again after one was lost) and brings it to the front.
StabilityWindow& OpenStabilityWindow(TForm1& form, const StabilitySetup& setup);

}  // namespace window
