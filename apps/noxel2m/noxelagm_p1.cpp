#include "apps/noxel2m/noxelagm_p1.h"

#include <QtGlobal>

#include "agm/driver.h"
#include "apps/programs.h"
#include "apps/results.h"
#include "apps/window_program.h"
#include "platform/version_note.h"
#include "window/stability_window.h"

PLATFORM_PACKAGE_NOTE("{\"type\":\"cmake\",\"name\":\"Noxel-2M\",\"version\":\"" NOXEL_VERSION "\"}");

namespace noxel2m {

const window::FormProfile& Profile() {
  static const window::FormProfile kProfile{
      "Noxel-2M",
      {QT_TRANSLATE_NOOP("FormProfile", "１３万桁"), QT_TRANSLATE_NOOP("FormProfile", "２６万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "５２万桁"), QT_TRANSLATE_NOOP("FormProfile", "１０４万桁"),
       QT_TRANSLATE_NOOP("FormProfile", "２０９万桁")},
      QT_TRANSLATE_NOOP("FormProfile",
                        "Noxel-2M  Ver.1.10\n\n"
                        "円周率を Gauss-Legendre 法 (FFT 乗算) で計算し、\n"
                        "Noxel.dat に書き出します。"),
      &agm::Button1Click,
      // The digits checked as --choice checks them, and the run recorded.
      [](platform::TextFile& digits, int choice) { return apps::CheckWindowDigits(apps::Noxel2mProgram(), digits, choice); },
      [](const window::FinishedRun& run, window::DigitCheck check) {
        apps::RecordWindowRun(apps::Noxel2mProgram(), NOXEL_VERSION, run, check);
      },
      // ツール > 安定性テスト: the test's workers are this program.
      [](window::TForm1& form) {
        window::OpenStabilityWindow(
            form, apps::StabilityWindowSetup(apps::Noxel2mProgram(), NOXEL_VERSION, Profile().entries));
      },
  };
  return kProfile;
}

}  // namespace noxel2m
