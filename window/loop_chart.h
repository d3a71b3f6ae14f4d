// The stability-test window's chart of loop times per CPU over the test.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <vector>

class QPainter;

namespace window {

// The chart of loop times: one line of points per CPU (x: seconds since the
// test started at the loop's end, y: its wall time), a red mark where a loop
// ended with an error, and the processor temperature on a second scale at
// the right when there is one.  With more than kLines CPUs, lines of their
// own only for the first kLines CPUs that failed; every CPU's loops are
// drawn as a grey band from the fastest to the slowest, per slice of time,
// and the median line through it.  It keeps the last kKeptPoints of each,
// and its time axis runs from the first kept point to the test's time in
// round steps.
class LoopChart : public QWidget {
 public:
  static constexpr std::size_t kKeptPoints = 600;
  static constexpr std::size_t kLines = 8;
  explicit LoopChart(QWidget* parent);
  void Clear(const std::vector<int>& cpus);
  void AddLoop(int cpu, double endSeconds, double loopSeconds, bool error);
  void AddTemperature(double seconds, double celsius);
  // The test's time so far: the right end of the time axis.
  void SetTime(double seconds);
  // Points of one CPU's line, error marks, temperatures (for tests).
  const std::vector<QPointF>& Loops(int cpu) const;
  const std::vector<QPointF>& Errors() const { return errors_; }
  const std::vector<QPointF>& Temperatures() const { return temperatures_; }
  // The time axis as drawn: first and last value, step between ticks.
  struct Axis {
    double first, last, step;
  };
  Axis TimeAxis() const;
  // The rectangles of the axis titles, tick labels and legend names, and
  // those texts, as the last paint placed them (for tests: none overlaps
  // another, each in the user's language).
  std::vector<QRectF> TextBoxes() const { return textBoxes_; }
  const std::vector<QString>& Texts() const { return texts_; }
  // The CPUs drawn with a line of their own, in the legend's order.
  std::vector<int> LinedCpus() const;
  bool Many() const { return cpus_.size() > kLines; }
  // With many CPUs, the band and median line as the last paint drew them:
  // per slice of time (its middle), the loop times that ended in it.
  struct Spread {
    double time, fastest, slowest, median;
  };
  const std::vector<Spread>& Spreads() const { return spreads_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // One paint's places: the plot's rectangle, a text line's height, the
  // offset of the time tick labels under the plot, the time axis and the
  // loop-time scale (its step and top).
  struct Frame {
    QRect plot;
    int line;
    int tickRow;
    Axis time;
    double loopStep, loopTop;
    // The point of time `x` and value `y` on a scale from 0 to `yTop`.
    QPointF At(double x, double y, double yTop) const;
  };
  // Draws a text and keeps its box and text for TextBoxes and Texts.
  void DrawText(QPainter& painter, const QRectF& box, int flags, const QString& shown);
  // The parts of a paint, in their order.
  void DrawGridAndScales(QPainter& painter, const Frame& frame);
  void DrawTemperature(QPainter& painter, const Frame& frame);
  void DrawSpread(QPainter& painter, const Frame& frame);
  void DrawLines(QPainter& painter, const Frame& frame);
  void DrawErrors(QPainter& painter, const Frame& frame);
  void DrawLegend(QPainter& painter, const Frame& frame);

  std::vector<int> cpus_;
  std::vector<std::vector<QPointF>> loops_;  // by position in cpus_
  std::vector<bool> failed_;                 // by position in cpus_: ended a loop with an error
  std::vector<QPointF> errors_;
  std::vector<QPointF> temperatures_;
  double time_ = 0;
  std::vector<QRectF> textBoxes_;
  std::vector<QString> texts_;
  std::vector<Spread> spreads_;
};

}  // namespace window
