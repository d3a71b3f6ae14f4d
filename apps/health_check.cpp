/*
 * Decides the machine's health from recorded state alone, without running anything. It first looks
 * for an interrupted stability test whose machine stopped, walking the list from its end. Only
 * then does it read the newest stability test of this program from the results file. Every path
 * ends in Say, which prints one status line and returns the status as the exit code. Because the
 * interruption check comes first, an unresolved freeze is reported as unhealthy even when a later
 * test passed.
 */
#include "apps/health_check.h"

#include <QJsonObject>
#include <QString>
#include <string>

#include "apps/results.h"
#include "stability/resume.h"
#include "stability/system_roots.h"

namespace apps {

namespace {

int Say(std::FILE* out, HealthStatus status, const std::string& text) {
  // The array is indexed by the status value, so its order must match HealthStatus: 0, 1, 2.
  static const char* const kWords[] = {"healthy", "unhealthy", "unknown"};
  std::fprintf(out, "%s: %s\n", kWords[status], text.c_str());
  // If the flush fails, any verdict becomes 2, because the checking tool may never have seen the
  // line.
  return std::fflush(out) == 0 ? status : kHealthUnknown;
}

}  // namespace

int HealthCheck(const run::Program& program, std::FILE* out) {
  // A freeze or reset during a test outweighs whatever came after it.
  const stability::Interruptions interrupted =
      stability::FindInterruptedTests(program, stability::RootsFromEnvironment());
  for (auto test = interrupted.tests.rbegin(); test != interrupted.tests.rend(); ++test) {
    // Only the first stopped test met from the end is reported; the rest are not listed.
    if (test->MachineStopped()) return Say(out, kUnhealthy, test->text);
  }
  std::string error;
  const std::optional<QJsonObject> last = NewestRecord(
      ResultsPath(),
      [&](const QJsonObject& record) {
        // Run records, other programs' tests and tests without an exit status are skipped, so
        // older matching lines can win over newer unrelated ones.
        return record.value("kind").toString() == "stability" && record.value("program").toString() == program.name &&
               record.contains("exit_status");
      },
      &error);
  // The error is checked before the empty result because NewestRecord also returns nothing on a
  // read error; a missing file leaves the error empty.
  if (!error.empty()) return Say(out, kHealthUnknown, "cannot read the results file " + ResultsPath() + ": " + error);
  if (!last) return Say(out, kHealthUnknown, std::string("no stability test of ") + program.name + " recorded");
  const std::string verdict = last->value("verdict").toString().toStdString();
  const std::string when = last->value("time").toString().toStdString();
  // A missing or non-numeric exit_status reads as -1 and falls to the default branch.
  switch (last->value("exit_status").toInt(-1)) {
    case run::kExitOk: return Say(out, kHealthy, verdict + " (test of " + when + ")");
    case run::kExitDigitsDiffer: return Say(out, kUnhealthy, verdict + " (test of " + when + ")");
    default: return Say(out, kHealthUnknown, "the last test could not test: " + verdict + " (test of " + when + ")");
  }
}

}  // namespace apps
