/*
 * Draws a chart of loop times per CPU, with error marks and an optional temperature line, from
 * points pushed in after Clear has named the CPUs. Clear sizes the per-CPU vectors to the CPU
 * list, and AddLoop, AddTemperature and SetTime append points or push the time forward, then
 * schedule a repaint. Each series keeps at most kKeptPoints points, dropping its oldest.
 * paintEvent lays out the plot from the font's metrics and works out the loop-time scale and the
 * time axis once into a Frame. It then runs the Draw parts in a fixed order, so later marks lie
 * over earlier ones. Every text goes through DrawText, and textBoxes_, texts_ and spreads_ are
 * rebuilt on each paint for tests to read.
 */
#include "window/loop_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "stability/outcome.h"
#include "window/stability_texts.h"

namespace window {

namespace {

using stability_text::Tr;

// One colour per CPU line, distinct on white and beside the red error marks.
const QColor kLineColours[] = {QColor(0, 90, 200),  QColor(0, 150, 60),  QColor(200, 120, 0),
                               QColor(130, 0, 170), QColor(0, 150, 160), QColor(120, 90, 40),
                               QColor(90, 90, 90),  QColor(200, 0, 140)};
// The static_assert ties the palette size to kLines, so the at most kLines lined CPUs each get
// their own colour; the modulo in LineColour only matters past that count.
constexpr std::size_t kLineCount = sizeof kLineColours / sizeof kLineColours[0];
QColor LineColour(std::size_t index) { return kLineColours[index % kLineCount]; }
static_assert(kLineCount == LoopChart::kLines);
const QColor kErrorColour(210, 0, 0);
const QColor kTemperatureColour(220, 0, 0);
const QColor kMedianColour(0, 0, 0);
const QColor kSpreadColour(200, 200, 200);

// Round step of an axis: 1, 2 or 5 times a power of ten, at least `value`.
double NiceStep(double value) {
  // Non-positive values return 1 because log10 has no result for them. Example: 0.37 gives power
  // 0.1; 0.1 and 0.2 fall short, so the step is 0.5. The 1e-9 tolerance lets a value such as
  // 2.0000000001 count as 2 rather than jump to 5.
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
  // Example: value 11 gives step NiceStep(2.2) = 5 and top ceil(2.2)*5 = 15. The max with step
  // keeps the top above 0 for a zero value (step 1, top 1), so the scales drawn from it never have
  // zero height.
  const double step = NiceStep(value / 5);
  return {step, std::max(step, std::ceil(value / step - 1e-9) * step)};
}

}  // namespace

LoopChart::LoopChart(QWidget* parent) : QWidget(parent) {
  setMinimumSize(360, 200);
  setAutoFillBackground(false);
}

void LoopChart::Clear(const std::vector<int>& cpus) {
  // loops_ and failed_ are indexed by position in cpus_, so they are resized to match it, and
  // earlier failures are forgotten.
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
  // Each series is capped on its own, so one CPU's points can be dropped while another's are all
  // kept.
  if (points.size() >= LoopChart::kKeptPoints) points.erase(points.begin());
  points.push_back(point);
}

}  // namespace

void LoopChart::AddLoop(int cpu, double endSeconds, double loopSeconds, bool error) {
  const auto at = std::find(cpus_.begin(), cpus_.end(), cpu);
  // A CPU not named in the last Clear is ignored.
  if (at == cpus_.end()) return;
  const auto index = static_cast<std::size_t>(at - cpus_.begin());
  Keep(loops_[index], QPointF(endSeconds, loopSeconds));
  // An error point goes both into the shared errors_ list and into the CPU's line. failed_ stays
  // set until the next Clear, and LinedCpus reads it.
  if (error) {
    Keep(errors_, QPointF(endSeconds, loopSeconds));
    failed_[index] = true;
  }
  // time_ only ever grows, so the axis's right end never moves back.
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
  // The static empty vector lets an unknown CPU get a reference that stays valid.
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
  // A series that has reached the cap is taken as having dropped points; only then does the axis
  // start at the oldest kept point instead of 0.
  bool dropped = temperatures_.size() >= kKeptPoints;
  for (const auto& points : loops_) {
    older(points);
    dropped = dropped || points.size() >= kKeptPoints;
  }
  older(temperatures_);
  if (!dropped || first < 0) first = 0;
  // Example: dropped, first 12.3, time_ 40. The step is NiceStep(5.54) = 10, the start is 10 and
  // the top is ceil(4)*10 = 40. With nothing yet, first 0 and time_ 0 give a last of 1, so the
  // axis runs 0 to 1 in steps of 0.2. The result always spans at least one step.
  const double last = std::max(time_, first + 1);
  const double step = NiceStep((last - first) / 5);
  const double start = std::floor(first / step) * step;
  return {start, std::max(start + step, std::ceil(last / step - 1e-9) * step), step};
}

std::vector<int> LoopChart::LinedCpus() const {
  std::vector<int> lined;
  // With kLines or fewer CPUs every CPU is lined. With more, only the failed ones are lined, in
  // cpus_ order and at most kLines of them.
  for (std::size_t c = 0; c < cpus_.size() && lined.size() < kLines; ++c) {
    if (!Many() || failed_[c]) lined.push_back(cpus_[c]);
  }
  return lined;
}

QPointF LoopChart::Frame::At(double x, double y, double yTop) const {
  // A linear map; screen y grows downward, so the value is taken off the bottom. This needs
  // time.last > time.first and yTop > 0, which TimeAxis and NiceScale give.
  return QPointF(plot.left() + plot.width() * (x - time.first) / (time.last - time.first),
                 plot.bottom() - plot.height() * y / yTop);
}

void LoopChart::DrawText(QPainter& painter, const QRectF& box, int flags, const QString& shown) {
  painter.drawText(box, flags, shown);
  // The painter's bounding rectangle of the drawn text is kept, not the box passed in, so overlap
  // checks see the real extent.
  textBoxes_.push_back(painter.boundingRect(box, flags, shown));
  texts_.push_back(shown);
}

void LoopChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  // Cleared first, so the accessors describe only the latest paint, including one that returns
  // early.
  textBoxes_.clear();
  texts_.clear();
  spreads_.clear();
  const QFontMetrics metrics(font());
  const int line = metrics.height();
  const int leftScale = metrics.horizontalAdvance("0000.00") + 8;
  // Room for the right scale is reserved only when there is a temperature to label; otherwise it
  // is an 8 px margin.
  const int rightScale = !temperatures_.empty() ? metrics.horizontalAdvance("000") + 12 : 8;
  // Rows from the top: the axis titles, the plot (its scales' top labels
  // half a line above it, their bottom labels half a line below), the time
  // tick labels under those, the time title, the legend.
  const int tickRow = line / 2 + 2;
  // Example with a 16 px line: tickRow is 10 and the plot starts at 32. Its height is the widget
  // height less 80 + 10 + 12, leaving room below for the tick labels, the time title and the
  // legend.
  const QRect plot(leftScale, 2 * line, width() - leftScale - rightScale, height() - 5 * line - tickRow - 12);
  // Too small to draw: only the white fill is painted, and the text and spread lists stay empty.
  if (plot.width() < 20 || plot.height() < 20) return;

  double longestLoop = 0;
  for (const auto& points : loops_) {
    for (const QPointF& p : points) longestLoop = std::max(longestLoop, p.y());
  }
  // The 10 % headroom keeps the slowest loop under the top. Example: longest 2.0 becomes 2.2,
  // giving step NiceStep(0.44) = 0.5 and top 2.5.
  const Scale loopScale = NiceScale(longestLoop * 1.1);
  const Frame frame{plot, line, tickRow, TimeAxis(), loopScale.step, loopScale.top};

  DrawGridAndScales(painter, frame);
  if (!temperatures_.empty()) DrawTemperature(painter, frame);
  if (Many()) DrawSpread(painter, frame);
  DrawLines(painter, frame);
  DrawErrors(painter, frame);
  DrawLegend(painter, frame);
}

// Grid and scales in round steps.
void LoopChart::DrawGridAndScales(QPainter& painter, const Frame& frame) {
  const QRect& plot = frame.plot;
  const int line = frame.line;
  const Axis& time = frame.time;
  // top/step is a whole number in value but a double in type, so it is rounded rather than
  // truncated.
  const int loopSteps = static_cast<int>(std::lround(frame.loopTop / frame.loopStep));
  painter.setPen(QColor(225, 225, 225));
  for (int i = 1; i <= loopSteps; ++i) {
    const double y = plot.bottom() - plot.height() * i / static_cast<double>(loopSteps);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  painter.setPen(Qt::black);
  painter.drawRect(plot);
  for (int i = 0; i <= loopSteps; ++i) {
    const double y = plot.bottom() - plot.height() * i / static_cast<double>(loopSteps);
    DrawText(painter, QRectF(0, y - line / 2.0, plot.left() - 4, line), Qt::AlignRight | Qt::AlignVCenter,
             QString::number(frame.loopStep * i, 'g', 3));
  }
  const QFontMetrics metrics(font());
  // The half-step slack keeps the last tick despite the rounding that builds up as the step is
  // added.
  for (double tick = time.first; tick <= time.last + time.step / 2; tick += time.step) {
    const double x = plot.left() + plot.width() * (tick - time.first) / (time.last - time.first);
    const QString label = QString::number(tick, 'g', 6);
    const double half = metrics.horizontalAdvance(label) / 2.0 + 2;
    DrawText(painter, QRectF(x - half, plot.bottom() + frame.tickRow, 2 * half, line), Qt::AlignHCenter | Qt::AlignTop,
             label);
  }
  DrawText(painter, QRectF(0, 0, width() / 2.0, line), Qt::AlignLeft | Qt::AlignVCenter,
           Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ループ時間 (秒)")));
  DrawText(painter, QRectF(plot.left(), plot.bottom() + frame.tickRow + line + 2, plot.width(), line),
           Qt::AlignHCenter | Qt::AlignTop, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "経過時間 (秒)")));
}

// Temperature on its own scale, 0 to a round top above its peak.
void LoopChart::DrawTemperature(QPainter& painter, const Frame& frame) {
  const QRect& plot = frame.plot;
  const int line = frame.line;
  double hottest = 0;
  for (const QPointF& p : temperatures_) hottest = std::max(hottest, p.y());
  const Scale scale = NiceScale(hottest * 1.1);
  const double tEnd = scale.top;
  const int steps = static_cast<int>(std::lround(tEnd / scale.step));
  for (int i = 0; i <= steps; ++i) {
    const double y = plot.bottom() - plot.height() * i / static_cast<double>(steps);
    DrawText(painter, QRectF(plot.right() + 4, y - line / 2.0, width() - plot.right() - 4, line),
             Qt::AlignLeft | Qt::AlignVCenter, QString::number(scale.step * i, 'g', 3));
  }
  DrawText(painter, QRectF(width() / 2.0, 0, width() / 2.0, line), Qt::AlignRight | Qt::AlignVCenter,
           Tr(QT_TRANSLATE_NOOP("StabilityWindow", "温度 (°C)")));
  painter.setPen(QPen(kTemperatureColour, 1.5, Qt::DashLine));
  QPainterPath path;
  bool started = false;
  for (const QPointF& p : temperatures_) {
    // Points left of the axis start are skipped, and readings below 0 are held at 0, so the path
    // stays inside the plot.
    if (p.x() < frame.time.first) continue;
    const QPointF point = frame.At(p.x(), std::max(0.0, p.y()), tEnd);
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
void LoopChart::DrawSpread(QPainter& painter, const Frame& frame) {
  const Axis& time = frame.time;
  const double yEnd = frame.loopTop;
  // Slices of about 6 px, from 1 to 200 of them. Example: a 600 px plot over 0 to 60 s gives 100
  // slices of 0.6 s.
  const int slices = std::clamp(frame.plot.width() / 6, 1, 200);
  const double slice = (time.last - time.first) / slices;
  std::vector<std::vector<double>> seconds(static_cast<std::size_t>(slices));
  for (const auto& points : loops_) {
    for (const QPointF& p : points) {
      if (p.x() < time.first) continue;
      // The clamp puts a point exactly at time.last into the last slice instead of past the end.
      const int index = std::clamp(static_cast<int>((p.x() - time.first) / slice), 0, slices - 1);
      seconds[static_cast<std::size_t>(index)].push_back(p.y());
    }
  }
  for (int i = 0; i < slices; ++i) {
    std::vector<double>& in = seconds[static_cast<std::size_t>(i)];
    // Empty slices make no Spread, so the band and the median join the filled slices on either
    // side directly.
    if (in.empty()) continue;
    const auto [fastest, slowest] = std::minmax_element(in.begin(), in.end());
    spreads_.push_back({time.first + (i + 0.5) * slice, *fastest, *slowest, stability::Median(in)});
  }
  // The band: along the slowest of each slice, back along the fastest.
  QPolygonF band;
  // The polygon runs out along the slowest values and back along the fastest, so it closes around
  // the band.
  for (const Spread& spread : spreads_) band << frame.At(spread.time, spread.slowest, yEnd);
  for (auto spread = spreads_.rbegin(); spread != spreads_.rend(); ++spread) {
    band << frame.At(spread->time, spread->fastest, yEnd);
  }
  painter.setPen(QPen(kSpreadColour, 3));
  painter.setBrush(kSpreadColour);
  painter.drawPolygon(band);
  painter.setPen(QPen(kMedianColour, 2));
  QPainterPath median;
  for (std::size_t i = 0; i < spreads_.size(); ++i) {
    const QPointF p = frame.At(spreads_[i].time, spreads_[i].median, yEnd);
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
void LoopChart::DrawLines(QPainter& painter, const Frame& frame) {
  const std::vector<int> lined = LinedCpus();
  // cpus_ and lined share the same order, so walking both keeps drawn equal to the legend's index,
  // and each line gets the legend's colour.
  for (std::size_t c = 0, drawn = 0; c < cpus_.size() && drawn < lined.size(); ++c) {
    if (cpus_[c] != lined[drawn]) continue;
    const QColor colour = LineColour(drawn++);
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(colour);
    QPointF previous;
    for (std::size_t i = 0; i < loops_[c].size(); ++i) {
      const QPointF p = frame.At(loops_[c][i].x(), loops_[c][i].y(), frame.loopTop);
      if (i > 0) painter.drawLine(previous, p);
      painter.drawEllipse(p, 2.5, 2.5);
      previous = p;
    }
  }
}

// Errors: a red ring with a cross where the loop ended.
void LoopChart::DrawErrors(QPainter& painter, const Frame& frame) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kErrorColour, 2));
  for (const QPointF& error : errors_) {
    const QPointF p = frame.At(error.x(), error.y(), frame.loopTop);
    painter.drawEllipse(p, 6, 6);
    painter.drawLine(p + QPointF(-4, -4), p + QPointF(4, 4));
    painter.drawLine(p + QPointF(-4, 4), p + QPointF(4, -4));
  }
}

// Legend under the time title: a mark, then its name.  The CPUs' lines
// (after the median and the band) as far as they fit beside the error
// and temperature marks.
void LoopChart::DrawLegend(QPainter& painter, const Frame& frame) {
  const QFontMetrics metrics(font());
  const int line = frame.line;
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
  const std::vector<int> lined = LinedCpus();
  for (std::size_t i = 0; i < lined.size(); ++i) {
    items.push_back({Mark::kLine, LineColour(i), "CPU " + QString::number(lined[i])});
  }
  std::vector<Item> last;
  if (!errors_.empty()) last.push_back({Mark::kError, kErrorColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "エラー"))});
  if (!temperatures_.empty()) {
    last.push_back({Mark::kTemperature, kTemperatureColour, Tr(QT_TRANSLATE_NOOP("StabilityWindow", "温度"))});
  }
  // The room for an item is an 18 px mark, then its name, then a 14 px gap.
  const auto room = [&](const Item& item) { return 18 + metrics.horizontalAdvance(item.name) + 14; };
  int lastRoom = 0;
  for (const Item& item : last) lastRoom += room(item);
  int x = frame.plot.left();
  const int y = frame.plot.bottom() + frame.tickRow + 2 * line + 6;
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
    DrawText(painter, QRectF(x + 18, y, metrics.horizontalAdvance(item.name) + 2, line), Qt::AlignVCenter, item.name);
    x += room(item);
  };
  for (const Item& item : items) {
    // CPU entries stop once one more would leave no room for the error and temperature entries,
    // which are always drawn.
    if (x + room(item) + lastRoom > width()) break;
    draw(item);
  }
  for (const Item& item : last) draw(item);
}

}  // namespace window
