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
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/results.h"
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

// One colour per CPU line, distinct on white and beside the red error marks.
const QColor kLineColours[] = {QColor(0, 90, 200),  QColor(0, 150, 60),  QColor(200, 120, 0),
                               QColor(130, 0, 170), QColor(0, 150, 160), QColor(120, 90, 40),
                               QColor(90, 90, 90),  QColor(200, 0, 140)};
constexpr std::size_t kLineCount = sizeof kLineColours / sizeof kLineColours[0];
QColor LineColour(std::size_t index) { return kLineColours[index % kLineCount]; }
static_assert(kLineCount == LoopChart::kLines);
const QColor kErrorColour(210, 0, 0);
const QColor kTemperatureColour(220, 0, 0);
const QColor kMedianColour(0, 0, 0);
const QColor kSpreadColour(200, 200, 200);

// Round step of an axis: 1, 2 or 5 times a power of ten, at least `value`.
double NiceStep(double value) {
  if (value <= 0) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value * (1 - 1e-9)) return step * power;
  }
  return 10 * power;
}

// A scale from 0 to a round value at least `value`, in 5 round steps or
// fewer: its step and its top.
struct Scale {
  double step, top;
};
Scale NiceScale(double value) {
  const double step = NiceStep(value / 5);
  return {step, std::max(step, std::ceil(value / step - 1e-9) * step)};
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
  failed_.assign(cpus.size(), false);
  errors_.clear();
  temperatures_.clear();
  time_ = 0;
  update();
}

namespace {

// Appends `point`, dropping the oldest past LoopChart::kKeptPoints.
void Keep(std::vector<QPointF>& points, QPointF point) {
  if (points.size() >= LoopChart::kKeptPoints) points.erase(points.begin());
  points.push_back(point);
}

}  // namespace

void LoopChart::AddLoop(int cpu, double endSeconds, double loopSeconds, bool error) {
  const auto at = std::find(cpus_.begin(), cpus_.end(), cpu);
  if (at == cpus_.end()) return;
  const auto index = static_cast<std::size_t>(at - cpus_.begin());
  Keep(loops_[index], QPointF(endSeconds, loopSeconds));
  if (error) {
    Keep(errors_, QPointF(endSeconds, loopSeconds));
    failed_[index] = true;
  }
  time_ = std::max(time_, endSeconds);
  update();
}

void LoopChart::AddTemperature(double seconds, double celsius) {
  Keep(temperatures_, QPointF(seconds, celsius));
  time_ = std::max(time_, seconds);
  update();
}

void LoopChart::SetTime(double seconds) {
  time_ = std::max(time_, seconds);
  update();
}

const std::vector<QPointF>& LoopChart::Loops(int cpu) const {
  static const std::vector<QPointF> kNone;
  const auto at = std::find(cpus_.begin(), cpus_.end(), cpu);
  return at == cpus_.end() ? kNone : loops_[static_cast<std::size_t>(at - cpus_.begin())];
}

LoopChart::Axis LoopChart::TimeAxis() const {
  // From the oldest point kept (0 while nothing has been dropped) to the
  // test's time, in at most 5 round steps.
  double first = -1;
  const auto older = [&](const std::vector<QPointF>& points) {
    if (!points.empty() && (first < 0 || points.front().x() < first)) first = points.front().x();
  };
  bool dropped = temperatures_.size() >= kKeptPoints;
  for (const auto& points : loops_) {
    older(points);
    dropped = dropped || points.size() >= kKeptPoints;
  }
  older(temperatures_);
  if (!dropped || first < 0) first = 0;
  const double last = std::max(time_, first + 1);
  const double step = NiceStep((last - first) / 5);
  const double start = std::floor(first / step) * step;
  return {start, std::max(start + step, std::ceil(last / step - 1e-9) * step), step};
}

std::vector<int> LoopChart::LinedCpus() const {
  std::vector<int> lined;
  for (std::size_t c = 0; c < cpus_.size() && lined.size() < kLines; ++c) {
    if (!Many() || failed_[c]) lined.push_back(cpus_[c]);
  }
  return lined;
}

void LoopChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  textBoxes_.clear();
  texts_.clear();
  spreads_.clear();
  const QFontMetrics metrics(font());
  const int line = metrics.height();
  const bool withTemperature = !temperatures_.empty();
  const int leftScale = metrics.horizontalAdvance("0000.00") + 8;
  const int rightScale = withTemperature ? metrics.horizontalAdvance("000") + 12 : 8;
  // Rows from the top: the axis titles, the plot (its scales' top labels
  // half a line above it, their bottom labels half a line below), the time
  // tick labels under those, the time title, the legend.
  const int tickRow = line / 2 + 2;
  const QRect plot(leftScale, 2 * line, width() - leftScale - rightScale, height() - 5 * line - tickRow - 12);
  if (plot.width() < 20 || plot.height() < 20) return;
  const auto text = [&](const QRectF& box, int flags, const QString& shown) {
    painter.drawText(box, flags, shown);
    textBoxes_.push_back(painter.boundingRect(box, flags, shown));
    texts_.push_back(shown);
  };

  double longestLoop = 0;
  for (const auto& points : loops_) {
    for (const QPointF& p : points) longestLoop = std::max(longestLoop, p.y());
  }
  const Axis time = TimeAxis();
  const Scale loopScale = NiceScale(longestLoop * 1.1);
  const double yEnd = loopScale.top;
  const auto at = [&](double x, double y, double yTop) {
    return QPointF(plot.left() + plot.width() * (x - time.first) / (time.last - time.first),
                   plot.bottom() - plot.height() * y / yTop);
  };

  // Grid and scales in round steps.
  const int loopSteps = static_cast<int>(std::lround(yEnd / loopScale.step));
  painter.setPen(QColor(225, 225, 225));
  for (int i = 1; i <= loopSteps; ++i) {
    const double y = plot.bottom() - plot.height() * i / static_cast<double>(loopSteps);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  painter.setPen(Qt::black);
  painter.drawRect(plot);
  for (int i = 0; i <= loopSteps; ++i) {
    const double y = plot.bottom() - plot.height() * i / static_cast<double>(loopSteps);
    text(QRectF(0, y - line / 2.0, plot.left() - 4, line), Qt::AlignRight | Qt::AlignVCenter,
         QString::number(loopScale.step * i, 'g', 3));
  }
  for (double tick = time.first; tick <= time.last + time.step / 2; tick += time.step) {
    const double x = plot.left() + plot.width() * (tick - time.first) / (time.last - time.first);
    const QString label = QString::number(tick, 'g', 6);
    const double half = metrics.horizontalAdvance(label) / 2.0 + 2;
    text(QRectF(x - half, plot.bottom() + tickRow, 2 * half, line), Qt::AlignHCenter | Qt::AlignTop, label);
  }
  text(QRectF(0, 0, width() / 2.0, line), Qt::AlignLeft | Qt::AlignVCenter,
       Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ループ時間 (秒)")));
  text(QRectF(plot.left(), plot.bottom() + tickRow + line + 2, plot.width(), line), Qt::AlignHCenter | Qt::AlignTop,
       Tr(QT_TRANSLATE_NOOP("StabilityWindow", "経過時間 (秒)")));

  // Temperature on its own scale, 0 to a round top above its peak.
  if (withTemperature) {
    double hottest = 0;
    for (const QPointF& p : temperatures_) hottest = std::max(hottest, p.y());
    const Scale scale = NiceScale(hottest * 1.1);
    const double tEnd = scale.top;
    const int steps = static_cast<int>(std::lround(tEnd / scale.step));
    for (int i = 0; i <= steps; ++i) {
      const double y = plot.bottom() - plot.height() * i / static_cast<double>(steps);
      text(QRectF(plot.right() + 4, y - line / 2.0, width() - plot.right() - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
           QString::number(scale.step * i, 'g', 3));
    }
    text(QRectF(width() / 2.0, 0, width() / 2.0, line), Qt::AlignRight | Qt::AlignVCenter,
         Tr(QT_TRANSLATE_NOOP("StabilityWindow", "温度 (°C)")));
    painter.setPen(QPen(kTemperatureColour, 1.5, Qt::DashLine));
    QPainterPath path;
    bool started = false;
    for (const QPointF& p : temperatures_) {
      if (p.x() < time.first) continue;
      const QPointF point = at(p.x(), std::max(0.0, p.y()), tEnd);
      if (!started) {
        path.moveTo(point);
        started = true;
      } else {
        path.lineTo(point);
      }
    }
    painter.drawPath(path);
  }

  // Many CPUs: all their loops as one band, per slice of the time axis from
  // the fastest to the slowest loop that ended in it, with the median line.
  if (Many()) {
    const int slices = std::clamp(plot.width() / 6, 1, 200);
    const double slice = (time.last - time.first) / slices;
    std::vector<std::vector<double>> seconds(static_cast<std::size_t>(slices));
    for (const auto& points : loops_) {
      for (const QPointF& p : points) {
        if (p.x() < time.first) continue;
        const int index = std::clamp(static_cast<int>((p.x() - time.first) / slice), 0, slices - 1);
        seconds[static_cast<std::size_t>(index)].push_back(p.y());
      }
    }
    for (int i = 0; i < slices; ++i) {
      std::vector<double>& in = seconds[static_cast<std::size_t>(i)];
      if (in.empty()) continue;
      const auto [fastest, slowest] = std::minmax_element(in.begin(), in.end());
      spreads_.push_back({time.first + (i + 0.5) * slice, *fastest, *slowest, stability::Median(in)});
    }
    // The band: along the slowest of each slice, back along the fastest.
    QPolygonF band;
    for (const Spread& spread : spreads_) band << at(spread.time, spread.slowest, yEnd);
    for (auto spread = spreads_.rbegin(); spread != spreads_.rend(); ++spread) {
      band << at(spread->time, spread->fastest, yEnd);
    }
    painter.setPen(QPen(kSpreadColour, 3));
    painter.setBrush(kSpreadColour);
    painter.drawPolygon(band);
    painter.setPen(QPen(kMedianColour, 2));
    QPainterPath median;
    for (std::size_t i = 0; i < spreads_.size(); ++i) {
      const QPointF p = at(spreads_[i].time, spreads_[i].median, yEnd);
      if (i == 0) {
        median.moveTo(p);
      } else {
        median.lineTo(p);
      }
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(median);
  }

  // One line of dots per CPU: every CPU's, or with many the failing ones'.
  const std::vector<int> lined = LinedCpus();
  for (std::size_t c = 0, drawn = 0; c < cpus_.size() && drawn < lined.size(); ++c) {
    if (cpus_[c] != lined[drawn]) continue;
    const QColor colour = LineColour(drawn++);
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
  // Errors: a red ring with a cross where the loop ended.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kErrorColour, 2));
  for (const QPointF& error : errors_) {
    const QPointF p = at(error.x(), error.y(), yEnd);
    painter.drawEllipse(p, 6, 6);
    painter.drawLine(p + QPointF(-4, -4), p + QPointF(4, 4));
    painter.drawLine(p + QPointF(-4, 4), p + QPointF(4, -4));
  }

  // Legend under the time title: a mark, then its name.  The CPUs' lines
  // (after the median and the band) as far as they fit beside the error
  // and temperature marks.
  enum class Mark { kLine, kMedian, kBand, kError, kTemperature };
  struct Item {
    Mark mark;
    QColor colour;
    QString name;
  };
  std::vector<Item> items;
  if (Many()) {
    items.push_back({Mark::kMedian, kMedianColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "中央値"))});
    items.push_back({Mark::kBand, kSpreadColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "最速〜最遅"))});
  }
  for (std::size_t i = 0; i < lined.size(); ++i) {
    items.push_back({Mark::kLine, LineColour(i), "CPU " + QString::number(lined[i])});
  }
  std::vector<Item> last;
  if (!errors_.empty()) last.push_back({Mark::kError, kErrorColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "エラー"))});
  if (withTemperature) {
    last.push_back({Mark::kTemperature, kTemperatureColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "温度"))});
  }
  const auto room = [&](const Item& item) { return 18 + metrics.horizontalAdvance(item.name) + 14; };
  int lastRoom = 0;
  for (const Item& item : last) lastRoom += room(item);
  int x = plot.left();
  const int y = plot.bottom() + tickRow + 2 * line + 6;
  const auto draw = [&](const Item& item) {
    const double middle = y + line / 2.0;
    switch (item.mark) {
      case Mark::kLine:
      case Mark::kMedian:
        painter.setPen(QPen(item.colour, 3));
        painter.drawLine(QPointF(x, middle), QPointF(x + 14, middle));
        break;
      case Mark::kBand:
        painter.setPen(Qt::NoPen);
        painter.setBrush(item.colour);
        painter.drawRect(QRectF(x, middle - 5, 14, 10));
        painter.setBrush(Qt::NoBrush);
        break;
      case Mark::kError:
        painter.setPen(QPen(item.colour, 2));
        painter.drawEllipse(QPointF(x + 7, middle), 5, 5);
        break;
      case Mark::kTemperature:
        painter.setPen(QPen(item.colour, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(x, middle), QPointF(x + 14, middle));
        break;
    }
    painter.setPen(Qt::black);
    text(QRectF(x + 18, y, metrics.horizontalAdvance(item.name) + 2, line), Qt::AlignVCenter, item.name);
    x += room(item);
  };
  for (const Item& item : items) {
    if (x + room(item) + lastRoom > width()) break;
    draw(item);
  }
  for (const Item& item : last) draw(item);
}

// ---- StabilityWindow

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
  apps::MarkWorkersOfThisProcess();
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
  apps::AppendResult(stability::StabilityRecord(*test_, *setup_.program, setup_.version.c_str(), "window"), stderr);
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
    apps::AppendResult(stability::InterruptedRecord(interrupted, *setup_.program, setup_.version.c_str()), stderr);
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
