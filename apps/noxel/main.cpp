// Noxel: pi by the arctangent series, one window; --choice runs without one.
#include <QTimer>

#include "apps/command_line.h"
#include "apps/noxel/noxel_p.h"
#include "apps/programs.h"
#include "platform/application.h"
#include "platform/translation.h"

namespace {

int StartWindow(int& argc, char** argv) {
  platform::TApplication application(argc, argv);
  application.Initialize(NOXEL_VERSION);
  platform::InstallTranslation("noxel");  // the windows in the user's language
  application.SetDesktopEntry("io.github.noxel.Noxel", "Noxel");
  application.CreateForm(window::Form1, noxel::Profile());
  // --stress-window: the test window opens once the main window shows.
  if (apps::StressWindowRequested()) QTimer::singleShot(0, window::Form1, [] { window::Form1->StabilityTest1Click(); });
  return application.Run();
}

}  // namespace

int main(int argc, char* argv[]) {
  return apps::ProgramMain(argc, argv, apps::NoxelProgram(), NOXEL_VERSION, &StartWindow);
}
