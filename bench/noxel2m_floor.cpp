/*
 * Measures a Noxel-2M run's floor in two stages. StartFloorSampling must come before the run: it
 * hooks each Newton pass, so short x87 timing slices run at intervals of processor time and their
 * throughput and latencies are summed. After the run, PrintNoxel2mFloor removes the hook and
 * averages the slices. It also takes their time out of the run's processor time and sets the
 * counted x87 operations against a throughput floor and a latency floor.
 */
#include "bench/noxel2m_floor.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "agm/fft.h"
#include "agm/newton.h"
#include "bench/x87_sample.h"

namespace bench {

namespace {

constexpr long kSliceRounds = 20000;         // 700,000 operations
constexpr long kLatencyRounds = 1000;        // 35,000 steps of each chain
constexpr double kSampleInterval = 0.05;     // processor seconds between slices

// Running sums over every slice; dividing by slices gives the means used for the floors.
struct Sampling {
  double nextSample = 0.0;
  double sliceSeconds = 0.0;  // processor time spent in the slices
  double perOperationSum = 0.0;
  X87Latency latencySum;
  int slices = 0;
};
Sampling sampling;

// The next slice is set kSampleInterval after this one ends, so slices never crowd a pass. For
// example, a slice starting at 1.00 s that takes 0.0003 s sets the next one at 1.0503 s.
void SampleSlice(std::int32_t) {
  const double now = ThreadSeconds();
  if (now < sampling.nextSample) return;
  sampling.perOperationSum += X87ThroughputSample(kSliceRounds);
  const X87Latency latency = X87LatencySample(kLatencyRounds);
  sampling.latencySum.addition += latency.addition;
  sampling.latencySum.multiplication += latency.multiplication;
  sampling.latencySum.storeReload += latency.storeReload;
  const double took = ThreadSeconds() - now;
  sampling.sliceSeconds += took;
  ++sampling.slices;
  sampling.nextSample = now + took + kSampleInterval;
}

}  // namespace

void StartFloorSampling() {
  sampling = Sampling{};
  // Starting at the current time makes the first Newton pass take a slice at once.
  sampling.nextSample = ThreadSeconds();
  agm::NewtonPassHook = SampleSlice;
}

double X87SecondsPerOperation() {
  double best = 1e9;
  // Best of 400 timings: the rate on a quiet core, printed beside the run's rate.
  for (int trial = 0; trial < 400; ++trial) best = std::min(best, X87ThroughputSample(kSliceRounds));
  return best;
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double PrintNoxel2mFloor(double runProcessorSeconds, double wallSeconds) {
  agm::NewtonPassHook = nullptr;
  const double quiet = X87SecondsPerOperation();
  X87Latency latency = sampling.latencySum;
  double perOperation = quiet;
  // Without slices the run's own conditions are unknown, so the quiet rate and a latency sample
  // taken now stand in.
  if (sampling.slices > 0) {
    perOperation = sampling.perOperationSum / sampling.slices;
    latency.addition /= sampling.slices;
    latency.multiplication /= sampling.slices;
    latency.storeReload /= sampling.slices;
  } else {
    latency = X87LatencySample(kLatencyRounds);
  }
  // The slices ran in this process, so their time is removed from the run's.
  const double achieved = runProcessorSeconds - sampling.sliceSeconds;
  const agm::X87OperationCount& count = agm::X87Operations;
  const double operations = static_cast<double>(count.additions) + static_cast<double>(count.multiplications);
  const double floor = operations * perOperation;
  // Four multiplications a butterfly (a bin-by-bin product counts as one).
  constexpr double kStackChains = 8.0;
  // Four multiplications per butterfly, so 4e9 multiplications give 1e9 chains.
  const double chains = static_cast<double>(count.multiplications) / 4.0;
  // One chain: a multiplication, two additions and a rounding store and reload.
  const double chain = latency.multiplication + 2.0 * latency.addition + latency.storeReload;
  const double latencyFloor = chains * chain / kStackChains;
  std::printf("floor                %.2f s  (%.3g x87 additions + %.3g multiplications at %.3f ns each in the run, %.3f ns quiet)\n",
              floor, static_cast<double>(count.additions), static_cast<double>(count.multiplications),
              perOperation * 1e9, quiet * 1e9);
  std::printf("latency floor        %.2f s  (%.3g butterfly chains of %.2f ns: multiplication %.2f, addition %.2f, rounding store and reload %.2f ns in the run; eight at a time)\n",
              latencyFloor, chains, chain * 1e9, latency.multiplication * 1e9, latency.addition * 1e9,
              latency.storeReload * 1e9);
  std::printf("achieved             %.2f s  (processor time; %.2f s wall)\n", achieved, wallSeconds);
  // The larger floor is the one that binds, so the ratio is taken against it.
  std::printf("ratio                %.2f  (against the %s floor)\n", achieved / std::max(floor, latencyFloor),
              latencyFloor > floor ? "latency" : "throughput");
  return achieved;
}

}  // namespace bench
