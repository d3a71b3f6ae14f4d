// The main window driven through its real widgets, with a stand-in engine:
// start-up state, runs and their table, scrolling, the selector, errors, a
// close request during a run, the floating-point state at START, Exit and
// About.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <qpa/qwindowsysteminterface.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "apps/programs.h"
#include "apps/results.h"
#include "apps/window_run.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/fpu.h"
#include "platform/io_error.h"
#include "tests/pi_reference.h"
#include "tests/platform/qt_test_support.h"
#include "tests/support/temp_dir.h"
#include "window/form1.h"

namespace {

using testing_support::DialogAnswerer;
using window::TForm1;

// What the window showed at one point of a run.
struct Snapshot {
  std::string point;  // "StartRun", "BeginStep i", "EndStep i", "ShowTotal"
  bool buttonEnabled;
  std::string caption;
  int rowCount;
  int topRow;
  int visibleRows;
  bool scrollBar;  // the grid's vertical scroll bar is on screen
  std::vector<std::string> cells;  // column 0 and 1 of rows 0 .. RowCount - 1
  int paints;                      // paints of the grid so far
  int posted;                      // posted events delivered so far
};

// Counts paints of a widget.
class PaintCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// Receives one kind of posted event.
class PostBox : public QObject {
 public:
  int received = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    ++received;
    return true;
  }
};

// The stand-in engine's script and what it saw.  RunHandler is a plain
// function, so the script is reached through a global.
struct Script {
  std::vector<std::string> labels;
  int throwAtStep = -1;  // after BeginStep of this step: EInOutError(2); 0: before the first
  // After BeginStep of this step, the platform queues a close request for
  // the window (as the frame's × does) behind a key press.
  int closeAtStep = -1;
  // Stop points (run::StopPoint) in each step's work, as an engine's long
  // loops have them, and how many were passed.
  int stopPoints = 0;
  int stopPointsPassed = 0;
  TForm1* form = nullptr;
  PaintCounter* paints = nullptr;
  PostBox* postBox = nullptr;
  int selectorIndex = -2;
  std::uint16_t x87Seen = 0;  // control words the engine ran with
  std::uint32_t sseSeen = 0;
  bool unwound = false;  // the engine left by an exception
  std::vector<Snapshot> snapshots;
};
Script* gScript = nullptr;

void Snap(const std::string& point) {
  TForm1& f = *gScript->form;
  Snapshot s{point,
             f.Button1->Enabled(),
             f.Button1->Caption(),
             f.StringGrid1->RowCount(),
             f.StringGrid1->TopRow(),
             f.StringGrid1->VisibleRowCount(),
             f.StringGrid1->verticalScrollBar()->isVisible(),
             {},
             gScript->paints != nullptr ? gScript->paints->count : 0,
             gScript->postBox != nullptr ? gScript->postBox->received : 0};
  for (int row = 0; row < f.StringGrid1->RowCount(); ++row) {
    s.cells.push_back(f.StringGrid1->Cells(0, row));
    s.cells.push_back(f.StringGrid1->Cells(1, row));
  }
  gScript->snapshots.push_back(std::move(s));
}

// Records how the engine was left, as a run's clean-up would see it.
struct ExitWatch {
  ~ExitWatch() { gScript->unwound = std::uncaught_exceptions() > 0; }
};

void StandInEngine(run::RunProgress& progress) {
  const ExitWatch watch;
  gScript->x87Seen = platform::X87ControlWord();
  gScript->sseSeen = platform::SseControlStatus();
  const run::CurrentRun current(progress);
  run::Instant runStart = progress.StartRun();
  Snap("StartRun");
  gScript->selectorIndex = progress.SelectorIndex();
  if (gScript->throwAtStep == 0) throw platform::EInOutError(5);  // before any step
  for (std::size_t i = 0; i < gScript->labels.size(); ++i) {
    run::Instant stepStart = progress.BeginStep(gScript->labels[i]);
    Snap("BeginStep " + std::to_string(i + 1));
    if (static_cast<int>(i + 1) == gScript->throwAtStep) throw platform::EInOutError(2);
    if (static_cast<int>(i + 1) == gScript->closeAtStep) {
      QWindow* window = gScript->form->windowHandle();
      using Queue = QWindowSystemInterface;
      Queue::handleKeyEvent<Queue::AsynchronousDelivery>(window, QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier);
      Queue::handleCloseEvent<Queue::AsynchronousDelivery>(window);
    }
    for (int point = 0; point < gScript->stopPoints; ++point) {
      run::StopPoint();
      ++gScript->stopPointsPassed;
    }
    progress.EndStep(stepStart);
    Snap("EndStep " + std::to_string(i + 1));
  }
  progress.ShowTotal(runStart);
  Snap("ShowTotal");
  progress.FinishRun();
}

window::FormProfile TestProfile() {
  return {"Noxel", {"１万桁", "３万桁", "１０万桁", "３０万桁", "１００万桁"}, "Noxel  Ver.1.10\nabout", &StandInEngine};
}

std::vector<std::string> Labels(const std::string& stem, int n) {
  std::vector<std::string> labels;
  for (int i = 1; i <= n; ++i) labels.push_back(stem + std::to_string(i));
  return labels;
}

bool IsTime(const std::string& text) {
  // digits, ".", one digit, " s"
  std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || text.size() != dot + 4 || text.substr(dot + 2) != " s") return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return text[dot + 1] >= '0' && text[dot + 1] <= '9';
}

class Form1Test : public testing::Test {
 protected:
  void SetUp() override {
    platform::Application->CreateForm(form, TestProfile());
    form->Show();
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->StringGrid1->viewport()->installEventFilter(&paints);
    script.form = form;
    script.paints = &paints;
    script.postBox = &postBox;
    gScript = &script;
  }
  void TearDown() override {
    gScript = nullptr;
    platform::Application->FreeForm(form);
  }

  // Presses START and returns when the run's dialogs have been answered.
  void Run(std::vector<std::string> labels, int throwAtStep = -1, int closeAtStep = -1) {
    script.labels = std::move(labels);
    script.throwAtStep = throwAtStep;
    script.closeAtStep = closeAtStep;
    script.stopPointsPassed = 0;
    script.snapshots.clear();
    form->Button1->click();
  }

  const Snapshot& At(const std::string& point) {
    for (const Snapshot& s : script.snapshots)
      if (s.point == point) return s;
    ADD_FAILURE() << "no snapshot " << point;
    static Snapshot none{};
    return none;
  }

  TForm1* form = nullptr;
  PaintCounter paints;
  PostBox postBox;
  Script script;
  DialogAnswerer answerer;
};

TEST_F(Form1Test, StartUpState) {
  EXPECT_EQ(form->windowTitle(), QString("Noxel"));
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(form->ComboBox1->Text(), "１万桁");  // never the stored "桁数"
  EXPECT_EQ(form->ComboBox1->count(), 5);
  EXPECT_EQ(form->StringGrid1->Cells(0, 0), "  処理");
  EXPECT_EQ(form->StringGrid1->Cells(1, 0), "  時間");
  EXPECT_EQ(form->StringGrid1->RowCount(), 2);
  EXPECT_EQ(form->StringGrid1->TopRow(), 1);
  EXPECT_EQ(form->Button1->Caption(), "START");
  EXPECT_TRUE(form->Button1->Enabled());
  EXPECT_EQ(QApplication::focusWidget(), form->Button1);
  // Tab order as stored: button, grid, selector, and round again; no stop
  // in between.
  const QWidget* expected[] = {form->StringGrid1, form->ComboBox1, form->Button1,
                               form->StringGrid1, form->ComboBox1, form->Button1};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    if (focus == form->ComboBox1->lineEdit()) focus = form->ComboBox1;
    EXPECT_EQ(focus, next) << (focus != nullptr ? focus->metaObject()->className() : "no focus");
  }
}

// In the window's font every step label fits its 99-pixel column (2 pixels
// in from the cell's edge), every time text its 128-pixel column, and every
// selector entry the selector's edit field without scrolling.
TEST_F(Form1Test, EveryLabelAndEntryFitsItsWidth) {
  const QFontMetrics metrics(form->StringGrid1->font());
  std::vector<std::string> labels = {"division etc.", "total", "loop 23"};
  for (int m : {18, 57, 239}) {
    labels.push_back("arctan(1/" + std::to_string(m) + ")");
    labels.push_back("進数変換 " + std::to_string(m) + "→10");
  }
  for (const std::string& label : labels) {
    EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(label)) + 2, 99) << label;
  }
  for (const char* time : {"calculating...", "stopped", "3600.0 s"}) {
    EXPECT_LE(metrics.horizontalAdvance(QString(time)) + 2, 128) << time;
  }
  QLineEdit* edit = form->ComboBox1->lineEdit();
  // A line edit scrolls its text once text and cursor need more than its
  // contents less a 2-pixel margin on each side.
  const int room = edit->contentsRect().width() - 2 * 2;
  const QFontMetrics entryMetrics(edit->font());
  for (const window::FormProfile* profile : {&noxel::Profile(), &noxel2m::Profile()}) {
    for (const std::string& entry : profile->entries) {
      EXPECT_LE(entryMetrics.horizontalAdvance(QString::fromStdString(entry)) + 2, room) << entry;
    }
  }
}

// The window as it was designed: it opens wholly on its screen and shows its
// controls whole, apart, the table at the left and the selector above START
// at its right; every control in the window's font, a table row a line of it
// high; the menus File and Help.
TEST_F(Form1Test, DesignedLayout) {
  ASSERT_NE(form->screen(), nullptr);
  EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
  const QWidget* client = form->Button1->parentWidget();
  EXPECT_EQ(client->visibleRegion().boundingRect(), client->rect()) << "the client area scrolls";
  const QRect grid = form->StringGrid1->geometry();
  const QRect selector = form->ComboBox1->geometry();
  const QRect start = form->Button1->geometry();
  for (const QWidget* control : {static_cast<const QWidget*>(form->StringGrid1), static_cast<const QWidget*>(form->ComboBox1),
                                 static_cast<const QWidget*>(form->Button1)}) {
    SCOPED_TRACE(control->metaObject()->className());
    EXPECT_EQ(control->parentWidget(), client);
    EXPECT_TRUE(client->rect().contains(control->geometry()));
    EXPECT_EQ(control->font().family(), form->font().family());
  }
  EXPECT_LT(grid.right(), selector.left());
  EXPECT_LT(grid.right(), start.left());
  EXPECT_LT(selector.bottom(), start.top());
  EXPECT_GE(form->StringGrid1->RowHeight(), QFontMetrics(form->StringGrid1->font()).height());
  ASSERT_NE(form->File1->Action(), nullptr);
  EXPECT_EQ(form->File1->Action()->text(), QString("ファイル(&F)"));
  EXPECT_EQ(form->Exit1->Action()->text(), QString("終了(&X)"));
  EXPECT_EQ(form->Help1->Action()->text(), QString("ヘルプ(&H)"));
  EXPECT_EQ(form->About1->Action()->text(), QString("バージョン情報(&A)"));
  EXPECT_EQ(form->menuBar()->actions().size(), 2);
}

TEST_F(Form1Test, RunFramesEveryStep) {
  QCoreApplication::postEvent(&postBox, new QEvent(QEvent::User));
  std::vector<std::string> labels = {"arctan(1/18)", "進数変換 18→10", "arctan(1/57)",
                                     "進数変換 57→10", "arctan(1/239)", "進数変換 239→10"};
  Run(labels);

  const Snapshot& start = At("StartRun");
  EXPECT_FALSE(start.buttonEnabled);
  EXPECT_EQ(start.caption, "BUSY");
  EXPECT_EQ(start.rowCount, 2);
  int paintsBefore = start.paints;
  for (int k = 1; k <= 6; ++k) {
    const Snapshot& begin = At("BeginStep " + std::to_string(k));
    SCOPED_TRACE(begin.point);
    EXPECT_FALSE(begin.buttonEnabled);
    EXPECT_EQ(begin.caption, "BUSY");
    ASSERT_EQ(begin.rowCount, k + 2);
    EXPECT_EQ(begin.cells[0], "  処理");
    EXPECT_EQ(begin.cells[1], "  時間");
    for (int row = 1; row < k; ++row) {
      EXPECT_EQ(begin.cells[2 * row], labels[row - 1]);
      EXPECT_TRUE(IsTime(begin.cells[2 * row + 1])) << begin.cells[2 * row + 1];
    }
    EXPECT_EQ(begin.cells[2 * k], labels[k - 1]);
    EXPECT_EQ(begin.cells[2 * k + 1], "calculating...");
    EXPECT_EQ(begin.cells[2 * k + 2], "");
    EXPECT_EQ(begin.cells[2 * k + 3], "");
    // Painted at once, with nothing else dispatched.
    EXPECT_GT(begin.paints, paintsBefore);
    EXPECT_EQ(begin.posted, 0);
    const Snapshot& end = At("EndStep " + std::to_string(k));
    EXPECT_EQ(end.rowCount, k + 2);
    EXPECT_TRUE(IsTime(end.cells[2 * k + 1])) << end.cells[2 * k + 1];
    EXPECT_GT(end.paints, begin.paints);
    EXPECT_EQ(end.posted, 0);
    paintsBefore = end.paints;
  }
  const Snapshot& total = At("ShowTotal");
  ASSERT_EQ(total.rowCount, 8);
  EXPECT_EQ(total.cells[14], "total");
  EXPECT_TRUE(IsTime(total.cells[15])) << total.cells[15];
  EXPECT_EQ(total.paints, paintsBefore);  // no repaint of its own
  EXPECT_EQ(total.topRow, 1);

  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "終了しました");
  EXPECT_EQ(answerer.seen[0].caption, "window_test");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(postBox.received, 1);  // the dialog's event loop delivered it
  EXPECT_TRUE(form->Button1->Enabled());
  EXPECT_EQ(form->Button1->Caption(), "START");
  EXPECT_EQ(form->StringGrid1->RowCount(), 8);
  EXPECT_EQ(form->StringGrid1->Cells(0, 7), "total");
}

TEST_F(Form1Test, ShorterSecondRunShowsNothingOfTheFirst) {
  Run(Labels("first ", 12));
  ASSERT_EQ(form->StringGrid1->RowCount(), 14);
  Run(Labels("second ", 3));
  // From the first BeginStep on, which is when the window next paints (row 1
  // still holds "first 1" after StartRun, unseen).
  for (const Snapshot& s : script.snapshots) {
    if (s.point == "StartRun") continue;
    for (const std::string& cell : s.cells) EXPECT_EQ(cell.find("first"), std::string::npos) << s.point << ": " << cell;
  }
  EXPECT_EQ(At("StartRun").rowCount, 2);
  EXPECT_EQ(form->StringGrid1->RowCount(), 5);
  EXPECT_EQ(form->StringGrid1->TopRow(), 1);
  EXPECT_EQ(form->StringGrid1->Cells(0, 3), "second 3");
  EXPECT_EQ(form->StringGrid1->Cells(0, 4), "total");
  EXPECT_EQ(answerer.seen.size(), 2u);
}

TEST_F(Form1Test, TableScrollsToKeepTheLastRowInView) {
  struct Case {
    int steps;
    int rows;
    int topRow;
  } cases[] = {{6, 8, 1}, {8, 10, 1}, {9, 11, 2}, {17, 19, 10}, {21, 23, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Run(Labels("loop ", c.steps));
    EXPECT_EQ(form->StringGrid1->RowCount(), c.rows);
    EXPECT_EQ(form->StringGrid1->TopRow(), c.topRow);
    EXPECT_EQ(form->StringGrid1->TopRow() + form->StringGrid1->VisibleRowCount(), c.rows);
    EXPECT_EQ(form->StringGrid1->verticalScrollBar()->value(), c.topRow);
    for (const Snapshot& s : script.snapshots) {
      EXPECT_EQ(s.topRow + s.visibleRows, s.rowCount) << s.point;
      // Shown as soon as rows are hidden, without waiting for the event loop.
      EXPECT_EQ(s.scrollBar, s.rowCount > 10) << s.point;
    }
  }
}

TEST_F(Form1Test, EngineReadsTheSelector) {
  form->ComboBox1->SetItemIndex(3);
  Run({});
  EXPECT_EQ(script.selectorIndex, 3);

  form->ComboBox1->lineEdit()->setFocus();
  QTest::keyClicks(form->ComboBox1->lineEdit(), "7");
  Run({});
  EXPECT_EQ(script.selectorIndex, -1);
  EXPECT_EQ(form->ComboBox1->count(), 5);
}

TEST_F(Form1Test, SpaceOnTheFocusedButtonStartsARun) {
  ASSERT_EQ(QApplication::focusWidget(), form->Button1);
  script.labels = Labels("loop ", 2);
  QTest::keyClick(form->Button1, Qt::Key_Space);
  EXPECT_EQ(form->StringGrid1->RowCount(), 4);
  EXPECT_EQ(answerer.seen.size(), 1u);
  // The button has the window's focus again, so the next Space starts the
  // next run.
  EXPECT_EQ(form->focusWidget(), form->Button1);
}

TEST_F(Form1Test, ErrorStopsTheRunAndTheWindowRecovers) {
  std::string shownUnderTheBox;
  answerer.whileShown = [&] { shownUnderTheBox = form->StringGrid1->Cells(1, 2); };
  Run(Labels("loop ", 4), 2);
  answerer.whileShown = nullptr;
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "ファイルが見つかりません.");
  EXPECT_EQ(answerer.seen[0].caption, "window_test");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.seen[0].parent, form);
  // Stopped at step 2, which says so from the moment the message shows; no
  // total, no completion message.
  EXPECT_EQ(form->StringGrid1->RowCount(), 4);
  EXPECT_EQ(shownUnderTheBox, "stopped");
  EXPECT_EQ(form->StringGrid1->Cells(1, 1).find(" s"), 3u);
  EXPECT_EQ(form->StringGrid1->Cells(1, 2), "stopped");
  EXPECT_EQ(form->StringGrid1->Cells(0, 3), "");
  // Idle again: a new run goes through.
  EXPECT_TRUE(form->Button1->Enabled());
  EXPECT_EQ(form->Button1->Caption(), "START");
  Run(Labels("loop ", 3));
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[1].text, "終了しました");
  EXPECT_EQ(form->StringGrid1->Cells(0, 4), "total");
}

// A run that stops before its first step, after a longer one: under the error
// box the table shows the header and one blank row, nothing of the run before.
TEST_F(Form1Test, ErrorBeforeTheFirstStepShowsAnEmptyTable) {
  Run(Labels("first ", 12));
  ASSERT_EQ(form->StringGrid1->TopRow(), 5);
  QImage underTheBox;
  answerer.whileShown = [&] { underTheBox = form->StringGrid1->viewport()->grab().toImage(); };
  Run(Labels("second ", 3), 0);
  answerer.whileShown = nullptr;
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[1].text, "ファイルへのアクセスが拒否されました.");
  EXPECT_EQ(form->StringGrid1->RowCount(), 2);
  EXPECT_EQ(form->StringGrid1->TopRow(), 1);
  EXPECT_EQ(form->StringGrid1->Cells(0, 1), "");
  EXPECT_EQ(form->StringGrid1->Cells(1, 1), "");
  // Row 1 (y 19..36) carries no text; below it the grid is empty.
  ASSERT_FALSE(underTheBox.isNull());
  int dark = 0;
  for (int y = 19; y < underTheBox.height(); ++y) {
    for (int x = 0; x < underTheBox.width(); ++x) dark += qGray(underTheBox.pixel(x, y)) < 96;
  }
  EXPECT_EQ(dark, 0);
  EXPECT_TRUE(form->Button1->Enabled());
}

// Counts key presses delivered anywhere in the application.
class KeyCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++count;
    return false;
  }
};

// A close request during a run is found at the next BeginStep or EndStep
// without dispatching anything else (the key press queued before it and a
// posted event stay queued): the engine unwinds, no box shows, and the window
// closes.
TEST_F(Form1Test, CloseRequestDuringARunStopsItAndClosesTheWindow) {
  KeyCounter keys;
  QCoreApplication::instance()->installEventFilter(&keys);
  QCoreApplication::postEvent(&postBox, new QEvent(QEvent::User));
  Run(Labels("loop ", 5), -1, 2);
  QCoreApplication::instance()->removeEventFilter(&keys);
  EXPECT_EQ(keys.count, 0);
  EXPECT_EQ(postBox.received, 0);
  EXPECT_TRUE(script.unwound);
  EXPECT_EQ(script.snapshots.back().point, "BeginStep 2");  // step 2 stopped at its EndStep
  EXPECT_TRUE(answerer.seen.empty());
  EXPECT_FALSE(form->isVisible());
  QCoreApplication::processEvents();  // what stayed queued, to the closed window
}

// A close request that comes in the middle of a step is found at the
// engine's next stop point, still without dispatching anything: the step
// never ends, no box shows, and the window closes.
TEST_F(Form1Test, CloseRequestStopsTheRunAtTheNextStopPointInsideAStep) {
  KeyCounter keys;
  QCoreApplication::instance()->installEventFilter(&keys);
  QCoreApplication::postEvent(&postBox, new QEvent(QEvent::User));
  script.stopPoints = 1000;
  Run(Labels("loop ", 5), -1, 2);
  QCoreApplication::instance()->removeEventFilter(&keys);
  EXPECT_EQ(script.stopPointsPassed, 1000) << "step 1 ran whole";
  EXPECT_EQ(keys.count, 0);
  EXPECT_EQ(postBox.received, 0);
  EXPECT_TRUE(script.unwound);
  EXPECT_EQ(script.snapshots.back().point, "BeginStep 2");  // step 2 never ended
  EXPECT_TRUE(answerer.seen.empty());
  EXPECT_FALSE(form->isVisible());
  QCoreApplication::processEvents();
}

// A close request while the error box of a stopped run shows closes the
// window once the box is answered.
TEST_F(Form1Test, CloseRequestUnderTheErrorBoxClosesTheWindowAfterIt) {
  answerer.whileShown = [this] { form->close(); };
  Run(Labels("loop ", 3), 2);
  answerer.whileShown = nullptr;
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "ファイルが見つかりません.");
  EXPECT_FALSE(form->isVisible());
}

// Without a close request nothing changes: the completion box, and the window
// stays open for the next run.
TEST_F(Form1Test, RunWithoutACloseRequestLeavesTheWindowOpen) {
  Run(Labels("loop ", 3));
  EXPECT_FALSE(script.unwound);
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "終了しました");
  EXPECT_TRUE(form->isVisible());
}

void LoadX87ControlWord(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }
void LoadSseControlStatus(std::uint32_t mxcsr) { asm volatile("ldmxcsr %0" : : "m"(mxcsr)); }

// START sets the floating-point state for every run, whatever a library left
// after start-up: here 53-bit x87 precision and SSE rounding toward zero.
TEST_F(Form1Test, StartSetsTheFloatingPointStateTheEngineRunsWith) {
  const std::uint16_t x87 = platform::X87ControlWord();
  const std::uint32_t sse = platform::SseControlStatus();
  LoadX87ControlWord(0x027F);
  LoadSseControlStatus(0x7F80);
  Run(Labels("loop ", 1));
  LoadX87ControlWord(x87);
  LoadSseControlStatus(sse);
  EXPECT_EQ(script.x87Seen, platform::kX87ControlWord);
  EXPECT_EQ(script.sseSeen & ~0x3Fu, platform::kSseControlStatus);  // status flags aside
}

TEST_F(Form1Test, AboutShowsTheInformationBox) {
  form->About1->Action()->trigger();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].caption, "情報");
  EXPECT_EQ(answerer.seen[0].text, "Noxel  Ver.1.10\nabout");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Information);
}

TEST_F(Form1Test, ExitClosesTheWindow) {
  ASSERT_TRUE(form->isVisible());
  form->Exit1->Action()->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(Form1Test, AltFThenXCloses) {
  QTest::keyClick(form, Qt::Key_F, Qt::AltModifier);
  QMenu* file = form->File1->Action()->menu();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([file] { return file->isVisible(); }, 2000));
  QTest::keyClick(file, Qt::Key_X);
  EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 2000));
}

}  // namespace

// Runs in the window check their digits as --choice does: the real check
// against the shipped digest, made from the file the digits were written to
// before it replaces the earlier one, with a stand-in engine that writes
// Noxel's choice-0 file from MPFR's pi, changed or cut as each case asks.
namespace {

constexpr const char* kEarlier = "3.14 of an earlier run";

struct Written {
  const char* name;
  int changeDecimal;  // 0: none
  int cutTo;          // bytes kept, 0: all
};
Written gWritten{};
std::string gInPlaceAtTheCheck;  // noxel.dat as the check saw it

// Where the platform queues a close request for the window (as Alt+F4 does)
// in the stand-in engine's run: never, while the digit file is written
// (after the last step's end, the last stop point), or right after it went
// in place.
enum class CloseAt { kNever, kWhileWriting, kInPlace };
CloseAt gCloseAt = CloseAt::kNever;
TForm1* gClosing = nullptr;

void QueueCloseRequest(CloseAt at) {
  if (gCloseAt != at) return;
  using Queue = QWindowSystemInterface;
  Queue::handleCloseEvent<Queue::AsynchronousDelivery>(gClosing->windowHandle());
}

void DigitFileEngine(run::RunProgress& progress) {
  const run::Instant runStart = progress.StartRun();
  progress.SelectorIndex();
  {
    const platform::RunLock directoryLock("noxel.dat");
    const run::Instant step = progress.BeginStep("arctan(1/18)");
    std::string text = testing_support::PiText(10'024);
    if (gWritten.changeDecimal > 0) {
      char& digit = text[static_cast<std::size_t>(gWritten.changeDecimal) + 1];
      digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    }
    if (gWritten.cutTo > 0) text.resize(static_cast<std::size_t>(gWritten.cutTo));
    platform::TextFile file;
    file.Assign("noxel.dat");
    file.Rewrite();
    file.Write(text);
    progress.EndStep(step);
    QueueCloseRequest(CloseAt::kWhileWriting);
    run::PutDigitsInPlace(progress, file);
    QueueCloseRequest(CloseAt::kInPlace);
  }
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

// True when a run could take the folder now.
bool FolderFree(const char* digitFile) {
  try {
    const platform::RunLock lock(digitFile);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class VerifiedRunTest : public testing_support::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    hadData_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(std::filesystem::current_path().string() + "/data"));
    window::FormProfile profile = TestProfile();
    profile.run = &DigitFileEngine;
    profile.check = [](platform::TextFile& digits, int choice) {
      // The first check's view; the second one sees the digits in place.
      if (gInPlaceAtTheCheck.empty()) gInPlaceAtTheCheck = testing_support::ReadText("noxel.dat");
      return apps::CheckWindowDigits(apps::NoxelProgram(), digits, choice);
    };
    profile.record = [](const window::FinishedRun& run, window::DigitCheck check) {
      apps::RecordWindowRun(apps::NoxelProgram(), "9.9.9", run, check);
    };
    platform::Application->CreateForm(form, profile);
    form->Show();
  }
  void TearDown() override {
    platform::Application->FreeForm(form);
    if (hadData_) {
      qputenv("XDG_DATA_HOME", previousData_);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
    InTempDir::TearDown();
  }

  TForm1* form = nullptr;
  DialogAnswerer answerer;
  bool hadData_ = false;
  QByteArray previousData_;
};

// The check decides between the completion message and the warning; digits
// that cannot be read back are an error, and the earlier file stays.  The
// folder is free again while the box shows.
TEST_F(VerifiedRunTest, DigitFileDecidesBetweenCompletionWarningAndError) {
  struct Case {
    Written written;
    const char* text;  // of the one box shown
    QMessageBox::Icon icon;
    const char* outcome;  // in the results file; null: not recorded
  } cases[] = {
      {{"correct", 0, 0}, "終了しました", QMessageBox::NoIcon, "passed"},
      {{"one wrong decimal", 5'000, 0}, "円周率と一致しない桁があります。\n計算機がエラーを起こしました。",
       QMessageBox::Warning, "differ"},
      {{"last decimal wrong", 10'024, 0}, "円周率と一致しない桁があります。\n計算機がエラーを起こしました。",
       QMessageBox::Warning, "differ"},
      {{"file cut short", 0, 12}, "noxel.dat: 12 bytes instead of 10026.", QMessageBox::Critical, nullptr},
  };
  const std::string results = "data/noxel/results.jsonl";
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.name);
    std::ofstream("noxel.dat", std::ios::binary) << kEarlier;
    gWritten = c.written;
    gInPlaceAtTheCheck.clear();
    bool freeUnderTheBox = false;
    answerer.whileShown = [&] { freeUnderTheBox = FolderFree("noxel.dat"); };
    answerer.seen.clear();
    form->Button1->click();
    answerer.whileShown = nullptr;
    EXPECT_EQ(gInPlaceAtTheCheck, kEarlier) << "checked after it was in place";
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, c.text);
    EXPECT_EQ(answerer.seen[0].icon, c.icon);
    EXPECT_EQ(answerer.seen[0].caption, "window_test");
    EXPECT_TRUE(freeUnderTheBox) << "the folder's lock held under the box";
    EXPECT_TRUE(form->Button1->Enabled());
    EXPECT_EQ(form->Button1->Caption(), "START");
    if (c.outcome == nullptr) {
      EXPECT_EQ(testing_support::ReadText("noxel.dat"), kEarlier);
      EXPECT_EQ(form->StringGrid1->Cells(0, 2), "");
    } else if (c.written.changeDecimal > 0) {
      // Wrong digits go beside the earlier file, never over it.
      EXPECT_EQ(testing_support::ReadText("noxel.dat"), kEarlier);
      EXPECT_EQ(testing_support::MatchingPrefix(testing_support::ReadText("noxel.dat.wrong")),
                c.written.changeDecimal + 1);
      EXPECT_EQ(form->StringGrid1->Cells(0, 2), "total");
    } else {
      EXPECT_EQ(testing_support::MatchingPrefix(testing_support::ReadText("noxel.dat")), 10'026);
      EXPECT_EQ(form->StringGrid1->Cells(0, 2), "total");
    }

    // A line in the results file for each run that finished, saying what
    // the check found.
    const std::string text = testing_support::ReadText(results);
    const QList<QByteArray> all = QByteArray::fromStdString(text).trimmed().split('\n');
    if (c.outcome != nullptr) ++lines;
    ASSERT_EQ(text.empty() ? 0 : all.size(), lines);
    if (c.outcome == nullptr) continue;
    const QJsonObject record = QJsonDocument::fromJson(all.back()).object();
    EXPECT_EQ(record["source"].toString(), "window");
    EXPECT_EQ(record["program"].toString(), "Noxel");
    EXPECT_EQ(record["version"].toString(), "9.9.9");
    EXPECT_EQ(record["choice"].toInt(), 0);
    EXPECT_EQ(record["verification"].toObject()["outcome"].toString(), c.outcome);
    EXPECT_EQ(record["steps"].toArray().size(), 1);
    EXPECT_EQ(record["steps"].toArray()[0].toObject()["label"].toString(), "arctan(1/18)");
  }
}

// A close request that comes while the digit file is written, after the
// last stop point, stops the run before the file goes in place: the earlier
// file stays, no box shows, and the window closes.  One that comes once the
// file is in place closes the window when the run is complete and recorded,
// without the box.  Never is it lost under the completion box.
TEST_F(VerifiedRunTest, CloseRequestWhileTheDigitFileIsWrittenIsNeverLost) {
  struct Case {
    const char* name;
    CloseAt at;
    bool replaced;  // noxel.dat holds the new digits
    int recorded;   // lines in the results file
    bool closed;
    std::size_t boxes;
  } cases[] = {
      {"no close request", CloseAt::kNever, true, 1, false, 1},
      {"while the digits are written", CloseAt::kWhileWriting, false, 0, true, 0},
      {"once they are in place", CloseAt::kInPlace, true, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("noxel.dat", std::ios::binary) << kEarlier;
    std::filesystem::remove("data/noxel/results.jsonl");
    gWritten = {"correct", 0, 0};
    gInPlaceAtTheCheck.clear();
    gCloseAt = c.at;
    gClosing = form;
    form->Show();
    answerer.seen.clear();
    form->Button1->click();
    gCloseAt = CloseAt::kNever;
    EXPECT_EQ(answerer.seen.size(), c.boxes);
    EXPECT_EQ(!form->isVisible(), c.closed);
    EXPECT_TRUE(form->Button1->Enabled());
    EXPECT_EQ(form->Button1->Caption(), "START");
    if (c.replaced) {
      EXPECT_EQ(testing_support::MatchingPrefix(testing_support::ReadText("noxel.dat")), 10'026);
    } else {
      EXPECT_EQ(testing_support::ReadText("noxel.dat"), kEarlier);
    }
    EXPECT_FALSE(std::filesystem::exists("noxel.dat.wrong"));
    const std::string text = testing_support::ReadText("data/noxel/results.jsonl");
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), c.recorded);
    EXPECT_TRUE(FolderFree("noxel.dat"));
    QCoreApplication::processEvents();  // what stayed queued, to the closed window
  }
}

// Each program's own profile: its engine's run at choice 0 is checked and
// recorded, and the window shows the completion message as before, with the
// folder already given back.
TEST_F(VerifiedRunTest, EachProgramsRunIsCheckedAndRecorded) {
  struct Case {
    const window::FormProfile& profile;
    const char* program;
    const char* digitFile;
  } cases[] = {{noxel::Profile(), "Noxel", "noxel.dat"}, {noxel2m::Profile(), "Noxel-2M", "Noxel.dat"}};
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TForm1* real = nullptr;
    platform::Application->CreateForm(real, c.profile);
    real->Show();
    answerer.seen.clear();
    bool freeUnderTheBox = false;
    answerer.whileShown = [&] { freeUnderTheBox = FolderFree(c.digitFile); };
    real->Button1->click();
    answerer.whileShown = nullptr;
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "終了しました");
    // A command-line run in the folder need not wait for OK.
    EXPECT_TRUE(freeUnderTheBox) << "the folder's lock held under the completion box";
    EXPECT_GT(testing_support::MatchingPrefix(testing_support::ReadText(c.digitFile)), 10'000);
    const QList<QByteArray> all =
        QByteArray::fromStdString(testing_support::ReadText("data/noxel/results.jsonl")).trimmed().split('\n');
    ASSERT_EQ(all.size(), ++lines);
    const QJsonObject record = QJsonDocument::fromJson(all.back()).object();
    EXPECT_EQ(record["program"].toString(), c.program);
    EXPECT_TRUE(record["verification"].toObject()["passed"].toBool());
    EXPECT_GE(record["steps"].toArray().size(), 6);
    platform::Application->FreeForm(real);
  }
}

}  // namespace
