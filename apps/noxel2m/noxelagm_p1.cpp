/*
 * Builds Noxel-2M's window profile from its program entry, version, the five selector labels and
 * the about text. It also embeds a package note with the program's name and version in the binary.
 */
#include "apps/noxel2m/noxelagm_p1.h"

#include <QtGlobal>

#include "apps/programs.h"
#include "apps/window_program.h"
#include "platform/version_note.h"

PLATFORM_PACKAGE_NOTE("{\"type\":\"cmake\",\"name\":\"Noxel-2M\",\"version\":\"" NOXEL_VERSION "\"}");

namespace noxel2m {

const window::FormProfile& Profile() {
  // Built on the first call and shared after that; its texts are marked for translation in the
  // FormProfile context.
  static const window::FormProfile kProfile = apps::MainWindowProfile(
      apps::Noxel2mProgram(), NOXEL_VERSION,
      {QT_TRANSLATE_NOOP("FormProfile", "１３万桁"), QT_TRANSLATE_NOOP("FormProfile", "２６万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "５２万桁"), QT_TRANSLATE_NOOP("FormProfile", "１０４万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "２０９万桁")},
      QT_TRANSLATE_NOOP("FormProfile",
                        "Noxel-2M  Ver.1.10\n\n"
                        "円周率を Gauss-Legendre 法 (FFT 乗算) で計算し、\n"
                        "Noxel.dat に書き出します。"));
  return kProfile;
}

}  // namespace noxel2m
