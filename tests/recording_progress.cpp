/*
 * Implements RunProgress by appending one entry per call to calls, and each step label also to
 * labels. Instants come from platform::Now(), the selector index is the one given to the
 * constructor, and CheckDigits always reports kUnchecked.
 */
#include "tests/recording_progress.h"

namespace testing_support {

run::Instant RecordingProgress::StartRun() {
  calls.push_back("StartRun");
  return platform::Now();
}

int RecordingProgress::SelectorIndex() {
  calls.push_back("SelectorIndex");
  return selectorIndex_;
}

run::Instant RecordingProgress::BeginStep(const std::string& label) {
  calls.push_back("BeginStep " + label);
  labels.push_back(label);
  return platform::Now();
}

void RecordingProgress::EndStep(run::Instant) { calls.push_back("EndStep"); }

void RecordingProgress::ShowTotal(run::Instant) { calls.push_back("ShowTotal"); }

void RecordingProgress::FinishRun() { calls.push_back("FinishRun"); }

run::DigitsFound RecordingProgress::CheckDigits(platform::TextFile&) {
  calls.push_back("CheckDigits");
  return run::DigitsFound::kUnchecked;
}

}  // namespace testing_support
