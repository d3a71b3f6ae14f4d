// Noxel: pi by the arctangent series, one window; --choice runs without one.
#include "apps/noxel/noxel_p.h"
#include "apps/programs.h"
#include "apps/window_program.h"

int main(int argc, char* argv[]) {
  return apps::WindowProgramMain(argc, argv,
                                 {apps::NoxelProgram(), NOXEL_VERSION, "io.github.noxel.Noxel", "Noxel", &noxel::Profile});
}
