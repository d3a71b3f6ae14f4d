// Noxel-2M: pi by the Gauss-Legendre iteration, one window; --choice runs
// without one.
#include "apps/noxel2m/noxelagm_p1.h"
#include "apps/programs.h"
#include "apps/window_program.h"

int main(int argc, char* argv[]) {
  return apps::WindowProgramMain(
      argc, argv, {apps::Noxel2mProgram(), NOXEL_VERSION, "io.github.noxel.Noxel2M", "Noxel-2M", &noxel2m::Profile});
}
