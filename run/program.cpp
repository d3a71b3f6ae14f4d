/*
 * Builds the command line for one stability-test worker: a whole headless run at one choice with a
 * JSON report.
 */
#include "run/program.h"

namespace run {

std::vector<std::string> WorkerArguments(const std::string& argv0, int choice, long long faultDecimal) {
  std::vector<std::string> args{argv0, "--choice", std::to_string(choice), "--json"};
  // The fault option is added only for a positive decimal, so zero or a negative value gives a run
  // with no injected fault.
  if (faultDecimal > 0) {
    args.push_back("--fault-decimal");
    args.push_back(std::to_string(faultDecimal));
  }
  return args;
}

}  // namespace run
