// Noxel-2M: pi by the Gauss-Legendre iteration, one window.
#include "apps/noxel2m/noxelagm_p1.h"
#include "platform/application.h"

int main(int argc, char* argv[]) {
  platform::TApplication application(argc, argv);
  application.Initialize(NOXEL_VERSION);
  application.CreateForm(window::Form1, noxel2m::Profile());
  return application.Run();
}
