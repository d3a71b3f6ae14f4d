// The windows in the user's language: this binary runs under several
// locales (ctest sets LANG, LC_ALL, LC_MESSAGES, LANGUAGE; NOXEL_EXPECT
// names the language the windows must then show: "en" or "ja"), installs
// the programs' translation as they do at start, and reads every text back
// from the real widgets and dialogs: menus, header, selector, the about box,
// the completion message, the warning for wrong digits, the error box's I/O
// and engine messages, the rows of a run, and the stability-test window
// (settings, cells, verdict, chart, its error box).  In English every text
// must fit its widget as the Japanese does.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/noxel/noxel_p.h"
#include "agm/engine_error.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/translation.h"
#include "stability/outcome.h"
#include "tests/platform/qt_test_support.h"
#include "window/form1.h"
#include "window/stability_texts.h"
#include "window/stability_window.h"

namespace {

using testing_support::DialogAnswerer;
using window::TForm1;

bool English() {
  const char* expect = std::getenv("NOXEL_EXPECT");
  return expect != nullptr && std::string(expect) == "en";
}

// A text as the window must show it: the first in English, else the second.
std::string Expected(const char* english, const char* japanese) { return English() ? english : japanese; }

// The stand-in engine's run: the labels Noxel's engine gives, then an I/O
// error of `gThrowCode` (or Noxel-2M's computation error `gEngineError`)
// after the first step, or the end of the run.
int gThrowCode = 0;
const char* gEngineError = nullptr;
std::string gEngineArgument;
std::vector<std::pair<std::string, std::int32_t>> gFinishedSteps;
window::DigitCheck gCheck = window::DigitCheck::kAgree;

void StandInEngine(run::RunProgress& progress) {
  const run::Instant runStart = progress.StartRun();
  progress.SelectorIndex();
  for (const char* label : {"arctan(1/18)", "進数変換 18→10", "arctan(1/239)", "進数変換 239→10"}) {
    const run::Instant stepStart = progress.BeginStep(label);
    if (gThrowCode != 0) throw platform::EInOutError(gThrowCode);
    if (gEngineError != nullptr) throw agm::EComputationError(gEngineError, gEngineArgument);
    progress.EndStep(stepStart);
  }
  platform::TextFile digits;  // the check below answers gCheck without reading it
  progress.CheckDigits(digits);
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

window::FormProfile WithStandIn(const window::FormProfile& real) {
  window::FormProfile profile = real;
  profile.run = &StandInEngine;
  profile.check = [](platform::TextFile&, int) { return gCheck; };
  profile.record = [](const window::FinishedRun& run, window::DigitCheck) { gFinishedSteps = run.steps; };
  return profile;
}

class Language : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the programs do at start (apps/*/main.cpp), once.
    static const std::string loaded = platform::InstallTranslation("noxel");
    EXPECT_EQ(loaded, English() ? ":/i18n/noxel_en.qm" : "");
  }

  TForm1* Open(const window::FormProfile& profile) {
    platform::Application->CreateForm(form, WithStandIn(profile));
    form->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    return form;
  }
  void TearDown() override {
    if (form != nullptr) platform::Application->FreeForm(form);
    gThrowCode = 0;
    gEngineError = nullptr;
    gCheck = window::DigitCheck::kAgree;
  }

  TForm1* form = nullptr;
  DialogAnswerer answerer;
};

std::string Text(const platform::TMenuItem* item) { return item->Action()->text().toStdString(); }

TEST_F(Language, MenusHeaderAndSelector) {
  struct Case {
    const window::FormProfile& profile;
    std::vector<std::string> english, japanese;
  } cases[] = {
      {noxel::Profile(),
       {"10,000", "30,000", "100,000", "300,000", "1,000,000"},
       {"１万桁", "３万桁", "１０万桁", "３０万桁", "１００万桁"}},
      {noxel2m::Profile(),
       {"130,000", "260,000", "520,000", "1,040,000", "2,090,000"},
       {"１３万桁", "２６万桁", "５２万桁", "１０４万桁", "２０９万桁"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile.caption);
    Open(c.profile);
    EXPECT_EQ(form->windowTitle().toStdString(), c.profile.caption);
    EXPECT_EQ(Text(form->File1), Expected("&File", "ファイル(&F)"));
    EXPECT_EQ(Text(form->Exit1), Expected("E&xit", "終了(&X)"));
    ASSERT_NE(form->Tools1, nullptr);
    EXPECT_EQ(Text(form->Tools1), Expected("&Tools", "ツール(&T)"));
    EXPECT_EQ(Text(form->StabilityTest1), Expected("&Stability test...", "安定性テスト(&S)..."));
    EXPECT_EQ(Text(form->Help1), Expected("&Help", "ヘルプ(&H)"));
    EXPECT_EQ(Text(form->About1), Expected("&About", "バージョン情報(&A)"));
    // The menu bar as the user sees it: File, Tools, Help.
    std::vector<std::string> bar;
    for (const QAction* action : form->menuBar()->actions()) bar.push_back(action->text().toStdString());
    const std::vector<std::string> english{"&File", "&Tools", "&Help"};
    const std::vector<std::string> japanese{"ファイル(&F)", "ツール(&T)", "ヘルプ(&H)"};
    EXPECT_EQ(bar, English() ? english : japanese);
    EXPECT_EQ(form->StringGrid1->Cells(0, 0), Expected("  Step", "  処理"));
    EXPECT_EQ(form->StringGrid1->Cells(1, 0), Expected("  Time", "  時間"));
    EXPECT_EQ(form->Button1->Caption(), "START");
    std::vector<std::string> items;
    for (int i = 0; i < form->ComboBox1->count(); ++i) items.push_back(form->ComboBox1->itemText(i).toStdString());
    EXPECT_EQ(items, English() ? c.english : c.japanese);
    EXPECT_EQ(form->ComboBox1->Text(), items.at(0));
    platform::Application->FreeForm(form);
    form = nullptr;
  }
}

TEST_F(Language, AboutBox) {
  struct Case {
    const window::FormProfile& profile;
    const char* english;
  } cases[] = {
      {noxel::Profile(),
       "Noxel  Ver.1.10\n\nComputes π with a Machin-type arctangent formula\nand writes it to noxel.dat."},
      {noxel2m::Profile(),
       "Noxel-2M  Ver.1.10\n\nComputes π by the Gauss-Legendre method (FFT products)\nand writes it to Noxel.dat."},
  };
  for (const Case& c : cases) {
    Open(c.profile);
    form->About1->Action()->trigger();
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].caption, Expected("Information", "情報"));
    EXPECT_EQ(answerer.seen[0].text, English() ? c.english : c.profile.aboutText);
    answerer.seen.clear();
    platform::Application->FreeForm(form);
    form = nullptr;
  }
}

// The rows of a run show Noxel's conversion steps in the user's language,
// while the run's record keeps the labels the engine gave (the results file
// reads the same whatever the window's language).
TEST_F(Language, RunRowsAndCompletion) {
  Open(noxel::Profile());
  form->Button1->click();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, Expected("Finished", "終了しました"));
  EXPECT_EQ(form->StringGrid1->Cells(0, 1), "arctan(1/18)");
  EXPECT_EQ(form->StringGrid1->Cells(0, 2), Expected("base 18→10", "進数変換 18→10"));
  EXPECT_EQ(form->StringGrid1->Cells(0, 4), Expected("base 239→10", "進数変換 239→10"));
  EXPECT_EQ(form->StringGrid1->Cells(0, 5), "total");
  ASSERT_EQ(gFinishedSteps.size(), 4u);
  EXPECT_EQ(gFinishedSteps[1].first, "進数変換 18→10");
  EXPECT_EQ(gFinishedSteps[3].first, "進数変換 239→10");

  gCheck = window::DigitCheck::kDiffer;
  answerer.seen.clear();
  form->Button1->click();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, Expected("Some digits differ from π.\nThe computer made an error.",
                                            "円周率と一致しない桁があります。\n計算機がエラーを起こしました。"));
}

TEST_F(Language, ErrorBoxMessages) {
  struct Case {
    int code;
    const char* english;
    const char* japanese;
  } cases[] = {
      {platform::kIoFileNotFound, "File not found.", "ファイルが見つかりません."},
      {platform::kIoInvalidName, "Invalid file name.", "不正なファイル名です."},
      {platform::kIoTooManyOpen, "Too many open files.", "オープンしたファイルが多すぎます."},
      {platform::kIoAccessDenied, "Access to the file was denied.", "ファイルへのアクセスが拒否されました."},
      {platform::kIoReadPastEnd, "Read past the end of the file.", "ファイルの末尾以降を読み込みました."},
      {platform::kIoDiskFull, "The disk is full.", "ディスクがいっぱいです."},
      {platform::kIoNotNumeric, "The input is not a number.", "入力値が数値ではありません."},
      {platform::kIoSharingViolation, "I/O error (32).", "I/O エラー (32)."},
      {1028, "I/O error (1028).", "I/O エラー (1028)."},
  };
  Open(noxel2m::Profile());
  for (const Case& c : cases) {
    gThrowCode = c.code;
    answerer.seen.clear();
    form->Button1->click();
    ASSERT_EQ(answerer.seen.size(), 1u) << c.code;
    EXPECT_EQ(answerer.seen[0].text, English() ? c.english : c.japanese);
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    // The command line's text is the run time's, in any language.
    EXPECT_EQ(platform::EInOutError(c.code).what() + std::string("."), c.japanese);
  }
}

// Every text of the window fits its widget as the designer's Japanese does:
// step labels in their 99-pixel column (2 pixels in from the cell's edge),
// the header, and each selector entry in the edit field without scrolling.
TEST_F(Language, EveryTextFitsItsWidget) {
  for (const window::FormProfile* profile : {&noxel::Profile(), &noxel2m::Profile()}) {
    Open(*profile);
    const QFontMetrics grid(form->StringGrid1->font());
    const QString time = QString::fromStdString(form->StringGrid1->Cells(1, 0));
    EXPECT_LE(grid.horizontalAdvance(time) + 2, form->Scale(128)) << time.toStdString();
    std::vector<std::string> cells = {form->StringGrid1->Cells(0, 0)};
    form->Button1->click();  // the rows of a run, shown in the user's language
    for (int row = 1; row < form->StringGrid1->RowCount(); ++row) cells.push_back(form->StringGrid1->Cells(0, row));
    for (const std::string& cell : cells) {
      EXPECT_LE(grid.horizontalAdvance(QString::fromStdString(cell)) + 2, form->Scale(99)) << cell;
    }
    QLineEdit* edit = form->ComboBox1->lineEdit();
    const int room = edit->contentsRect().width() - 2 * 2;
    const QFontMetrics entries(edit->font());
    for (int i = 0; i < form->ComboBox1->count(); ++i) {
      EXPECT_LE(entries.horizontalAdvance(form->ComboBox1->itemText(i)) + 2, room)
          << form->ComboBox1->itemText(i).toStdString() << " in " << room;
    }
    answerer.seen.clear();
    platform::Application->FreeForm(form);
    form = nullptr;
  }
}

}  // namespace

namespace {

// Noxel-2M's own errors: the error box in the user's language, the command
// line's text (what()) Japanese as before.
TEST_F(Language, EngineErrorMessages) {
  struct Case {
    const char* source;
    const char* argument;
    const char* english;
    const char* japanese;
  } cases[] = {
      {"一時ファイル %1 が壊れています", "noxel1.tmp", "The temporary file noxel1.tmp is damaged.",
       "一時ファイル noxel1.tmp が壊れています."},
      {"積の係数が範囲外です", "", "A product coefficient is out of range.", "積の係数が範囲外です."},
      {"逆数の反復が収束しません", "", "The reciprocal iteration does not converge.", "逆数の反復が収束しません."},
  };
  Open(noxel2m::Profile());
  for (const Case& c : cases) {
    gEngineError = c.source;
    gEngineArgument = c.argument;
    answerer.seen.clear();
    form->Button1->click();
    ASSERT_EQ(answerer.seen.size(), 1u) << c.source;
    EXPECT_EQ(answerer.seen[0].text, English() ? c.english : c.japanese);
    EXPECT_EQ(agm::EComputationError(c.source, c.argument).what() + std::string("."), c.japanese);
  }
}

bool HasJapanese(const QString& text) {
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    if ((u >= 0x3000 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff) || (u >= 0xff00 && u <= 0xffef)) return true;
  }
  return false;
}

QString Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items.join('|');
}

// Two CPUs as the test's controller keeps them: CPU 3 made an error in
// loop 2 and runs loop 4; CPU 4's only loop was killed from outside.
std::vector<stability::CpuStats> TwoCpus() {
  using stability::LoopOutcome;
  stability::CpuStats failing;
  failing.cpu = 3;
  failing.loops = 3;
  failing.passed = 2;
  failing.errors[static_cast<int>(LoopOutcome::kWrongDigits)] = 1;
  stability::LoopRecord wrong;
  wrong.cpu = 3;
  wrong.loop = 2;
  wrong.outcome = LoopOutcome::kWrongDigits;
  wrong.firstDifferingDecimal = 65534;
  failing.errorLoops = {wrong};
  failing.running = true;
  failing.currentLoop = 4;
  failing.lastLoopSeconds = 12.5;
  failing.lastFrequencyKHz = 3'450'000;
  failing.lastTemperatureC = 65.25;
  stability::CpuStats stopped;
  stopped.cpu = 4;
  stopped.loops = 1;
  stopped.errors[static_cast<int>(LoopOutcome::kEnvironmentStop)] = 1;
  stability::LoopRecord killed;
  killed.cpu = 4;
  killed.loop = 1;
  killed.outcome = LoopOutcome::kEnvironmentStop;
  killed.stopCause = stability::StopCause::kKilled;
  killed.signal = SIGKILL;
  stopped.stopLoops = {killed};
  stopped.busyLoops = 1;
  return {failing, stopped};
}

// The stability-test window, opened from the menu: its settings, a test's
// cells, verdict and chart (fed as its controller would, no workers run)
// and its error box.  Under English no Japanese is left; the key texts read
// as written in Japanese and the C locale.
TEST_F(Language, StabilityWindow) {
  Open(noxel::Profile());
  form->StabilityTest1->Action()->trigger();
  auto* test = form->findChild<window::StabilityWindow*>();
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(test));
  std::vector<QString> texts{test->windowTitle(), Items(test->SizeBox), Items(test->ModeBox), Items(test->LengthBox),
                             test->StartButton->text(), test->StopButton->text(), test->StatusLabel->text()};
  for (const QLabel* label : test->findChildren<QLabel*>()) texts.push_back(label->text());

  struct Key {
    QString shown;
    const char* english;
    const char* japanese;
  };
  const auto* settings = test->findChild<QFormLayout*>();
  ASSERT_NE(settings, nullptr);
  const auto* digits = qobject_cast<QLabel*>(settings->labelForField(test->SizeBox));
  ASSERT_NE(digits, nullptr);
  std::vector<Key> keys{
      {test->windowTitle(), "Stability test - Noxel", "安定性テスト - Noxel"},
      {digits->text(), "Digits", "桁数"},
      {test->SizeBox->itemText(4), "1,000,000", "１００万桁"},
      {Items(test->ModeBox), "All CPUs at once|One CPU at a time|One CPU per core, in turn",
       "すべての CPU を同時に|1 CPU ずつ順に|1 コアに 1 CPU ずつ順に"},
      {Items(test->LengthBox), "Loops per CPU|Minutes|Until stopped", "CPU ごとのループ数|分|停止するまで"},
      {test->StatusLabel->text(), "Choose the settings and press START.", "設定を選んで START を押してください。"},
  };

  // Every widget at the window's first size holds its text whole.
  EXPECT_LE(test->minimumSizeHint().width(), test->width());
  EXPECT_LE(test->minimumSizeHint().height(), test->height());
  for (const QComboBox* box : {test->SizeBox, test->ModeBox, test->LengthBox}) {
    EXPECT_GE(box->width(), box->sizeHint().width()) << Items(box).toStdString();
  }

  // A test's cells and verdict.
  const std::vector<stability::CpuStats> cpus = TwoCpus();
  test->ShowCpus(cpus, true);
  stability::StabilityVerdict verdict = stability::MakeVerdict(cpus, 0.6, true);
  verdict.stopped = true;
  test->ShowVerdict(verdict);
  ASSERT_EQ(test->CellCount(), 2);
  for (int i = 0; i < test->CellCount(); ++i) texts.push_back(test->Cell(i)->text());
  texts.push_back(test->StatusLabel->text());
  const QString cell = test->Cell(0)->text();
  const QString status = test->StatusLabel->text();
  keys.push_back({cell.section('\n', 0, 1), "CPU 3  (loop 4)\nPassed 2  Errors 1", "CPU 3  (ループ 4)\n合格 2  エラー 1"});
  keys.push_back({cell.section('\n', -1), "First error: loop 2: wrong digits (from decimal 65,534)",
                  "最初のエラー: ループ 2: 桁の誤り (65,534 桁目から)"});
  keys.push_back({test->Cell(1)->text().section('\n', -1), "Environment stop: loop 1: killed from outside (SIGKILL)",
                  "環境による停止: ループ 1: 外部から強制終了 (SIGKILL)"});
  keys.push_back({status.section('\n', 0, 0), "Stopped: Errors: CPU 3 (loop 2: wrong digits (from decimal 65,534))",
                  "停止しました: エラーあり: CPU 3 (ループ 2: 桁の誤り (65,534 桁目から))"});
  keys.push_back({status.section('\n', 2, 2), "Not tested: CPU 4 (no loop finished in 0.6 s)",
                  "未テスト: CPU 4 (0.6 秒でループが 1 つも終わらず)"});
  stability::StabilityVerdict passed;
  passed.testedCpus = 1;
  passed.loops = 1;
  keys.push_back({window::VerdictText(passed), "No errors: 1 loop on 1 CPU", "エラーなし: 1 CPU で 1 ループ"});
  passed.testedCpus = 2;
  passed.loops = 8;
  keys.push_back({window::VerdictText(passed), "No errors: 8 loops on 2 CPUs", "エラーなし: 2 CPU で 8 ループ"});

  // Compact cells: the legend and the tooltips.
  std::vector<stability::CpuStats> many(20);
  for (int i = 0; i < 20; ++i) many[static_cast<std::size_t>(i)].cpu = i;
  many[5] = cpus[0];
  many[5].cpu = 5;
  test->ShowCpus(many, true);
  ASSERT_TRUE(test->CompactCells());
  texts.push_back(test->CellLegend->text());
  for (int i = 0; i < test->CellCount(); ++i) texts.push_back(test->Cell(i)->toolTip());

  // The chart's titles and legend, with few CPUs and with many.
  for (std::size_t count : {std::size_t{2}, std::size_t{20}}) {
    std::vector<int> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(static_cast<int>(i));
    test->Chart->Clear(ids);
    for (int cpu : ids) test->Chart->AddLoop(cpu, 10, 12, cpu == 1);
    test->Chart->AddTemperature(5, 61.5);
    test->Chart->resize(560, 260);
    test->Chart->grab();
    for (const QString& text : test->Chart->Texts()) texts.push_back(text);
    const QRectF area(test->Chart->rect());
    for (const QRectF& box : test->Chart->TextBoxes()) EXPECT_TRUE(area.contains(box)) << count;
  }
  const auto drawn = [&](const char* english, const char* japanese) {
    const QString wanted = QString::fromUtf8(English() ? english : japanese);
    return std::count(test->Chart->Texts().begin(), test->Chart->Texts().end(), wanted) == 1;
  };
  EXPECT_TRUE(drawn("Loop time (s)", "ループ時間 (秒)"));
  EXPECT_TRUE(drawn("Median", "中央値"));
  EXPECT_TRUE(drawn("Temperature", "温度"));

  // A test that cannot start: the error box, captioned as the window.
  ::setenv("TMPDIR", "/nonexistent-noxel-folder", 1);
  test->StartButton->click();
  ::unsetenv("TMPDIR");
  ASSERT_EQ(answerer.seen.size(), 1u);
  keys.push_back({QString::fromStdString(answerer.seen[0].caption), "Stability test", "安定性テスト"});

  for (const Key& key : keys) EXPECT_EQ(key.shown.toStdString(), Expected(key.english, key.japanese));
  if (English()) {
    for (const QString& text : texts) EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
  }
}

}  // namespace
