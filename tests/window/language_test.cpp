// The windows in the user's language: this binary runs under several
// locales (ctest sets LANG, LC_ALL, LC_MESSAGES, LANGUAGE; NOXEL_EXPECT
// names the language the windows must then show: "en" or "ja"), installs
// the programs' translation as they do at start, and reads every text back
// from the real widgets and dialogs: menus, header, selector, the about box,
// the completion message, the warning for wrong digits, the error box's I/O
// messages and the rows of a run.  In English every text must fit its
// widget as the Japanese does.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/translation.h"
#include "tests/platform/qt_test_support.h"
#include "window/form1.h"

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
// error of `gThrowCode` after the first step, or the end of the run.
int gThrowCode = 0;
std::vector<std::pair<std::string, std::int32_t>> gFinishedSteps;
window::DigitCheck gCheck = window::DigitCheck::kAgree;

void StandInEngine(window::RunProgress& progress) {
  const window::Instant runStart = progress.StartRun();
  progress.SelectorIndex();
  for (const char* label : {"arctan(1/18)", "進数変換 18→10", "arctan(1/239)", "進数変換 239→10"}) {
    const window::Instant stepStart = progress.BeginStep(label);
    if (gThrowCode != 0) throw platform::EInOutError(gThrowCode);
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
