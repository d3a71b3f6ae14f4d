#include "window/stability_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/results.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "stability/report.h"
#include "window/form1.h"

namespace window {

namespace {

constexpr const char* kCaption = "安定性テスト";
constexpr int kPollMilliseconds = 100;
constexpr const char* kStart = "START";
constexpr const char* kStop = "STOP";
// A cell's frame: plain while the CPU is well, red once it made an error.
constexpr const char* kCellStyle = "QLabel { border: 1px solid #909090; background: #ffffff; padding: 4px; }";
constexpr const char* kFailedCellStyle =
    "QLabel { border: 1px solid #a00000; background: #ff6060; color: #000000; padding: 4px; }";

enum ModeIndex { kAllCpus, kOneAtATime, kOnePerCore };
enum LengthIndex { kLoops, kMinutes, kUntilStopped };

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One colour per CPU line, distinct on white and in the red cells' company.
QColor LineColour(std::size_t index) {
  static const QColor kColours[] = {QColor(0, 90, 200),  QColor(0, 150, 60),  QColor(200, 120, 0),
                                    QColor(130, 0, 170), QColor(0, 150, 160), QColor(120, 90, 40),
                                    QColor(90, 90, 90),  QColor(200, 0, 140)};
  return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

// "3.20 GHz" / "n/a"
QString Frequency(long kHz) { return kHz < 0 ? QString("n/a") : QString::number(kHz / 1e6, 'f', 2) + " GHz"; }
// "45.0 °C" / "n/a"
QString Temperature(double celsius) { return celsius < 0 ? QString("n/a") : QString::number(celsius, 'f', 1) + " °C"; }

// Round axis end: 1, 2 or 5 times a power of ten, at least `value`.
double NiceCeiling(double value) {
  if (value <= 0) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  return 10 * power;
}

}  // namespace

// ---- LoopChart

LoopChart::LoopChart(QWidget* parent) : QWidget(parent) {
  setMinimumSize(360, 200);
  setAutoFillBackground(false);
}

void LoopChart::Clear(const std::vector<int>& cpus) {
  cpus_ = cpus;
  loops_.assign(cpus.size(), {});
  temperatures_.clear();
  update();
}

void LoopChart::AddLoop(int cpu, double endSeconds, double loopSeconds) {
  const auto at = std::find(cpus_.begin(), cpus_.end(), cpu);
  if (at == cpus_.end()) return;
  loops_[static_cast<std::size_t>(at - cpus_.begin())].emplace_back(endSeconds, loopSeconds);
  update();
}

void LoopChart::AddTemperature(double endSeconds, double celsius) {
  temperatures_.emplace_back(endSeconds, celsius);
  update();
}

const std::vector<QPointF>& LoopChart::Loops(int cpu) const {
  static const std::vector<QPointF> kNone;
  const auto at = std::find(cpus_.begin(), cpus_.end(), cpu);
  return at == cpus_.end() ? kNone : loops_[static_cast<std::size_t>(at - cpus_.begin())];
}

void LoopChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  const QFontMetrics metrics(font());
  const int line = metrics.height();
  const bool withTemperature = !temperatures_.empty();
  // Plot area: room for the scales at the left (and right), the time
  // axis and the legend below.
  const QRect plot(metrics.horizontalAdvance("0000.0") + 8, line,
                   width() - metrics.horizontalAdvance("0000.0") - 16 - (withTemperature ? metrics.horizontalAdvance("100 °C") + 8 : 0),
                   height() - 4 * line - 8);
  if (plot.width() < 20 || plot.height() < 20) return;

  double lastSecond = 1, longestLoop = 0;
  for (const auto& points : loops_) {
    for (const QPointF& p : points) {
      lastSecond = std::max(lastSecond, p.x());
      longestLoop = std::max(longestLoop, p.y());
    }
  }
  for (const QPointF& p : temperatures_) lastSecond = std::max(lastSecond, p.x());
  const double xEnd = NiceCeiling(lastSecond);
  const double yEnd = NiceCeiling(longestLoop * 1.1);
  const auto at = [&](double x, double y, double yTop) {
    return QPointF(plot.left() + plot.width() * x / xEnd, plot.bottom() - plot.height() * y / yTop);
  };

  // Grid and scales: 5 steps each way.
  painter.setPen(QColor(225, 225, 225));
  for (int i = 1; i <= 5; ++i) {
    const double y = plot.bottom() - plot.height() * i / 5.0;
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  painter.setPen(Qt::black);
  painter.drawRect(plot);
  for (int i = 0; i <= 5; ++i) {
    const double y = plot.bottom() - plot.height() * i / 5.0;
    painter.drawText(QRectF(0, y - line / 2.0, plot.left() - 4, line), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(yEnd * i / 5, 'g', 3));
    const double x = plot.left() + plot.width() * i / 5.0;
    painter.drawText(QRectF(x - 40, plot.bottom() + 2, 80, line), Qt::AlignHCenter | Qt::AlignTop,
                     QString::number(xEnd * i / 5, 'g', 4));
  }
  painter.drawText(QRectF(plot.left(), 0, plot.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                   "ループ時間 (s)");
  painter.drawText(QRectF(plot.left(), plot.bottom() + line + 2, plot.width(), line), Qt::AlignHCenter,
                   "経過時間 (s)");

  // Temperature on its own scale, 0 to a round top above its peak.
  if (withTemperature) {
    double hottest = 0;
    for (const QPointF& p : temperatures_) hottest = std::max(hottest, p.y());
    const double tEnd = NiceCeiling(hottest * 1.1);
    for (int i = 0; i <= 5; ++i) {
      const double y = plot.bottom() - plot.height() * i / 5.0;
      painter.drawText(QRectF(plot.right() + 4, y - line / 2.0, width() - plot.right() - 4, line),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::number(tEnd * i / 5, 'g', 3));
    }
    painter.drawText(QRectF(plot.left(), 0, plot.width(), line), Qt::AlignRight | Qt::AlignVCenter, "温度 (°C)");
    QPen pen(QColor(220, 0, 0), 1.5, Qt::DashLine);
    painter.setPen(pen);
    QPainterPath path;
    for (std::size_t i = 0; i < temperatures_.size(); ++i) {
      const QPointF p = at(temperatures_[i].x(), temperatures_[i].y(), tEnd);
      if (i == 0) {
        path.moveTo(p);
      } else {
        path.lineTo(p);
      }
    }
    painter.drawPath(path);
  }

  // One line of dots per CPU.
  for (std::size_t c = 0; c < loops_.size(); ++c) {
    const QColor colour = LineColour(c);
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(colour);
    QPointF previous;
    for (std::size_t i = 0; i < loops_[c].size(); ++i) {
      const QPointF p = at(loops_[c][i].x(), loops_[c][i].y(), yEnd);
      if (i > 0) painter.drawLine(previous, p);
      painter.drawEllipse(p, 2.5, 2.5);
      previous = p;
    }
  }

  // Legend under the time axis.
  painter.setBrush(Qt::NoBrush);
  int x = plot.left();
  const int y = plot.bottom() + 2 * line + 6;
  for (std::size_t c = 0; c < cpus_.size(); ++c) {
    const QString name = "CPU " + QString::number(cpus_[c]);
    painter.setPen(QPen(LineColour(c), 3));
    painter.drawLine(x, y + line / 2, x + 14, y + line / 2);
    painter.setPen(Qt::black);
    painter.drawText(x + 18, y, metrics.horizontalAdvance(name) + 2, line, Qt::AlignVCenter, name);
    x += 18 + metrics.horizontalAdvance(name) + 14;
    if (x > plot.right() - 60) break;
  }
  if (withTemperature) {
    painter.setPen(QPen(QColor(220, 0, 0), 1.5, Qt::DashLine));
    painter.drawLine(x, y + line / 2, x + 14, y + line / 2);
    painter.setPen(Qt::black);
    painter.drawText(x + 18, y, 80, line, Qt::AlignVCenter, "温度");
  }
}

// ---- StabilityWindow

StabilityWindow::StabilityWindow(TForm1* mainForm, StabilitySetup setup)
    : QWidget(mainForm, Qt::Window), setup_(std::move(setup)) {
  // The program ends with its main window, whatever this one does.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(Utf8(std::string(kCaption) + " - " + setup_.program->name));
  if (mainForm != nullptr) {
    mainStart_ = mainForm->Button1;
    setFont(mainForm->font());
  }

  SizeBox = new QComboBox(this);
  for (const std::string& entry : setup_.entries) SizeBox->addItem(Utf8(entry));
  SizeBox->setCurrentIndex(SizeBox->count() - 1);  // the largest, as --stress
  ModeBox = new QComboBox(this);
  ModeBox->addItems({"すべての CPU を同時に", "1 CPU ずつ順に", "1 コアに 1 CPU ずつ順に"});
  LengthBox = new QComboBox(this);
  LengthBox->addItems({"CPU ごとのループ数", "分", "停止するまで"});
  AmountBox = new QSpinBox(this);
  AmountBox->setRange(1, 1'000'000);
  AmountBox->setValue(3);
  StartButton = new QPushButton(kStart, this);
  StopButton = new QPushButton(kStop, this);
  StopButton->setEnabled(false);
  StatusLabel = new QLabel(this);
  StatusLabel->setWordWrap(true);
  StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Chart = new LoopChart(this);

  auto* settings = new QFormLayout;
  settings->addRow("桁数", SizeBox);
  settings->addRow("CPU", ModeBox);
  auto* length = new QHBoxLayout;
  length->addWidget(LengthBox, 1);
  length->addWidget(AmountBox);
  settings->addRow("長さ", length);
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
  StatusLabel->setText("設定を選んで START を押してください。");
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
  return settings;
}

void StabilityWindow::StartTest() {
  if (Running()) return;
  // A run of the main window holds the event loop until its end; its START
  // stays disabled while it runs (and while its error box shows).
  if (mainStart_ != nullptr && !mainStart_->isEnabled()) {
    StatusLabel->setText("メインウィンドウの計算が終わってから開始してください。");
    return;
  }
  apps::MarkWorkersOfThisProcess();
  test_ = std::make_unique<stability::StabilityTest>(*setup_.program, ChosenSettings(), setup_.executable);
  test_->SetObserver(this);
  if (const stability::Refusal refusal = test_->Start()) {
    test_.reset();
    StatusLabel->setText(Utf8(refusal.message));
    platform::ShowErrorBox(this, refusal.message, kCaption);
    return;
  }
  SetControlsIdle(false);
  BuildCells();
  std::vector<int> cpus;
  for (const stability::CpuStats& stats : test_->Cpus()) cpus.push_back(stats.cpu);
  Chart->Clear(cpus);
  ShowProgress();
  poll_->start();
}

void StabilityWindow::ShowProgress() {
  QString text = QString("実行中: %1 CPU, %2").arg(test_->Cpus().size()).arg(SizeBox->currentText());
  // Loop times under full load read against one CPU's alone.
  if (test_->SingleCpuSeconds() > 0) {
    text += QString("  (1 CPU だけのループ %1 s)").arg(test_->SingleCpuSeconds(), 0, 'f', 2);
  }
  StatusLabel->setText(text);
}

void StabilityWindow::StopTest() {
  if (Running()) test_->Stop();
}

void StabilityWindow::SetControlsIdle(bool idle) {
  for (QWidget* control : {static_cast<QWidget*>(SizeBox), static_cast<QWidget*>(ModeBox),
                           static_cast<QWidget*>(LengthBox), static_cast<QWidget*>(StartButton)}) {
    control->setEnabled(idle);
  }
  AmountBox->setEnabled(idle && LengthBox->currentIndex() != kUntilStopped);
  StopButton->setEnabled(!idle);
  if (mainStart_ != nullptr) mainStart_->setEnabled(idle);
}

void StabilityWindow::BuildCells() {
  for (QLabel* cell : cells_) delete cell;
  cells_.clear();
  const int count = static_cast<int>(test_->Cpus().size());
  const int columns = count <= 4 ? count : count <= 16 ? 4 : 8;
  for (int column = 0; column < columns; ++column) cellGrid_->setColumnStretch(column, 1);  // equal widths
  for (int i = 0; i < count; ++i) {
    auto* cell = new QLabel(this);
    cell->setWordWrap(true);
    cell->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cellGrid_->addWidget(cell, i / columns, i % columns);
    cells_.push_back(cell);
    ShowCell(test_->Cpus()[static_cast<std::size_t>(i)]);
  }
}

int StabilityWindow::CellIndexOf(int cpu) const {
  const auto& cpus = test_->Cpus();
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    if (cpus[i].cpu == cpu) return static_cast<int>(i);
  }
  return -1;
}

bool StabilityWindow::CellFailed(int index) const {
  return test_ != nullptr && test_->Cpus().at(static_cast<std::size_t>(index)).ErrorCount() > 0;
}

void StabilityWindow::ShowCell(const stability::CpuStats& stats) {
  const int index = CellIndexOf(stats.cpu);
  if (index < 0 || index >= CellCount()) return;
  QString text = QString("CPU %1%2\n合格 %3  エラー %4\n周波数 %5  温度 %6")
                     .arg(stats.cpu)
                     .arg(stats.running ? QString("  (ループ %1)").arg(stats.currentLoop) : QString())
                     .arg(stats.passed)
                     .arg(stats.ErrorCount())
                     .arg(Frequency(stats.lastFrequencyKHz), Temperature(stats.lastTemperatureC));
  if (stats.lastLoopSeconds > 0) text += QString("\n最後のループ %1 s").arg(stats.lastLoopSeconds, 0, 'f', 2);
  if (stats.Busy()) text += "\n他の処理と共用";
  const bool failed = stats.ErrorCount() > 0 && !stats.errorLoops.empty();
  if (failed) {
    const stability::LoopRecord& first = stats.errorLoops.front();
    QString error = QString("ループ %1: %2").arg(first.loop).arg(stability::OutcomeName(first.outcome));
    if (first.outcome == stability::LoopOutcome::kWrongDigits && first.firstDifferingDecimal > 0) {
      error += QString(" (%1 桁目から)").arg(QLocale(QLocale::English).toString(first.firstDifferingDecimal));
    } else if (!first.detail.empty()) {
      error += " (" + Utf8(first.detail) + ")";
    }
    text += "\n最初のエラー: " + error;
  }
  QLabel* cell = Cell(index);
  cell->setText(text);
  cell->setStyleSheet(failed ? kFailedCellStyle : kCellStyle);
}

void StabilityWindow::LoopStarted(int cpu, int) {
  const int index = CellIndexOf(cpu);
  if (index >= 0) ShowCell(test_->Cpus()[static_cast<std::size_t>(index)]);
}

void StabilityWindow::LoopEnded(const stability::LoopRecord& record, const stability::CpuStats& stats) {
  ShowCell(stats);
  // Loops the test stopped count nowhere; every other loop has a time.
  Chart->AddLoop(record.cpu, record.endSeconds, record.wallSeconds);
  if (record.temperatureC >= 0) Chart->AddTemperature(record.endSeconds, record.temperatureC);
  ShowProgress();
}

void StabilityWindow::ErrorLocated(const stability::LoopRecord& record) {
  const int index = CellIndexOf(record.cpu);
  if (index >= 0) ShowCell(test_->Cpus()[static_cast<std::size_t>(index)]);
}

void StabilityWindow::TestEnded(const stability::StabilityVerdict& verdict) {
  poll_->stop();
  for (const stability::CpuStats& stats : test_->Cpus()) ShowCell(stats);
  QString text = Utf8(verdict.text);
  if (verdict.stopped) text = "停止しました: " + text;
  if (verdict.machineError) text += "\n計算機がエラーを起こしました。";
  if (test_->SingleCpuSeconds() > 0) {
    text += QString("\n1 CPU だけのループ %1 s").arg(test_->SingleCpuSeconds(), 0, 'f', 2);
  }
  StatusLabel->setText(text);
  StatusLabel->setStyleSheet(verdict.machineError || verdict.runError ? "QLabel { color: #b00000; font-weight: bold; }"
                                                                      : QString());
  apps::AppendResult(stability::StabilityRecord(*test_, *setup_.program, setup_.version.c_str(), "window"), stderr);
  SetControlsIdle(true);
}

void StabilityWindow::closeEvent(QCloseEvent* event) {
  StopTest();  // workers ended, folders removed
  QWidget::closeEvent(event);
}

StabilityWindow& OpenStabilityWindow(TForm1& form, const StabilitySetup& setup) {
  StabilityWindow* window = form.findChild<StabilityWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (window == nullptr) {
    window = new StabilityWindow(&form, setup);
    // Beside the main window, not over it, and wholly on the screen: on a
    // small screen it may then cover part of the main window.  Its frame is
    // taken to be as thick as the main window's.
    const QSize frame = window->size() + form.frameGeometry().size() - form.size();
    window->move(platform::PlaceOnScreen(QRect(QPoint(form.frameGeometry().right() + 16, form.frameGeometry().top()), frame)));
  }
  window->show();
  window->raise();
  window->activateWindow();
  return *window;
}

}  // namespace window
