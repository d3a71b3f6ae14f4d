// The string grid, the combo box and the forced repaint, on real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/string_grid.h"

namespace {

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

// Receives posted events of its own.
class PostBox : public QObject {
 public:
  int received = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) {
      ++received;
      return true;
    }
    return QObject::event(event);
  }
};

// A form holding the progress table's grid as stored: 233 x 193 at (8, 8),
// columns 99 and 128, rows 18 high.
class GridTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Application->CreateForm(form);
    form->SetFont("ＭＳ Ｐゴシック", 12, 12);
    form->SetBounds({192, 107, 352, 255});
    grid = new platform::TStringGrid(form->Client());
    form->Place(grid, {8, 8, 233, 193});
    grid->SetColWidths({99, 128});
    grid->SetDefaultRowHeight(18);
    grid->SetRowCount(2);
    form->Show();
  }
  void TearDown() override { platform::Application->FreeForm(form); }

  // Dark pixels (text) of the grid's client area inside rect.
  int DarkPixels(const QImage& image, QRect rect, QPoint* first = nullptr) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) {
        if (qGray(image.pixel(x, y)) < 96) {
          if (n == 0 && first != nullptr) *first = {x, y};
          ++n;
        }
      }
    }
    return n;
  }

  platform::TForm* form = nullptr;
  platform::TStringGrid* grid = nullptr;
};

TEST_F(GridTest, StoredGeometryShowsNineWholeRows) {
  EXPECT_EQ(grid->viewport()->height(), 189);
  struct Case {
    int rowCount;
    int visible;
  } cases[] = {{2, 1}, {5, 4}, {10, 9}, {11, 9}, {19, 9}, {40, 9}};
  for (const Case& c : cases) {
    grid->SetRowCount(c.rowCount);
    grid->SetTopRow(1);
    EXPECT_EQ(grid->VisibleRowCount(), c.visible) << c.rowCount;
  }
}

TEST_F(GridTest, TopRowStaysInRange) {
  grid->SetRowCount(19);
  grid->SetTopRow(100);
  EXPECT_EQ(grid->TopRow(), 10);  // rows 10..18 fill the client area
  grid->SetTopRow(0);
  EXPECT_EQ(grid->TopRow(), 1);
  grid->SetTopRow(10);
  grid->SetRow(18);
  grid->SetRowCount(2);
  EXPECT_EQ(grid->TopRow(), 1);
  EXPECT_EQ(grid->Row(), 1);
}

TEST_F(GridTest, HiddenRowsKeepTheirTexts) {
  grid->SetRowCount(8);
  grid->SetCells(0, 6, "arctan(1/239)");
  grid->SetCells(1, 7, "1.5 s");
  grid->SetRowCount(2);
  EXPECT_EQ(grid->Cells(0, 6), "arctan(1/239)");
  grid->SetRowCount(8);
  EXPECT_EQ(grid->Cells(0, 6), "arctan(1/239)");
  EXPECT_EQ(grid->Cells(1, 7), "1.5 s");
  EXPECT_EQ(grid->Cells(0, 7), "");
  EXPECT_EQ(grid->Cells(5, 50), "");
}

TEST_F(GridTest, TextTwoPixelsInAndClippedToItsCell) {
  grid->SetRowCount(4);
  grid->SetCells(0, 2, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");  // far wider than 99 pixels
  QImage image = grid->viewport()->grab().toImage();
  // Row 2 is the second row under the header: cell y 38..55, line at y 56;
  // column 0 x 0..98, line at x 99; column 1 x 100..227.
  QPoint first;
  ASSERT_GT(DarkPixels(image, QRect(0, 38, 99, 18), &first), 0);
  EXPECT_GE(first.x(), 2);
  EXPECT_LE(first.x(), 4);
  int top = 56;
  for (int y = 38; y < 56; ++y) {
    if (DarkPixels(image, QRect(0, y, 99, 1)) > 0) {
      top = y;
      break;
    }
  }
  EXPECT_GE(top, 40);
  EXPECT_EQ(DarkPixels(image, QRect(100, 38, 127, 18)), 0) << "text spilled into column 1";
  EXPECT_EQ(DarkPixels(image, QRect(0, 57, 99, 18)), 0) << "text spilled into the next row";
}

TEST_F(GridTest, ScrolledRowsDrawUnderTheHeader) {
  grid->SetRowCount(19);
  for (int row = 1; row < 19; ++row) grid->SetCells(0, row, row == 10 ? "WWWW" : "");
  grid->SetCells(0, 0, "");
  grid->SetTopRow(10);
  QImage image = grid->viewport()->grab().toImage();
  EXPECT_GT(DarkPixels(image, QRect(0, 19, 99, 18)), 0);   // row 10 right under the header
  EXPECT_EQ(DarkPixels(image, QRect(0, 38, 99, 150)), 0);
}

TEST(Font, DesignFontResolvesToTheJapaneseGothic) {
  struct Case {
    const char* design;
    const char* installed;
  } cases[] = {{"ＭＳ Ｐゴシック", "Konatu"}, {"ＭＳ ゴシック", "Konatu Tohaba"}};
  for (const Case& c : cases) {
    platform::TForm form;
    form.SetFont(c.design, 12, 12);
    QFontInfo info(form.font());
    EXPECT_EQ(info.family(), QString(c.installed)) << c.design;
    EXPECT_EQ(info.pixelSize(), 12);
    EXPECT_EQ(form.Scale(352), 352);
  }
}

TEST(ComboBox, TypedTextSelectsNoEntryAndIsNeverAdded) {
  platform::TForm form;
  auto* combo = new platform::TComboBox(form.Client());
  combo->SetItems({"１万桁", "３万桁", "１０万桁"});
  combo->SetText("桁数");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "桁数");
  form.show();
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "３万桁");

  QTest::keyClicks(combo->lineEdit(), "5");
  EXPECT_EQ(combo->ItemIndex(), -1);
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->count(), 3);

  // Typing an entry's exact text still selects nothing.
  combo->lineEdit()->clear();
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString("１万桁"));
  QApplication::sendEvent(combo->lineEdit(), &typed);
  EXPECT_EQ(combo->Text(), "１万桁");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->count(), 3);

  // Choosing through the list selects again.
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(combo->Text(), "１０万桁");
  combo->SetItemIndex(0);
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(combo->Text(), "１万桁");
}

// The forced repaint paints pending updates at once and delivers nothing
// that was posted.
TEST(Form, RepaintPaintsSynchronouslyAndDispatchesNothingElse) {
  platform::TForm form;
  auto* grid = new platform::TStringGrid(form.Client());
  form.Place(grid, {8, 8, 233, 193});
  form.Show();
  QCoreApplication::processEvents();
  EventCounter paints(grid->viewport(), QEvent::Paint);
  PostBox box;
  QCoreApplication::postEvent(&box, new QEvent(QEvent::User));
  grid->SetCells(0, 1, "loop 1");
  form.Repaint();
  EXPECT_GE(paints.count, 1);
  EXPECT_EQ(box.received, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(box.received, 1);
}

TEST(Form, StoredBoundsAreTheOuterBounds) {
  platform::TForm form;
  form.SetFont("ＭＳ Ｐゴシック", 12, 12);
  form.SetBounds({192, 107, 352, 255});
  form.Show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.frameGeometry(), QRect(192, 107, 352, 255));
}

// The outer size is the frame's.  The inner size follows the frame only
// when the frame changes: the user's resize stays, also through later moves.
TEST(Form, UserResizeIsNotUndone) {
  platform::TForm form;
  form.SetBounds({192, 107, 352, 255});
  form.Show();
  QCoreApplication::processEvents();
  ASSERT_EQ(form.frameGeometry().size(), QSize(352, 255));
  QSize frame = form.frameGeometry().size() - form.size();
  form.resize(500, 400);
  QCoreApplication::processEvents();
  form.move(50, 60);
  QCoreApplication::processEvents();
  EXPECT_EQ(form.size(), QSize(500, 400));
  EXPECT_EQ(form.frameGeometry().size(), QSize(500, 400) + frame);
}

// Made smaller than its controls, the window scrolls its client area; the
// controls keep their positions and sizes.
TEST(Form, ClientAreaScrollsWhenTooSmall) {
  platform::TForm form;
  auto* grid = new platform::TStringGrid(form.Client());
  form.Place(grid, {8, 8, 233, 193});
  auto* button = new platform::TButton(form.Client());
  form.Place(button, {256, 144, 75, 25});
  form.resize(400, 300);
  form.Show();
  QCoreApplication::processEvents();
  auto* area = qobject_cast<QScrollArea*>(form.centralWidget());
  ASSERT_NE(area, nullptr);
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  form.resize(200, 120);
  QCoreApplication::processEvents();
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  EXPECT_EQ(grid->geometry(), QRect(8, 8, 233, 193));
  EXPECT_EQ(button->geometry(), QRect(256, 144, 75, 25));
}

}  // namespace
