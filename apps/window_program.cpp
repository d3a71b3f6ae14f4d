#include "apps/window_program.h"

#include <cstdio>
#include <utility>

#include "apps/results.h"

namespace apps {

window::StabilitySetup StabilityWindowSetup(const Program& program, const char* version,
                                            std::vector<std::string> entries, std::string executable) {
  return {&program,
          version,
          std::move(entries),
          std::move(executable),
          [](const QJsonObject& record) { AppendResult(record, stderr); },
          &MarkWorkersOfThisProcess};
}

}  // namespace apps
