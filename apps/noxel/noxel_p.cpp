/*
 * Builds Noxel's window profile from its program entry, version, the five selector labels and the
 * about text. It also embeds a package note with the program's name and version in the binary.
 */
#include "apps/noxel/noxel_p.h"

#include <QtGlobal>

#include "apps/programs.h"
#include "apps/window_program.h"
#include "platform/version_note.h"

PLATFORM_PACKAGE_NOTE("{\"type\":\"cmake\",\"name\":\"Noxel\",\"version\":\"" NOXEL_VERSION "\"}");

namespace noxel {

const window::FormProfile& Profile() {
  // Built on the first call and shared after that; its texts are marked for translation under
  // FormProfile.
  static const window::FormProfile kProfile = apps::MainWindowProfile(
      apps::NoxelProgram(), NOXEL_VERSION,
      {QT_TRANSLATE_NOOP("FormProfile", "１万桁"), QT_TRANSLATE_NOOP("FormProfile", "３万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "１０万桁"), QT_TRANSLATE_NOOP("FormProfile", "３０万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "１００万桁")},
      QT_TRANSLATE_NOOP("FormProfile",
                        "Noxel  Ver.1.10\n\n"
                        "円周率を arctan の公式 (Machin 型) で計算し、\n"
                        "noxel.dat に書き出します。"));
  return kProfile;
}

}  // namespace noxel
