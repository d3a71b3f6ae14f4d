#include "apps/noxel/noxel_p.h"

#include <QtGlobal>

#include "apps/programs.h"
#include "apps/results.h"
#include "arctan/combine.h"
#include "platform/version_note.h"
#include "window/stability_window.h"

PLATFORM_PACKAGE_NOTE("{\"type\":\"cmake\",\"name\":\"Noxel\",\"version\":\"" NOXEL_VERSION "\"}");

namespace noxel {

const window::FormProfile& Profile() {
  static const window::FormProfile kProfile{
      "Noxel",
      {QT_TRANSLATE_NOOP("FormProfile", "１万桁"), QT_TRANSLATE_NOOP("FormProfile", "３万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "１０万桁"), QT_TRANSLATE_NOOP("FormProfile", "３０万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "１００万桁")},
      QT_TRANSLATE_NOOP("FormProfile",
                        "Noxel  Ver.1.10\n\n"
                        "円周率を arctan の公式 (Machin 型) で計算し、\n"
                        "noxel.dat に書き出します。"),
      &arctan::Button1Click,
      // The digit file checked as --choice checks it, and the run recorded.
      [](const window::FinishedRun& run) { return apps::CheckWindowRun(apps::NoxelProgram(), NOXEL_VERSION, run); },
      // ツール > 安定性テスト: the test's workers are this program.
      [](window::TForm1& form) {
        window::OpenStabilityWindow(form, {&apps::NoxelProgram(), NOXEL_VERSION, Profile().entries, {}});
      },
  };
  return kProfile;
}

}  // namespace noxel
