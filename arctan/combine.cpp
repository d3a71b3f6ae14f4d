#include "arctan/combine.h"

namespace arctan {

// Stand-in until the series lands: the framing of a run with no steps.
void Button1Click(window::RunProgress& progress) {
  window::Instant runStart = progress.StartRun();
  progress.SelectorIndex();
  progress.ShowTotal(runStart);
  progress.FinishRun();
}

}  // namespace arctan
