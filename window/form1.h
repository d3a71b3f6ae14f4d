// The main window of both programs.
//
// TForm1 is built from its stored description (form1.cpp): the window, the
// START button, the progress table and the digit-count selector under a menu
// with Exit and About.  What differs between the programs (caption, selector
// entries, about text, the START handler) comes from a FormProfile that each
// program supplies.  The one instance lives in Form1 from start-up to the end
// of the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/string_grid.h"
#include "run/progress.h"
#include "window/progress_table.h"

namespace window {

class TForm1;

struct FormProfile {
  std::string caption;               // window caption
  std::vector<std::string> entries;  // selector entries, index 0 to 4
  std::string aboutText;             // starts with the name, two blanks, "Ver.1.10"
  run::RunHandler run;               // the program's START handler
  DigitChecker check = nullptr;      // checks the digits before they replace an earlier file
  RunRecorder record = nullptr;      // records a run that reached FinishRun
  // Opens the stability-test window; with it the menu "ツール(&T)" stands
  // between File and Help.
  std::function<void(TForm1&)> openStabilityTest = nullptr;
};

class TForm1 : public platform::TForm {
 public:
  explicit TForm1(FormProfile profile);
  ~TForm1() override;

  platform::TButton* Button1;
  platform::TMainMenu* MainMenu1;
  platform::TMenuItem* File1;
  platform::TMenuItem* Help1;
  platform::TMenuItem* Exit1;
  platform::TMenuItem* About1;
  platform::TMenuItem* Tools1 = nullptr;           // with a stability test only
  platform::TMenuItem* StabilityTest1 = nullptr;
  platform::TStringGrid* StringGrid1;
  platform::TComboBox* ComboBox1;

  // One whole run of the program's computation, framed by the progress
  // table.  Called from the button's click dispatch, which sets the
  // floating-point state first, shows an escaping exception in the error box
  // and then returns the window to idle, or closes the window when a close
  // request stopped the run (platform::EWindowClosed).
  void Button1Click();
  // Closes the window, which ends the program.
  void Exit1Click();
  // The about box: information kind, the program's about text.
  void About1Click();
  // Opens the stability-test window (the profile's).
  void StabilityTest1Click();
  // Selects entry 0 (replacing the stored "桁数") and writes the header.
  void FormCreate();

  // The progress table the START handler reports to.
  run::RunProgress& Progress();

 private:
  FormProfile profile_;
  std::unique_ptr<ProgressTable> table_;
};

extern TForm1* Form1;

}  // namespace window
