#include "window/stability_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/translation.h"
#include "stability/report.h"
#include "stability/resume.h"
#include "stability/sensors.h"
#include "window/form1.h"
#include "window/stability_texts.h"

namespace window {

namespace {

using stability::HangCause;
using stability::LoopOutcome;
using stability::LoopRecord;
using namespace stability_text;

// Every text of the window is marked for lupdate (context "StabilityWindow")
// and shown through Tr/TrN (stability_texts.h): Japanese as written, or the
// user's language.
constexpr const char* kCaption = QT_TRANSLATE_NOOP("StabilityWindow", "安定性テスト");
constexpr int kPollMilliseconds = 100;
constexpr const char* kStart = "START";
constexpr const char* kStop = "STOP";
// A cell's frame: plain while the CPU is well, red once it made an error,
// yellow after an environment stop (no error of the machine).
constexpr const char* kCellStyle = "QLabel { border: 1px solid #909090; background: #ffffff; padding: 4px; }";
constexpr const char* kFailedCellStyle =
    "QLabel { border: 1px solid #a00000; background: #ff6060; color: #000000; padding: 4px; }";
constexpr const char* kStoppedCellStyle =
    "QLabel { border: 1px solid #a08000; background: #fff0a0; color: #000000; padding: 4px; }";
// The verdict line: green for a pass, red for an error, dark yellow when the
// test could not say (environment stops, CPUs not tested).
constexpr const char* kPassStyle = "QLabel { color: #007a00; font-weight: bold; }";
constexpr const char* kFailStyle = "QLabel { color: #b00000; font-weight: bold; }";
constexpr const char* kUnsureStyle = "QLabel { color: #8a6d00; font-weight: bold; }";
// Many CPUs: one-line cells, the same colours, framed blue (light blue
// while well) while a loop runs.
constexpr const char* kCompactCellStyle =
    "QLabel { border: 1px solid %1; background: %2; color: #000000; padding: 0px 3px; }";
// Up to this many CPUs a cell of several lines each; more in compact cells.
constexpr std::size_t kFullCells = 8;
// The chart's least height beside cells of several lines, and the height it
// gets beside compact cells where the screen has room.
constexpr int kFullChartHeight = 200;
constexpr int kRoomyChartHeight = 260;

// Retests and the hardware's error counts in the controls and cells.
constexpr const char* kRetestBox = QT_TRANSLATE_NOOP("StabilityWindow", "エラー後に再テスト");
constexpr const char* kRetestRunning = QT_TRANSLATE_NOOP("StabilityWindow", "再テスト %1/%2");
constexpr const char* kCorrectedCell = QT_TRANSLATE_NOOP("StabilityWindow", "訂正されたハードウェアエラー %1");
// --retest as the check box asks it.
constexpr int kWindowRetests = 3;

// An interrupted test: the question when the window opens.
constexpr const char* kMachineStoppedQuestion = QT_TRANSLATE_NOOP(
    "StabilityWindow", "%1 に開始した安定性テストが終了していません: %2 のループ %3 の途中でマシンが停止しました。\n続きから実行しますか?");
constexpr const char* kProgramStoppedQuestion = QT_TRANSLATE_NOOP(
    "StabilityWindow", "%1 に開始した安定性テストが終了していません: %2 のループ %3 の途中でプログラムが停止しました。\n続きから実行しますか?");
constexpr const char* kMachineStoppedRetestQuestion = QT_TRANSLATE_NOOP(
    "StabilityWindow",
    "%1 に開始した安定性テストが終了していません: %2 のループ %3 の再テスト %4 の途中でマシンが停止しました。\n続きから実行しますか?");
constexpr const char* kProgramStoppedRetestQuestion = QT_TRANSLATE_NOOP(
    "StabilityWindow",
    "%1 に開始した安定性テストが終了していません: %2 のループ %3 の再テスト %4 の途中でプログラムが停止しました。\n続きから実行しますか?");
constexpr const char* kBetweenLoopsQuestion =
    QT_TRANSLATE_NOOP("StabilityWindow", "%1 に開始した安定性テストが終了していません。\n続きから実行しますか?");
constexpr const char* kContinue = QT_TRANSLATE_NOOP("StabilityWindow", "続行");
constexpr const char* kDiscard = QT_TRANSLATE_NOOP("StabilityWindow", "破棄");
constexpr const char* kStateNotKept = QT_TRANSLATE_NOOP(
    "StabilityWindow", "テストの状態を保存できません (%1)。フリーズや再起動の後、続きから実行できません。");

enum ModeIndex { kAllCpus, kOneAtATime, kOnePerCore };
enum LengthIndex { kLoops, kMinutes, kUntilStopped };

}  // namespace


StabilityWindow::StabilityWindow(TForm1* mainForm, StabilitySetup setup)
    : QWidget(mainForm, Qt::Window), setup_(std::move(setup)) {
  // The program ends with its main window, whatever this one does.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(Tr(kCaption) + " - " + setup_.program->name);
  if (mainForm != nullptr) {
    mainStart_ = mainForm->Button1;
    setFont(mainForm->font());
  }

  SizeBox = new QComboBox(this);
  // The main window's selector entries, as it shows them.
  for (const std::string& entry : setup_.entries) SizeBox->addItem(platform::TranslateQ("FormProfile", entry));
  SizeBox->setCurrentIndex(SizeBox->count() - 1);  // the largest, as --stress
  ModeBox = new QComboBox(this);
  ModeBox->addItems({Tr(QT_TRANSLATE_NOOP("StabilityWindow", "すべての CPU を同時に")),
                     Tr(QT_TRANSLATE_NOOP("StabilityWindow", "1 CPU ずつ順に")),
                     Tr(QT_TRANSLATE_NOOP("StabilityWindow", "1 コアに 1 CPU ずつ順に"))});
  LengthBox = new QComboBox(this);
  LengthBox->addItems({Tr(QT_TRANSLATE_NOOP("StabilityWindow", "CPU ごとのループ数")),
                       Tr(QT_TRANSLATE_NOOP("StabilityWindow", "分")),
                       Tr(QT_TRANSLATE_NOOP("StabilityWindow", "停止するまで"))});
  AmountBox = new QSpinBox(this);
  AmountBox->setRange(1, 1'000'000);
  AmountBox->setValue(3);
  RetestBox = new QCheckBox(Tr(kRetestBox), this);
  StartButton = new QPushButton(kStart, this);
  StopButton = new QPushButton(kStop, this);
  StopButton->setEnabled(false);
  StatusLabel = new QLabel(this);
  StatusLabel->setWordWrap(true);
  StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Chart = new LoopChart(this);
  CellLegend = new QLabel(Tr(QT_TRANSLATE_NOOP("StabilityWindow",
                                                "セル: CPU 番号: 合格ループ数 (赤: エラー、黄: 環境による停止、"
                                                "青枠: 実行中)。詳細はセルにマウスを合わせると表示されます。")),
                          this);
  CellLegend->setWordWrap(true);
  CellLegend->hide();

  auto* settings = new QFormLayout;
  settings->addRow(Tr(QT_TRANSLATE_NOOP("StabilityWindow", "桁数")), SizeBox);
  settings->addRow("CPU", ModeBox);
  auto* length = new QHBoxLayout;
  length->addWidget(LengthBox, 1);
  length->addWidget(AmountBox);
  settings->addRow(Tr(QT_TRANSLATE_NOOP("StabilityWindow", "長さ")), length);
  settings->addRow("", RetestBox);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(StartButton);
  buttons->addWidget(StopButton);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addLayout(settings, 1);
  top->addLayout(buttons);

  cellGrid_ = new QGridLayout;
  cellGrid_->setSpacing(4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(CellLegend);
  layout->addLayout(cellGrid_);
  layout->addWidget(Chart, 1);
  layout->addWidget(StatusLabel);
  resize(560, 520);

  poll_ = new QTimer(this);
  poll_->setInterval(kPollMilliseconds);
  QObject::connect(poll_, &QTimer::timeout, this, [this] {
    if (test_ != nullptr && test_->Running()) test_->Poll(0);
  });
  QObject::connect(StartButton, &QPushButton::clicked, this, [this] { StartTest(); });
  QObject::connect(StopButton, &QPushButton::clicked, this, [this] { StopTest(); });
  QObject::connect(LengthBox, &QComboBox::currentIndexChanged, this,
                   [this](int index) { AmountBox->setEnabled(index != kUntilStopped); });
  platform::WatchNativeDestroy(this, [this] { NativeWindowLost(); });
  StatusLabel->setText(Tr(QT_TRANSLATE_NOOP("StabilityWindow", "設定を選んで START を押してください。")));
}

StabilityWindow::~StabilityWindow() {
  // The observer still stands here: a stopped test is reported and recorded.
  if (Running()) test_->Stop();
}

stability::StabilitySettings StabilityWindow::ChosenSettings() const {
  stability::StabilitySettings settings;
  settings.choice = SizeBox->currentIndex();
  switch (ModeBox->currentIndex()) {
    case kOneAtATime:
      settings.mode = stability::StabilityMode::kCycle;
      break;
    case kOnePerCore:
      settings.mode = stability::StabilityMode::kCores;
      break;
    default:
      settings.mode = stability::StabilityMode::kAll;
      break;
  }
  if (LengthBox->currentIndex() == kLoops) settings.loopsPerCpu = AmountBox->value();
  if (LengthBox->currentIndex() == kMinutes) settings.minutes = AmountBox->value();
  if (RetestBox->isChecked()) settings.retests = kWindowRetests;
  return settings;
}

void StabilityWindow::StartTest() { Begin(ChosenSettings(), std::nullopt); }

void StabilityWindow::Begin(const stability::StabilitySettings& settings,
                            std::optional<stability::InterruptedTest> resume) {
  if (Running() || lost_) return;
  // A run of the main window holds the event loop until its end; its START
  // stays disabled while it runs (and while its error box shows).
  if (mainStart_ != nullptr && !mainStart_->isEnabled()) {
    StatusLabel->setText(Tr(QT_TRANSLATE_NOOP("StabilityWindow", "メインウィンドウの計算が終わってから開始してください。")));
    return;
  }
  if (setup_.markWorkers) setup_.markWorkers();
  test_ = std::make_unique<stability::StabilityTest>(*setup_.program, settings, setup_.executable);
  if (resume) {
    test_->ResumeFrom(std::move(*resume), false);
  } else {
    test_->KeepState("window");
  }
  test_->SetObserver(this);
  if (const stability::Refusal refusal = test_->Start()) {
    test_.reset();
    StatusLabel->setText(Utf8(refusal.message));
    StatusLabel->setStyleSheet(QString());
    platform::ShowErrorBox(this, refusal.message, Tr(kCaption).toStdString());
    return;
  }
  SetControlsIdle(false);
  ShowCpus(test_->Cpus(), false);
  std::vector<int> cpus;
  for (const stability::CpuStats& stats : test_->Cpus()) cpus.push_back(stats.cpu);
  Chart->Clear(cpus);
  StatusLabel->setStyleSheet(QString());
  ShowProgress();
  poll_->start();
}

QString StabilityWindow::Notes() const {
  QString notes;
  if (!test_->LeftOutCpus().empty()) {
    notes += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n%1 はこのプロセスでは使えないため、テストしません。"))
                 .arg(CpuList(test_->LeftOutCpus()));
  }
  if (test_->StaleFoldersRemoved() > 0) {
    notes += TrN(QT_TRANSLATE_N_NOOP("StabilityWindow", "\n以前のテストが残したフォルダーを %n 個削除しました。"),
                 test_->StaleFoldersRemoved());
  }
  if (!test_->StateProblem().empty()) notes += "\n" + Tr(kStateNotKept).arg(Utf8(test_->StateProblem()));
  if (test_->ShorterThanALoop() && test_->ReferenceLoop()) {
    notes += Tr(QT_TRANSLATE_NOOP("StabilityWindow",
                                  "\nテストの長さ (%1 秒) が 1 ループ (%2 秒) より短いため、各 CPU で 1 ループ実行します。"))
                 .arg(Seconds(test_->Settings().minutes * 60), QString::number(test_->ReferenceLoop()->wallSeconds, 'f', 2));
  }
  return notes;
}

void StabilityWindow::ShowProgress() {
  QString text =
      TrN(QT_TRANSLATE_N_NOOP("StabilityWindow", "実行中: %n CPU, %1"), test_->Cpus().size()).arg(SizeBox->currentText());
  if (!test_->Cpus().empty() && test_->Cpus().front().running && test_->Cpus().front().currentLoop == 0) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "  (基準ループ: CPU %1 だけで実行中)")).arg(test_->Cpus().front().cpu);
  } else if (test_->SingleCpuSeconds() > 0) {
    // Loop times under full load read against one CPU's alone.
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "  (1 CPU だけのループ %1 s)")).arg(test_->SingleCpuSeconds(), 0, 'f', 2);
  }
  StatusLabel->setText(text + Notes());
}

void StabilityWindow::StopTest() {
  if (Running()) test_->Stop();
}

void StabilityWindow::SetControlsIdle(bool idle) {
  for (QWidget* control : {static_cast<QWidget*>(SizeBox), static_cast<QWidget*>(ModeBox),
                           static_cast<QWidget*>(LengthBox), static_cast<QWidget*>(RetestBox),
                           static_cast<QWidget*>(StartButton)}) {
    control->setEnabled(idle && !lost_);
  }
  AmountBox->setEnabled(idle && LengthBox->currentIndex() != kUntilStopped);
  StopButton->setEnabled(!idle);
  if (mainStart_ != nullptr) mainStart_->setEnabled(idle);
}

void StabilityWindow::ShowCpus(const std::vector<stability::CpuStats>& cpus, bool ended) {
  bool same = cpus.size() == cellCpus_.size();
  for (std::size_t i = 0; same && i < cpus.size(); ++i) same = cpus[i].cpu == cellCpus_[i];
  if (!same) BuildCells(cpus);
  for (const stability::CpuStats& stats : cpus) ShowCell(stats, ended);
  if (!same) FitToCells();
}

void StabilityWindow::BuildCells(const std::vector<stability::CpuStats>& cpus) {
  for (QLabel* cell : cells_) delete cell;
  cells_.clear();
  cellCpus_.clear();
  failed_.clear();
  const std::size_t count = cpus.size();
  compact_ = count > kFullCells;
  CellLegend->setVisible(compact_);
  const int columns = static_cast<int>(count <= 4 ? count : count <= kFullCells ? 4 : count <= 64 ? 8 : 16);
  // Equal widths for the columns in use (a grid keeps the columns of its
  // widest use).
  for (int column = 0; column < std::max(columns, cellGrid_->columnCount()); ++column) {
    cellGrid_->setColumnStretch(column, column < columns ? 1 : 0);
  }
  cellGrid_->setSpacing(compact_ ? 1 : 4);
  // Room for 16 rows of compact cells at 800 pixels: a lower chart.
  Chart->setMinimumHeight(compact_ ? 150 : kFullChartHeight);
  for (std::size_t i = 0; i < count; ++i) {
    auto* cell = new QLabel(this);
    cell->setWordWrap(!compact_);
    cell->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A compact cell is never squeezed below its line.
    if (compact_) cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const int index = static_cast<int>(i);
    cellGrid_->addWidget(cell, index / columns, index % columns);
    cell->show();  // now, not from the event loop: the window's size counts it
    cells_.push_back(cell);
    cellCpus_.push_back(cpus[i].cpu);
    failed_.push_back(false);
  }
}

void StabilityWindow::FitToCells() {
  layout()->activate();
  QSize wanted = sizeHint().expandedTo(size());
  // Beside compact cells, a chart higher than its least where the screen
  // has room.
  if (compact_) wanted.rheight() += kRoomyChartHeight - Chart->minimumHeight();
  const QSize room = screen() != nullptr ? screen()->availableGeometry().size() - (frameGeometry().size() - size())
                                         : wanted;
  wanted = wanted.boundedTo(room);
  // Cells of several lines need their height at the width they get.
  if (layout()->hasHeightForWidth()) wanted.setHeight(std::max(wanted.height(), layout()->heightForWidth(wanted.width())));
  wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint());
  if (wanted == size()) return;
  resize(wanted);
  if (isVisible()) move(platform::PlaceOnScreen(frameGeometry()));
}

QString StabilityWindow::CellCpuName(int cpu) const {
  return test_ != nullptr ? CpuName(test_->CpuTopology(), cpu) : QString("CPU %1").arg(cpu);
}

int StabilityWindow::CellIndexOf(int cpu) const {
  const auto at = std::find(cellCpus_.begin(), cellCpus_.end(), cpu);
  return at == cellCpus_.end() ? -1 : static_cast<int>(at - cellCpus_.begin());
}

void StabilityWindow::ShowCell(const stability::CpuStats& stats, bool ended) {
  const int index = CellIndexOf(stats.cpu);
  if (index < 0) return;
  QString running;
  if (stats.running) {
    running = stats.currentLoop == 0 ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "  (基準ループ)"))
                                     : Tr(QT_TRANSLATE_NOOP("StabilityWindow", "  (ループ %1)")).arg(stats.currentLoop);
    if (stats.currentRetest > 0) {
      const int retests = test_ != nullptr ? test_->Settings().retests : kWindowRetests;
      running = "  (" + Tr(kRetestRunning).arg(stats.currentRetest).arg(retests) + ")";
    }
  }
  QString text = Tr(QT_TRANSLATE_NOOP("StabilityWindow", "%1%2\n合格 %3  エラー %4"))
                     .arg(CellCpuName(stats.cpu))
                     .arg(running)
                     .arg(stats.passed)
                     .arg(stats.ErrorCount());
  if (stats.StopCount() > 0) text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "  環境による停止 %1")).arg(stats.StopCount());
  text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n周波数 %1  温度 %2"))
              .arg(Frequency(stats.lastFrequencyKHz), Temperature(stats.lastTemperatureC));
  if (stats.lastLoopSeconds > 0) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n最後のループ %1 s")).arg(stats.lastLoopSeconds, 0, 'f', 2);
  }
  if (stats.stoppedNow) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n外部から一時停止中"));
  } else if (stats.busyNow || stats.Busy()) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n他の処理と共用"));
  }
  if (ended && !stats.Tested()) text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n未テスト"));
  if (stats.correctedErrors > 0) text += "\n" + Tr(kCorrectedCell).arg(stats.correctedErrors);
  const bool failed = !stats.errorLoops.empty() || stats.correctedErrors > 0;
  if (!stats.errorLoops.empty()) {
    const LoopRecord& first = stats.errorLoops.front();
    // A machine stop says its loop itself: "ループ 3 の途中でマシンが停止".
    text += first.carried && first.hangCause == HangCause::kMachineStopped
                ? "\n" + OutcomeText(first)
                : Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n最初のエラー: %1: %2")).arg(LoopName(first), OutcomeText(first));
    const QString retests = RetestResult(stats.retestsRun, stats.retestsFailed);
    if (!retests.isEmpty() && stats.currentRetest == 0) text += "\n" + retests;
  }
  for (const LoopRecord& error : stats.errorLoops) {
    if (&error != &stats.errorLoops.front() && error.carried && error.hangCause == HangCause::kMachineStopped)
      text += "\n" + OutcomeText(error);
  }
  const bool stopped = !stats.stopLoops.empty();
  if (stopped) {
    const LoopRecord& first = stats.stopLoops.front();
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n環境による停止: %1: %2")).arg(LoopName(first), OutcomeText(first));
  }
  QLabel* cell = Cell(index);
  failed_[static_cast<std::size_t>(index)] = failed;
  if (!compact_) {
    cell->setText(text);
    cell->setStyleSheet(failed ? kFailedCellStyle : stopped ? kStoppedCellStyle : kCellStyle);
    return;
  }
  // The CPU and its passed loops; the rest in the tooltip.
  cell->setText(QString("%1: %2").arg(stats.cpu).arg(stats.passed));
  cell->setToolTip(text);
  const char* frame = stats.running ? "#0050c8" : failed ? "#a00000" : stopped ? "#a08000" : "#b0b0b0";
  const char* background = failed ? "#ff6060" : stopped ? "#fff0a0" : stats.running ? "#d8e6ff" : "#ffffff";
  cell->setStyleSheet(QString(kCompactCellStyle).arg(frame, background));
}

// By the CPU, not its cell: during Start the cells are still the last
// test's, which may have had more CPUs.
void StabilityWindow::ShowCellOf(int cpu) {
  for (const stability::CpuStats& stats : test_->Cpus())
    if (stats.cpu == cpu) ShowCell(stats, false);
}

void StabilityWindow::LoopStarted(int cpu, int) {
  ShowCellOf(cpu);
  ShowProgress();
}

void StabilityWindow::LoopEnded(const LoopRecord& record, const stability::CpuStats& stats) {
  ShowCell(stats, false);
  // Loops the test stopped count nowhere; an environment stop's time is not
  // a loop time; the reference loop is no loop of its CPU (unless it failed).
  const bool error = record.outcome != LoopOutcome::kPassed;
  if (record.outcome != LoopOutcome::kEnvironmentStop && (!record.Reference() || error)) {
    Chart->AddLoop(record.cpu, record.endSeconds, record.wallSeconds, error);
  }
  ShowProgress();
}

void StabilityWindow::ErrorLocated(const LoopRecord& record) { ShowCellOf(record.cpu); }

void StabilityWindow::Sampled() {
  ShowCpus(test_->Cpus(), false);
  const double now = test_->ElapsedSeconds();
  if (stability::KnownTemperature(test_->TemperatureC())) Chart->AddTemperature(now, test_->TemperatureC());
  Chart->SetTime(now);
}

void StabilityWindow::TestEnded(const stability::StabilityVerdict& verdict) {
  poll_->stop();
  ShowCpus(test_->Cpus(), true);
  Chart->SetTime(test_->ElapsedSeconds());
  ShowVerdict(verdict);
  if (setup_.record) setup_.record(stability::StabilityRecord(*test_, *setup_.program, setup_.version.c_str(), "window"));
  SetControlsIdle(true);
}

void StabilityWindow::ShowVerdict(const stability::StabilityVerdict& verdict) {
  CpuNamer namer;
  if (test_ != nullptr) namer = [&topology = test_->CpuTopology()](int cpu) { return CpuName(topology, cpu); };
  QString text = VerdictText(verdict, namer);
  if (verdict.stopped) text = Tr(QT_TRANSLATE_NOOP("StabilityWindow", "停止しました: ")) + text;
  if (verdict.machineError) text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n計算機がエラーを起こしました。"));
  if (verdict.environmentStop) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow",
                                 "\n環境による停止は計算機のエラーではありません (外部からの終了・一時停止、メモリー不足、他の処理)。"));
  }
  if (test_ != nullptr && test_->SingleCpuSeconds() > 0) {
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n1 CPU だけのループ %1 s")).arg(test_->SingleCpuSeconds(), 0, 'f', 2);
  }
  StatusLabel->setText(test_ != nullptr ? text + Notes() : text);
  FitToCells();
  StatusLabel->setStyleSheet(verdict.machineError || verdict.runError ? kFailStyle
                             : verdict.Passed()                        ? kPassStyle
                                                                       : kUnsureStyle);
}

bool StabilityWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
    // Word-wrapped texts (the cells, the verdict) need their height at the
    // width they get; a window's layout would give them one line.
    const int height = std::max(layout()->totalMinimumSize().height(), layout()->totalHeightForWidth(width()));
    if (height != minimumHeight()) setMinimumHeight(height);
    // Grown by its layout: still wholly on the screen.
    if (isVisible() && screen() != nullptr && !screen()->availableGeometry().contains(frameGeometry())) {
      move(platform::PlaceOnScreen(frameGeometry()));
    }
  }
  return handled;
}

void StabilityWindow::ShowSettings(const stability::StabilitySettings& settings) {
  if (settings.choice >= 0 && settings.choice < SizeBox->count()) SizeBox->setCurrentIndex(settings.choice);
  ModeBox->setCurrentIndex(settings.mode == stability::StabilityMode::kCycle   ? kOneAtATime
                           : settings.mode == stability::StabilityMode::kCores ? kOnePerCore
                                                                               : kAllCpus);
  LengthBox->setCurrentIndex(settings.loopsPerCpu > 0 ? kLoops : settings.minutes > 0 ? kMinutes : kUntilStopped);
  if (settings.loopsPerCpu > 0) AmountBox->setValue(settings.loopsPerCpu);
  if (settings.loopsPerCpu == 0 && settings.minutes > 0) AmountBox->setValue(static_cast<int>(std::lround(settings.minutes)));
  RetestBox->setChecked(settings.retests > 0);
}

void StabilityWindow::OfferResume() {
  if (Running() || lost_) return;
  const stability::SystemRoots roots = stability::MachineRoots();
  stability::Interruptions found = stability::FindInterruptedTests(*setup_.program, roots);
  if (found.tests.empty()) return;
  stability::InterruptedTest interrupted = std::move(found.tests.back());
  if (!interrupted.state.reported) {
    if (setup_.record) setup_.record(stability::InterruptedRecord(interrupted, *setup_.program, setup_.version.c_str()));
    std::string error;
    stability::MarkReported(interrupted.state.path, &error);
  }
  const QString started = QDateTime::fromSecsSinceEpoch(interrupted.state.started).toString("yyyy-MM-dd HH:mm");
  QString question = Tr(kBetweenLoopsQuestion).arg(started);
  if (const int cpu = interrupted.Cpu(); cpu >= 0) {
    const stability::RunningLoop& running = interrupted.state.running.begin()->second;
    const bool machine = interrupted.MachineStopped();
    const char* text = running.retest > 0 ? (machine ? kMachineStoppedRetestQuestion : kProgramStoppedRetestQuestion)
                                          : (machine ? kMachineStoppedQuestion : kProgramStoppedQuestion);
    question = Tr(text).arg(started).arg(CpuName(stability::Topology::Read(roots), cpu)).arg(running.loop);
    if (running.retest > 0) question = question.arg(running.retest);
  }
  QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::NoButton, this);
  QPushButton* resume = box.addButton(Tr(kContinue), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(Tr(kDiscard), QMessageBox::DestructiveRole);
  box.setDefaultButton(resume);
  box.exec();
  // Closed without an answer: asked again next time.
  if (box.clickedButton() == discard) {
    std::string error;
    stability::Discard(interrupted.state.path, &error);
  }
  if (box.clickedButton() != resume) return;
  const stability::StabilitySettings settings = interrupted.settings;
  ShowSettings(settings);
  Begin(settings, std::move(interrupted));
}

void StabilityWindow::closeEvent(QCloseEvent* event) {
  StopTest();  // workers ended, folders removed
  QWidget::closeEvent(event);
}

void StabilityWindow::NativeWindowLost() {
  if (lost_) return;
  lost_ = true;
  StopTest();  // recorded, START of the main window back
  SetControlsIdle(true);
  // A widget without its window cannot be shown again: the menu makes a
  // new one.
  deleteLater();
}

StabilityWindow& OpenStabilityWindow(TForm1& form, const StabilitySetup& setup) {
  StabilityWindow* window = nullptr;
  for (StabilityWindow* child : form.findChildren<StabilityWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->Lost()) window = child;
  }
  if (window == nullptr) {
    window = new StabilityWindow(&form, setup);
    // Beside the main window, not over it, and wholly on the screen: on a
    // small screen it may then cover part of the main window.  Its frame is
    // taken to be as thick as the main window's.
    const QSize frame = window->size() + form.frameGeometry().size() - form.size();
    window->move(platform::PlaceOnScreen(QRect(QPoint(form.frameGeometry().right() + 16, form.frameGeometry().top()), frame)));
  }
  const bool opening = !window->isVisible();
  window->show();
  window->raise();
  window->activateWindow();
  if (opening) window->OfferResume();
  return *window;
}

}  // namespace window
