// Metrics as a test reads them: the samples of an exposition text by name
// and labels, and a stability test's metrics with every kind of value.
// Needs the stability library (target stability_fixtures).
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "stability/metrics.h"

namespace testing_support {

// Reading exposition text back: name{label="value",...} -> value, the
// labels sorted and unescaped, so that texts written in another order or
// number format compare equal.
using Samples = std::map<std::string, double>;

inline std::string Unescape(const std::string& text, std::size_t& i) {
  std::string value;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    const char next = text.at(++i);
    value += next == 'n' ? '\n' : next;
  }
  ++i;  // the closing quote
  return value;
}

inline Samples ParseSamples(const std::string& text) {
  Samples samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::size_t i = line.find_first_of("{ ");
    const std::string name = line.substr(0, i);
    std::map<std::string, std::string> labels;
    if (line[i] == '{') {
      ++i;
      while (line[i] != '}') {
        const std::size_t equals = line.find('=', i);
        const std::string label = line.substr(i, equals - i);
        i = equals + 1;
        labels[label] = Unescape(line, i);
        if (line[i] == ',') ++i;
      }
      ++i;
    }
    std::string key = name + "{";
    for (const auto& [label, value] : labels) key += label + "=" + value + ";";
    key += "}";
    samples[key] = std::stod(line.substr(i + 1));
  }
  return samples;
}

// A stability test with every kind of value.
inline stability::StabilityMetrics SampleTest() {
  stability::StabilityMetrics test;
  test.program = "Noxel";
  // A version no release has: every character the format escapes.
  test.version = "1.2.0 \"test\\build\"\nsecond line";
  stability::StabilityCpuMetrics cpu0;
  cpu0.cpu = 0;
  cpu0.loops = {12, 1, 0, 0, 0, 0};
  cpu0.medianLoopSeconds = 5.25;
  cpu0.correctedErrors = 3;
  cpu0.package = 0;
  cpu0.core = 0;
  cpu0.thread = 0;
  cpu0.retestsRun = 3;
  cpu0.retestsFailed = 1;
  stability::StabilityCpuMetrics cpu5;
  cpu5.cpu = 5;
  cpu5.loops = {0, 0, 1, 1, 2, 1};  // never a whole run: no median; its place unknown
  test.cpus = {cpu0, cpu5};
  test.verdict = run::kVerdictMachineError;
  test.machineError = test.runError = test.environmentStop = true;
  test.untestedCpus = {5};
  test.leftOutCpus = {2, 3};
  test.memoryCorrected = 2;
  test.memoryUncorrected = 1;
  test.choice = 3;
  test.mode = "cycle";
  test.minutes = 10;
  test.vendor = "AuthenticAMD";
  test.modelName = "AMD EPYC 7B13";
  test.family = 25;
  test.model = 1;
  test.stepping = 0;
  test.microcode = "0xa0011d1";
  test.interrupted = {{1765900000, "machine_stop", {{3, 1}}}, {1765800000, "program_stopped", {}}};
  test.startTime = 1765964400;
  test.endTime = 1765965000.75;
  test.heartbeatTime = 1765965000.5;
  test.exitStatus = 4;
  return test;
}

}  // namespace testing_support
