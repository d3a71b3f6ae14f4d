// The stability-test window's chart of loop times, in the main window's font
// as the test window shows it: its time axis, its texts, its bounded points.
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "window/form1.h"
#include "window/loop_chart.h"

namespace {

class LoopChartTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Application->CreateForm(form, window::FormProfile{"Noxel", {}, "Noxel  Ver.1.10", nullptr});
    chart = std::make_unique<window::LoopChart>(nullptr);
    chart->setFont(form->font());
  }
  void TearDown() override { platform::Application->FreeForm(form); }

  window::TForm1* form = nullptr;
  std::unique_ptr<window::LoopChart> chart;
};

// The chart: a time axis that fits the test in round steps, titles and
// tick labels that do not overlap, a bounded number of points.
TEST_F(LoopChartTest, AxisFitsTheTestAndItsTextsDoNotOverlap) {
  struct Case {
    double seconds;
    double first, last, step;
  } cases[] = {{25, 0, 25, 5}, {26, 0, 30, 10}, {3, 0, 3, 1}, {0.2, 0, 1, 0.2}, {125, 0, 150, 50}, {3600, 0, 4000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    chart->Clear({0, 1});
    chart->AddLoop(0, c.seconds / 2, 0.5, false);
    chart->SetTime(c.seconds);
    const window::LoopChart::Axis axis = chart->TimeAxis();
    EXPECT_DOUBLE_EQ(axis.first, c.first);
    EXPECT_DOUBLE_EQ(axis.last, c.last);
    EXPECT_DOUBLE_EQ(axis.step, c.step);
  }
  chart->Clear({0, 1});
  for (int i = 1; i <= 10; ++i) chart->AddLoop(0, i * 2.5, 10.0 + i, i == 4);
  chart->AddTemperature(12, 61.5);
  chart->resize(560, 260);
  chart->grab();  // paints
  const std::vector<QRectF> boxes = chart->TextBoxes();
  ASSERT_GT(boxes.size(), 10u);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      EXPECT_FALSE(boxes[i].intersects(boxes[j]))
          << "(" << boxes[i].x() << "," << boxes[i].y() << " " << boxes[i].width() << "x" << boxes[i].height() << ") ("
          << boxes[j].x() << "," << boxes[j].y() << " " << boxes[j].width() << "x" << boxes[j].height() << ")";
    }
  }
  ASSERT_EQ(chart->Errors().size(), 1u);
  EXPECT_EQ(chart->Errors()[0], QPointF(10, 14));
  // Points past the bound push the oldest out, and the axis starts there.
  chart->Clear({0});
  for (std::size_t i = 0; i < window::LoopChart::kKeptPoints + 100; ++i) chart->AddLoop(0, 10.0 * i, 1, false);
  EXPECT_EQ(chart->Loops(0).size(), window::LoopChart::kKeptPoints);
  EXPECT_DOUBLE_EQ(chart->Loops(0).front().x(), 1000.0);
  EXPECT_LE(chart->TimeAxis().first, 1000.0);
  EXPECT_GT(chart->TimeAxis().first + chart->TimeAxis().step, 1000.0);
}

}  // namespace
