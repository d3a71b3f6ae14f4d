// Noxel: pi by the arctangent series, one window.
#include "apps/noxel/noxel_p.h"
#include "platform/application.h"

int main(int argc, char* argv[]) {
  platform::TApplication application(argc, argv);
  application.Initialize(NOXEL_VERSION);
  application.CreateForm(window::Form1, noxel::Profile());
  return application.Run();
}
