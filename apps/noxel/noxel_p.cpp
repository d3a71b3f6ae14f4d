#include "apps/noxel/noxel_p.h"

#include <QtGlobal>

#include "apps/programs.h"
#include "apps/results.h"
#include "apps/window_program.h"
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
      // The digits checked as --choice checks them, and the run recorded.
      [](platform::TextFile& digits, int choice) { return apps::CheckWindowDigits(apps::NoxelProgram(), digits, choice); },
      [](const window::FinishedRun& run, window::DigitCheck check) {
        apps::RecordWindowRun(apps::NoxelProgram(), NOXEL_VERSION, run, check);
      },
      // ツール > 安定性テスト: the test's workers are this program.
      [](window::TForm1& form) {
        window::OpenStabilityWindow(
            form, apps::StabilityWindowSetup(apps::NoxelProgram(), NOXEL_VERSION, Profile().entries));
      },
  };
  return kProfile;
}

}  // namespace noxel
