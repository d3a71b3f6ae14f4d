#include "window/form1.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/fpu.h"
#include "platform/translation.h"
#include "window/progress_table.h"

namespace window {

TForm1* Form1 = nullptr;

namespace {

// ---- Stored description: design pixels at 96 dpi, text height 12.
constexpr int kDesignTextHeight = 12;
constexpr const char* kFontName = "ＭＳ Ｐゴシック";
constexpr int kFontHeight = 12;  // character height in pixels
constexpr platform::Bounds kForm1Bounds{192, 107, 352, 255};  // on the screen, outer size
constexpr platform::Bounds kButton1Bounds{256, 144, 75, 25};
constexpr platform::Bounds kStringGrid1Bounds{8, 8, 233, 193};
constexpr platform::Bounds kComboBox1Bounds{256, 40, 81, 20};
constexpr int kDefaultRowHeight = 18;
constexpr int kColWidth0 = 99;
constexpr int kColWidth1 = 128;
constexpr int kGridRowCount = 2;
constexpr const char* kButton1Caption = "START";
constexpr const char* kComboBox1Text = QT_TRANSLATE_NOOP("TForm1", "桁数");
constexpr const char* kFile1Caption = QT_TRANSLATE_NOOP("TForm1", "ファイル(&F)");
constexpr const char* kExit1Caption = QT_TRANSLATE_NOOP("TForm1", "終了(&X)");
constexpr const char* kHelp1Caption = QT_TRANSLATE_NOOP("TForm1", "ヘルプ(&H)");
constexpr const char* kAbout1Caption = QT_TRANSLATE_NOOP("TForm1", "バージョン情報(&A)");
constexpr const char* kTools1Caption = QT_TRANSLATE_NOOP("TForm1", "ツール(&T)");
constexpr const char* kStabilityTest1Caption = QT_TRANSLATE_NOOP("TForm1", "安定性テスト(&S)...");

constexpr const char* kHeaderStep = QT_TRANSLATE_NOOP("TForm1", "  処理");
constexpr const char* kHeaderTime = QT_TRANSLATE_NOOP("TForm1", "  時間");

// A text of the window in the user's language; the profile's texts are
// marked in the programs' units under "FormProfile".
std::string Tr(const char* text) { return platform::Translate("TForm1", text); }
std::vector<std::string> TrProfile(std::vector<std::string> texts) {
  for (std::string& text : texts) text = platform::Translate("FormProfile", text);
  return texts;
}

}  // namespace

TForm1::TForm1(FormProfile profile) : profile_(std::move(profile)) {
  SetFont(kFontName, kFontHeight, kDesignTextHeight);
  SetBounds(kForm1Bounds);
  SetCaption(profile_.caption);

  // Components in declaration order; tab order button 0, grid 1, selector 2.
  Button1 = new platform::TButton(Client());
  Place(Button1, kButton1Bounds);
  Button1->SetCaption(kButton1Caption);

  MainMenu1 = Own(std::make_unique<platform::TMainMenu>());
  File1 = Own(std::make_unique<platform::TMenuItem>(Tr(kFile1Caption)));
  Help1 = Own(std::make_unique<platform::TMenuItem>(Tr(kHelp1Caption)));
  Exit1 = Own(std::make_unique<platform::TMenuItem>(Tr(kExit1Caption)));
  About1 = Own(std::make_unique<platform::TMenuItem>(Tr(kAbout1Caption)));
  MainMenu1->Add(File1);
  if (profile_.openStabilityTest) {
    Tools1 = Own(std::make_unique<platform::TMenuItem>(Tr(kTools1Caption)));
    StabilityTest1 = Own(std::make_unique<platform::TMenuItem>(Tr(kStabilityTest1Caption)));
    MainMenu1->Add(Tools1);
    Tools1->Add(StabilityTest1);
  }
  MainMenu1->Add(Help1);
  File1->Add(Exit1);
  Help1->Add(About1);
  SetMenu(MainMenu1);

  StringGrid1 = new platform::TStringGrid(Client());
  Place(StringGrid1, kStringGrid1Bounds);
  StringGrid1->SetColWidths({Scale(kColWidth0), Scale(kColWidth1)});
  StringGrid1->SetDefaultRowHeight(Scale(kDefaultRowHeight));
  StringGrid1->SetRowCount(kGridRowCount);

  ComboBox1 = new platform::TComboBox(Client());
  Place(ComboBox1, kComboBox1Bounds);
  ComboBox1->SetItems(TrProfile(profile_.entries));
  ComboBox1->SetText(Tr(kComboBox1Text));

  QWidget::setTabOrder(Button1, StringGrid1);
  QWidget::setTabOrder(StringGrid1, ComboBox1);
  SetActiveControl(Button1);

  table_ = std::make_unique<ProgressTable>(*this, *Button1, *StringGrid1, *ComboBox1);
  table_->SetChecks(profile_.check, profile_.record);

  // An exception that stops a run marks the step it stopped and is shown in
  // the error box; afterwards the window is idle again, so the user can
  // start another run.  A run stopped by a close request shows no box: the
  // window closes, as it does for a request that came under the error box.
  // The floating-point state is set for every run: a library loaded since
  // start-up (a platform or style plugin) may have changed it.
  Button1->OnClick = [this] {
    platform::InitializeFloatingPoint();
    try {
      Button1Click();
    } catch (const platform::EWindowClosed&) {
      table_->ReturnToIdle();
      Close();
    } catch (...) {
      table_->MarkStopped();
      platform::Application->ShowException(std::current_exception());
      const bool closing = CloseRequested();
      table_->ReturnToIdle();
      if (closing) Close();
    }
  };
  Exit1->OnClick = [this] { Exit1Click(); };
  About1->OnClick = [this] { About1Click(); };
  if (StabilityTest1 != nullptr) StabilityTest1->OnClick = [this] { StabilityTest1Click(); };

  FormCreate();
}

TForm1::~TForm1() = default;

run::RunProgress& TForm1::Progress() { return *table_; }

void TForm1::FormCreate() {
  ComboBox1->SetItemIndex(0);
  StringGrid1->SetCells(0, 0, Tr(kHeaderStep));
  StringGrid1->SetCells(1, 0, Tr(kHeaderTime));
}

void TForm1::Button1Click() { profile_.run(*table_); }

void TForm1::Exit1Click() { Close(); }

void TForm1::About1Click() { platform::ShowInformation(platform::Translate("FormProfile", profile_.aboutText)); }

void TForm1::StabilityTest1Click() {
  if (profile_.openStabilityTest) profile_.openStabilityTest(*this);
}

}  // namespace window
