#include "bench/noxel2m_floor.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "agm/fft.h"
#include "agm/newton.h"

namespace bench {

namespace {

constexpr int kOperationsPerRound = 35;

// `rounds` rounds of 35 x87 operations on seven independent registers, each
// st(i) = st(i) + st(0) or st(i) * st(0) with st(0) = 1: 21 additions and 14
// multiplications per round, every register used again only seven operations
// later, so the time is the units' throughput, not a chain's latency.
void X87Rounds(long rounds) {
#define NOXEL_A(r) "fadd %%st(0), %%st(" #r ")\n\t"
#define NOXEL_M(r) "fmul %%st(0), %%st(" #r ")\n\t"
  asm volatile(
      "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
      "1:\n\t"
      NOXEL_A(1) NOXEL_M(2) NOXEL_A(3) NOXEL_M(4) NOXEL_A(5) NOXEL_A(6) NOXEL_M(7)
      NOXEL_A(1) NOXEL_M(2) NOXEL_A(3) NOXEL_A(4) NOXEL_M(5) NOXEL_A(6) NOXEL_M(7)
      NOXEL_A(1) NOXEL_A(2) NOXEL_M(3) NOXEL_A(4) NOXEL_M(5) NOXEL_A(6) NOXEL_A(7)
      NOXEL_M(1) NOXEL_A(2) NOXEL_M(3) NOXEL_A(4) NOXEL_A(5) NOXEL_M(6) NOXEL_A(7)
      NOXEL_M(1) NOXEL_A(2) NOXEL_A(3) NOXEL_M(4) NOXEL_A(5) NOXEL_M(6) NOXEL_A(7)
      "dec %0\n\t"
      "jnz 1b\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      : "+r"(rounds)
      :
      : "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
#undef NOXEL_A
#undef NOXEL_M
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr long kSliceRounds = 20000;          // 700,000 operations
constexpr double kSampleInterval = 0.05;       // processor seconds between slices

struct Sampling {
  double nextSample = 0.0;
  double sliceSeconds = 0.0;  // processor time spent in the slices
  double perOperationSum = 0.0;
  int slices = 0;
};
Sampling sampling;

void SampleSlice(std::int32_t) {
  const double now = ThreadSeconds();
  if (now < sampling.nextSample) return;
  X87Rounds(kSliceRounds);
  const double took = ThreadSeconds() - now;
  sampling.sliceSeconds += took;
  sampling.perOperationSum += took / (kSliceRounds * static_cast<double>(kOperationsPerRound));
  ++sampling.slices;
  sampling.nextSample = now + took + kSampleInterval;
}

}  // namespace

void StartFloorSampling() {
  sampling = Sampling{};
  sampling.nextSample = ThreadSeconds();
  agm::NewtonPassHook = SampleSlice;
}

double X87SecondsPerOperation() {
  double best = 1e9;
  for (int trial = 0; trial < 400; ++trial) {
    const auto start = std::chrono::steady_clock::now();
    X87Rounds(kSliceRounds);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best / (kSliceRounds * static_cast<double>(kOperationsPerRound));
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void PrintNoxel2mFloor(double runProcessorSeconds, double wallSeconds) {
  agm::NewtonPassHook = nullptr;
  const double quiet = X87SecondsPerOperation();
  const double perOperation = sampling.slices > 0 ? sampling.perOperationSum / sampling.slices : quiet;
  const double achieved = runProcessorSeconds - sampling.sliceSeconds;
  const agm::X87OperationCount& count = agm::X87Operations;
  const double operations = static_cast<double>(count.additions) + static_cast<double>(count.multiplications);
  const double floor = operations * perOperation;
  std::printf("floor                %.2f s  (%.3g x87 additions + %.3g multiplications at %.3f ns each in the run, %.3f ns quiet)\n",
              floor, static_cast<double>(count.additions), static_cast<double>(count.multiplications),
              perOperation * 1e9, quiet * 1e9);
  std::printf("achieved             %.2f s  (processor time; %.2f s wall)\n", achieved, wallSeconds);
  std::printf("ratio                %.2f\n", achieved / floor);
}

}  // namespace bench
