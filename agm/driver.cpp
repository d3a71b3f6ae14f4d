#include "agm/driver.h"

namespace agm {

// Stand-in until the iteration lands: the framing of a run with no steps.
void Button1Click(window::RunProgress& progress) {
  window::Instant runStart = progress.StartRun();
  progress.SelectorIndex();
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

}  // namespace agm
