#include "run/progress.h"

#include <cmath>

#include "platform/files.h"
#include "platform/run_files.h"

namespace run {

namespace {
RunProgress* RunUnderWay = nullptr;
}

CurrentRun::CurrentRun(RunProgress& progress) : previous_(RunUnderWay) { RunUnderWay = &progress; }

CurrentRun::~CurrentRun() { RunUnderWay = previous_; }

void StopPoint() {
  if (RunUnderWay != nullptr) RunUnderWay->StopIfRequested();
}

void PutDigitsInPlace(RunProgress& progress, platform::TextFile& digits) {
  if (progress.CheckDigits(digits) == DigitsFound::kWrong) {
    const platform::InterruptsHeld held;
    digits.SetAside();
    platform::MarkResultWritten();
    return;
  }
  const platform::InterruptsHeld held;  // the earlier file is never aside when one comes
  try {
    digits.PutInPlace();
    if (progress.CheckDigitsInPlace(digits) == DigitsFound::kWrong) {
      digits.SetAside();
    } else {
      digits.Close();
    }
  } catch (...) {
    digits.Discard();  // the earlier file back, before the signals come through
    throw;
  }
  platform::MarkResultWritten();
}

std::int32_t ElapsedTenths(Instant start, Instant now) {
  double tenths = (now - start) * 24 * 3600 * 10;
  // nearbyint rounds in the current mode: to nearest, halves to even.
  return static_cast<std::int32_t>(std::nearbyint(tenths));
}

std::int32_t ElapsedTenths(Instant start) { return ElapsedTenths(start, platform::Now()); }

std::string FormatTenths(std::int32_t t) {
  if (t < 0) t = 0;
  return std::to_string(t / 10) + "." + std::to_string(t % 10) + " s";
}

}  // namespace run
