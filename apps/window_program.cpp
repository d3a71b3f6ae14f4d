/*
 * Builds what a program's window needs from its Program description: the main window's profile,
 * the stability-test window's setup, and main. The profile's callbacks capture the Program by
 * reference, so it must outlive the form that holds them. WindowProgramMain hands ProgramMain a
 * lambda that sets up the application, translation and desktop entry, creates the main form and
 * then runs the event loop.
 */
#include "apps/window_program.h"

#include <QTimer>
#include <cstdio>
#include <utility>

#include "apps/command_line.h"
#include "apps/results.h"
#include "apps/window_run.h"
#include "platform/application.h"
#include "platform/translation.h"

namespace apps {

window::FormProfile MainWindowProfile(const Program& program, const char* version, std::vector<std::string> entries,
                                      std::string aboutText) {
  // entries is copied here, not moved, because the stability-test lambda below still captures it
  // by value afterwards.
  window::FormProfile profile{program.name, entries, std::move(aboutText), program.start};
  // The digits checked as --choice checks them, and the run recorded.
  profile.check = [&program](platform::TextFile& digits, int choice) {
    return CheckWindowDigits(program, digits, choice);
  };
  profile.record = [&program, version](const window::FinishedRun& run, window::DigitCheck check) {
    RecordWindowRun(program, version, run, check);
  };
  // ツール > 安定性テスト: the test's workers are this program.
  profile.openStabilityTest = [&program, version, entries](window::TForm1& form) {
    window::OpenStabilityWindow(form, StabilityWindowSetup(program, version, entries));
  };
  return profile;
}

window::StabilitySetup StabilityWindowSetup(const Program& program, const char* version,
                                            std::vector<std::string> entries, std::string executable) {
  // The recorder ignores AppendResult's return value, so a failed append costs only its warning
  // line on stderr and never the test.
  return {&program,
          version,
          std::move(entries),
          std::move(executable),
          [](const QJsonObject& record) { AppendResult(record, stderr); },
          &MarkWorkersOfThisProcess};
}

int WindowProgramMain(int argc, char** argv, const WindowEntry& entry) {
  return ProgramMain(argc, argv, entry.program, entry.version, [&entry](int& count, char** arguments) {
    platform::TApplication application(count, arguments);
    application.Initialize(entry.version);
    platform::InstallTranslation("noxel");  // the windows in the user's language
    application.SetDesktopEntry(entry.desktopId, entry.windowClass);
    // The form must exist before the zero-delay timer is queued, since the timer's slot calls
    // through window::Form1, and the timer fires only once Run starts the event loop.
    application.CreateForm(window::Form1, entry.profile());
    // --stress-window: the test window opens once the main window shows.
    if (StressWindowRequested()) QTimer::singleShot(0, window::Form1, [] { window::Form1->StabilityTest1Click(); });
    return application.Run();
  });
}

}  // namespace apps
