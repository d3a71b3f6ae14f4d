// Noxel-2M: pi by the Gauss-Legendre iteration, one window; --choice runs
// without one.
#include <QTimer>

#include "apps/command_line.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "apps/programs.h"
#include "platform/application.h"
#include "platform/translation.h"

namespace {

int StartWindow(int& argc, char** argv) {
  platform::TApplication application(argc, argv);
  application.Initialize(NOXEL_VERSION);
  platform::InstallTranslation("noxel");  // the windows in the user's language
  application.SetDesktopEntry("io.github.noxel.Noxel2M", "Noxel-2M");
  application.CreateForm(window::Form1, noxel2m::Profile());
  // --stress-window: the test window opens once the main window shows.
  if (apps::StressWindowRequested()) QTimer::singleShot(0, window::Form1, [] { window::Form1->StabilityTest1Click(); });
  return application.Run();
}

}  // namespace

int main(int argc, char* argv[]) {
  return apps::ProgramMain(argc, argv, apps::Noxel2mProgram(), NOXEL_VERSION, &StartWindow);
}
