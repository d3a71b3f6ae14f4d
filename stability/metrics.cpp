/*
 * Turns a stability test into metric families for the --metrics text in two steps.
 * StabilityMetricsOf copies what is needed out of a StabilityTest into the plain StabilityMetrics
 * struct. InterruptedMetrics builds the list of tests that did not end, which StabilityMetricsOf
 * leaves unset. FormatStabilityMetrics then reads only that struct and renders it through
 * platform::Exposition. Every sample carries a program label, and per-CPU samples add a cpu label.
 */
#include "stability/metrics.h"

#include <utility>

#include "platform/clock.h"
#include "stability/controller.h"
#include "stability/report_json.h"
#include "stability/resume.h"
#include "stability/topology.h"

namespace stability {

using platform::MetricFamily;
using platform::MetricType;
using run::BuildInfo;
using run::Gauge;
using run::kVerdictHelp;

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Families are gauges unless told otherwise and start without samples.
MetricFamily Family(std::string name, std::string help, MetricType type = MetricType::kGauge) {
  return {std::move(name), std::move(help), type, {}};
}

// Settings labels use the same number formatting as metric values.
std::string Number(double value) { return platform::FormatMetricValue(value); }

// -1 (unknown) as an empty label value.
std::string Known(int value) { return value < 0 ? std::string() : std::to_string(value); }

}  // namespace

// Families come out in a fixed order: build info first, then the per-CPU families, verdict,
// problems and the remaining gauges, with the interrupted tests last. Some families are dropped
// when empty; the gauges are always present.
std::string FormatStabilityMetrics(const StabilityMetrics& test) {
  const Labels program{{"program", test.program}};
  // Labels for one CPU, program first.
  const auto cpuLabels = [&](int cpu) { return Labels{{"program", test.program}, {"cpu", std::to_string(cpu)}}; };
  MetricFamily loops = Family("noxel_stability_loops_total",
                              "Loops of the stability test per CPU, by outcome (wrong_digits, crash and hang are "
                              "machine errors).",
                              MetricType::kCounter);
  MetricFamily median =
      Family("noxel_stability_loop_median_seconds", "Median wall time of a CPU's whole loops in the stability test.");
  MetricFamily corrected = Family("noxel_stability_corrected_errors_total",
                                  "Corrected hardware errors the kernel counted during the stability test (where "
                                  "counted).",
                                  MetricType::kCounter);
  MetricFamily retests = Family("noxel_stability_retests_total",
                                "Retests of a CPU after its first machine error (--retest), passed and failed: all "
                                "failed is a persistent fault, some an intermittent one.",
                                MetricType::kCounter);
  MetricFamily places = Family("noxel_stability_cpu_info",
                               "Where each tested CPU sits (package, core, thread; empty when unknown); the value is "
                               "always 1.");
  for (const StabilityCpuMetrics& cpu : test.cpus) {
    // One sample per outcome, zeros included, so every outcome series exists for each CPU from the
    // start.
    for (int outcome = 0; outcome < kLoopOutcomeCount; ++outcome) {
      Labels labels = cpuLabels(cpu.cpu);
      labels.emplace_back("outcome", OutcomeKey(static_cast<LoopOutcome>(outcome)));
      loops.samples.push_back({labels, static_cast<double>(cpu.loops[static_cast<std::size_t>(outcome)])});
    }
    // A median of -1 means no whole loop yet, and the CPU gets no median sample.
    if (cpu.medianLoopSeconds >= 0) median.samples.push_back({cpuLabels(cpu.cpu), cpu.medianLoopSeconds});
    // A negative count means the errors were not counted, which differs from 0.
    if (cpu.correctedErrors >= 0) {
      corrected.samples.push_back({cpuLabels(cpu.cpu), static_cast<double>(cpu.correctedErrors)});
    }
    // Retests appear only once any ran; passed is run minus failed, e.g. 3 run and 1 failed gives
    // passed 2 and failed 1.
    if (cpu.retestsRun > 0) {
      for (const auto& [outcome, count] :
           {std::pair{"passed", cpu.retestsRun - cpu.retestsFailed}, std::pair{"failed", cpu.retestsFailed}}) {
        Labels labels = cpuLabels(cpu.cpu);
        labels.emplace_back("outcome", outcome);
        retests.samples.push_back({labels, static_cast<double>(count)});
      }
    }
    Labels place = cpuLabels(cpu.cpu);
    // Unknown package, core or thread (-1) become empty label values.
    place.insert(place.end(), {{"package", Known(cpu.package)}, {"core", Known(cpu.core)}, {"thread", Known(cpu.thread)}});
    places.samples.push_back({place, 1});
  }
  MetricFamily memory = Family("noxel_stability_memory_errors_total",
                               "Memory errors the EDAC drivers counted during the stability test, machine-wide, by "
                               "kind (corrected, uncorrected).",
                               MetricType::kCounter);
  // Both kinds are always sampled, zero included, so this family is never dropped.
  for (const auto& [kind, count] : {std::pair{"corrected", test.memoryCorrected}, std::pair{"uncorrected", test.memoryUncorrected}}) {
    memory.samples.push_back({{{"program", test.program}, {"kind", kind}}, static_cast<double>(count)});
  }
  MetricFamily problems = Family("noxel_stability_problem",
                                 "1 for each part of a non-zero verdict: machine_error, run_error, environment_stop, "
                                 "cpus_not_tested, could_not_run, interrupted_test (an earlier test that did not end, "
                                 "until resumed or discarded); else 0.");
  // untestedCpus is filled only once the test has ended, so cpus_not_tested stays 0 while the test
  // runs.
  const std::pair<const char*, bool> parts[] = {
      {"machine_error", test.machineError},
      {"run_error", test.runError},
      {"environment_stop", test.environmentStop},
      {"cpus_not_tested", !test.untestedCpus.empty()},
      {"could_not_run", test.couldNotRun},
      {"interrupted_test", !test.interrupted.empty()},
  };
  // Each problem is always sampled, with value 1 or 0.
  for (const auto& [name, set] : parts) {
    problems.samples.push_back({{{"program", test.program}, {"problem", name}}, set ? 1.0 : 0.0});
  }
  MetricFamily leftOut = Family("noxel_stability_left_out_cpu_info",
                                "An online CPU the test could not use (an affinity mask or cpuset left it out): not "
                                "tested; the value is always 1.");
  for (int cpu : test.leftOutCpus) leftOut.samples.push_back({cpuLabels(cpu), 1});
  MetricFamily interrupted = Family("noxel_stability_interrupted_start_timestamp_seconds",
                                    "When a test that did not end started, Unix time, by how it ended (machine_stop, "
                                    "program_stopped, unknown) and the CPU and core whose loop was running; present "
                                    "until it is resumed (--resume) or discarded (--discard).");
  // An interrupted test with no running loop gets one sample with empty cpu and core; otherwise
  // there is one sample per running CPU, all with the same start time.
  for (const InterruptedTestMetrics& test0 : test.interrupted) {
    if (test0.cpus.empty()) {
      interrupted.samples.push_back({{{"program", test.program}, {"ended_by", test0.endedBy}, {"cpu", ""}, {"core", ""}},
                                     test0.startTime});
    }
    for (const auto& [cpu, core] : test0.cpus) {
      interrupted.samples.push_back({{{"program", test.program},
                                      {"ended_by", test0.endedBy},
                                      {"cpu", std::to_string(cpu)},
                                      {"core", Known(core)}},
                                     test0.startTime});
    }
  }

  // A family without samples is left out: nothing to serve yet.
  std::vector<MetricFamily> families{BuildInfo("stability", test.program, test.version)};
  // Only these six families are dropped when empty; moving from them leaves the locals unused from
  // here on.
  for (MetricFamily* family : {&loops, &median, &corrected, &retests, &places, &memory}) {
    if (!family->samples.empty()) families.push_back(std::move(*family));
  }
  families.push_back(Gauge("noxel_stability_verdict",
                           std::string("Verdict of the stability test (so far, while it runs): ") + kVerdictHelp,
                           program, test.verdict));
  families.push_back(std::move(problems));
  families.push_back(Gauge("noxel_stability_left_out_cpus", "Online CPUs the test could not use: not tested.",
                           program, static_cast<double>(test.leftOutCpus.size())));
  if (!leftOut.samples.empty()) families.push_back(std::move(leftOut));
  families.push_back(Gauge("noxel_stability_running", "1 while the stability test runs, 0 once it has ended.",
                           program, test.running ? 1 : 0));
  families.push_back(Gauge("noxel_stability_heartbeat_timestamp_seconds",
                           "When the test last wrote this file, Unix time: at least every 10 s while it runs.", program,
                           test.heartbeatTime));
  families.push_back(Gauge("noxel_stability_start_timestamp_seconds", "When the stability test started, Unix time.",
                           program, test.startTime));
  // The end time and exit status appear only after the test ended; a negative exit status is left
  // out.
  if (!test.running) {
    families.push_back(Gauge("noxel_stability_end_timestamp_seconds", "When the stability test ended, Unix time.",
                             program, test.endTime));
    if (test.exitStatus >= 0) {
      families.push_back(Gauge("noxel_stability_exit_status",
                               "The stability test's exit status: 0 no error, 2 a bad setting, 3 could not test "
                               "(run error, environment stop, CPU not tested, interrupted test found), 4 a machine "
                               "error.",
                               program, test.exitStatus));
    }
  }
  // Minutes goes through Number so that a fractional value keeps its fraction in the label.
  families.push_back(Gauge("noxel_stability_settings_info",
                           "The test's settings: choice, cpus (all, cycle, cores, list), minutes and loops per CPU "
                           "(0: no limit); the value is always 1.",
                           {{"program", test.program},
                            {"choice", std::to_string(test.choice)},
                            {"cpus", test.mode},
                            {"minutes", Number(test.minutes)},
                            {"loops", std::to_string(test.loopsPerCpu)}},
                           1));
  families.push_back(Gauge("noxel_stability_processor_info",
                           "The processor as cpuinfo tells it (empty where unknown); the value is always 1.",
                           {{"program", test.program},
                            {"vendor", test.vendor},
                            {"model_name", test.modelName},
                            {"family", Known(test.family)},
                            {"model", Known(test.model)},
                            {"stepping", Known(test.stepping)},
                            {"microcode", test.microcode}},
                           1));
  // Interrupted tests come last and only when any were found.
  if (!interrupted.samples.empty()) families.push_back(std::move(interrupted));
  return platform::Exposition(families);
}

// Takes a snapshot of the test at this moment; the interrupted list is left empty for the caller
// to fill.
StabilityMetrics StabilityMetricsOf(const StabilityTest& test, const char* version) {
  StabilityMetrics metrics;
  metrics.program = test.ProgramName();
  metrics.version = version;
  for (const CpuStats& stats : test.Cpus()) {
    StabilityCpuMetrics cpu;
    cpu.cpu = stats.cpu;
    // Passed comes from stats.passed and every other outcome from errors[kind].
    cpu.loops[static_cast<int>(LoopOutcome::kPassed)] = stats.passed;
    for (int kind = 0; kind < kLoopOutcomeCount; ++kind) {
      if (kind != static_cast<int>(LoopOutcome::kPassed)) cpu.loops[static_cast<std::size_t>(kind)] = stats.errors[kind];
    }
    // -1 when no loop time was recorded, which the formatter reads as no sample.
    cpu.medianLoopSeconds = stats.loopSeconds.Empty() ? -1 : stats.MedianSeconds();
    cpu.correctedErrors = stats.correctedErrors;
    cpu.retestsRun = stats.retestsRun;
    cpu.retestsFailed = stats.retestsFailed;
    // A CPU missing from the topology keeps the StabilityCpuMetrics defaults for package, core and
    // thread.
    if (const CpuPlace* place = test.CpuTopology().Find(stats.cpu)) {
      cpu.package = place->package;
      cpu.core = place->core;
      cpu.thread = place->thread;
    }
    metrics.cpus.push_back(cpu);
  }
  const StabilityVerdict verdict = test.Verdict();
  metrics.running = !test.Ended();
  // A machine error outranks everything. Otherwise a run error, an environment stop, or untested
  // CPUs make it could-not-test, but untested CPUs count only once the test has ended.
  if (verdict.machineError) {
    metrics.verdict = run::kVerdictMachineError;
  } else if (verdict.runError || verdict.environmentStop || (!metrics.running && !verdict.untested.empty())) {
    metrics.verdict = run::kVerdictCouldNotTest;
  } else {
    metrics.verdict = run::kVerdictNoError;
  }
  metrics.machineError = verdict.machineError;
  metrics.runError = verdict.runError;
  metrics.environmentStop = verdict.environmentStop;
  // untestedCpus and exitStatus are filled only after the end, so a running test reports neither.
  if (!metrics.running) {
    metrics.untestedCpus = verdict.untested;
    metrics.exitStatus = verdict.ExitStatus();
  }
  metrics.leftOutCpus = test.LeftOutCpus();
  // Memory counts come from the verdict's hardware rise, summed over all controllers.
  metrics.memoryCorrected = verdict.hardwareRise.memoryCorrected;
  metrics.memoryUncorrected = verdict.hardwareRise.memoryUncorrected;
  const StabilitySettings& settings = test.Settings();
  metrics.choice = settings.choice;
  metrics.mode = report::ModeName(settings.mode);
  metrics.minutes = settings.minutes;
  metrics.loopsPerCpu = settings.loopsPerCpu;
  const ProcessorIdentity& processor = test.Processor();
  metrics.vendor = processor.vendor;
  metrics.modelName = processor.modelName;
  metrics.microcode = processor.microcode;
  metrics.family = processor.family;
  metrics.model = processor.model;
  metrics.stepping = processor.stepping;
  metrics.startTime = test.StartTime();
  if (!metrics.running) metrics.endTime = test.EndTime();
  // The heartbeat is the time of this snapshot, to the millisecond.
  metrics.heartbeatTime = platform::WallSecondsToTheMillisecond();
  return metrics;
}

// Maps each interrupted test's cause to an ended_by label and lists the CPUs whose loops were
// running, with their core or -1 when the topology does not know the CPU.
std::vector<InterruptedTestMetrics> InterruptedMetrics(const std::vector<InterruptedTest>& tests,
                                                       const Topology& topology) {
  std::vector<InterruptedTestMetrics> found;
  for (const InterruptedTest& test : tests) {
    InterruptedTestMetrics metrics;
    metrics.startTime = static_cast<double>(test.state.started);
    metrics.endedBy = test.cause == InterruptionCause::kMachineRestarted ? "machine_stop"
                      : test.cause == InterruptionCause::kProgramStopped ? "program_stopped"
                                                                         : "unknown";
    // Only the CPU is used; the running loop itself is not reported.
    for (const auto& [cpu, loop] : test.state.running) {
      const CpuPlace* place = topology.Find(cpu);
      metrics.cpus.emplace_back(cpu, place != nullptr ? place->core : -1);
    }
    found.push_back(std::move(metrics));
  }
  return found;
}

}  // namespace stability
