/*
 * Times short x87 assembly loops on the calling thread's processor clock and reports seconds per
 * operation. Every sample goes through PerStep, which runs one loop for a round count and divides
 * by rounds times kStepsPerRound; the latency sample runs its three chains one after another.
 */
#include "bench/x87_sample.h"

#include <time.h>

namespace bench {

namespace {

// Operations per pass of every loop below (35 macro uses, or one .rept 35); PerStep divides by it.
constexpr int kStepsPerRound = 35;

void ThroughputRounds(long rounds) {
#define NOXEL_A(r) "fadd %%st(0), %%st(" #r ")\n\t"
#define NOXEL_M(r) "fmul %%st(0), %%st(" #r ")\n\t"
  // Eight fld1 fill the whole stack with 1, and each operation does st(r) op= st(0) with st(0)
  // staying 1; the eight fstp empty it again. rounds must be positive, since dec of 0 wraps before
  // jnz tests it.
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

// 35 dependent steps a round: st(0) = st(0) op st(1), st(1) = 1 (a
// multiplication by 1 and an addition of 0 keep the values finite and
// unchanging, which does not shorten the units' latency).
#define NOXEL_STEPS(op)                                                                      \
  ".rept 35\n\t" op " %%st(1), %%st\n\t.endr\n\t"
void AdditionRounds(long rounds) {
  // st(0) = 1 over st(1) = 0, so each fadd leaves 1 yet still waits for the result before it.
  asm volatile("fldz\n\tfld1\n\t"
               "1:\n\t" NOXEL_STEPS("fadd") "dec %0\n\tjnz 1b\n\t"
               "fstp %%st(0)\n\tfstp %%st(0)\n\t"
               : "+r"(rounds)
               :
               : "cc", "st", "st(1)");
}

void MultiplicationRounds(long rounds) {
  asm volatile("fld1\n\tfld1\n\t"
               "1:\n\t" NOXEL_STEPS("fmul") "dec %0\n\tjnz 1b\n\t"
               "fstp %%st(0)\n\tfstp %%st(0)\n\t"
               : "+r"(rounds)
               :
               : "cc", "st", "st(1)");
}
#undef NOXEL_STEPS

void StoreReloadRounds(long rounds) {
  double slot = 0.0;
  // Each fstpl pops st(0) into slot and fldl pushes it back, so every reload waits on the store
  // before it; one pair counts as one step.
  asm volatile("fld1\n\t"
               "1:\n\t"
               ".rept 35\n\tfstpl %1\n\tfldl %1\n\t.endr\n\t"
               "dec %0\n\tjnz 1b\n\t"
               "fstp %%st(0)\n\t"
               : "+r"(rounds), "+m"(slot)
               :
               : "cc", "st");
}

double PerStep(void (*rounds)(long), long count) {
  const double start = ThreadSeconds();
  rounds(count);
  // Example: 1e8 rounds in 1.4 s of thread time give 1.4 / 3.5e9 = 0.4 ns per operation.
  return (ThreadSeconds() - start) / (static_cast<double>(count) * kStepsPerRound);
}

}  // namespace

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double X87ThroughputSample(long rounds) { return PerStep(ThroughputRounds, rounds); }

X87Latency X87LatencySample(long rounds) {
  X87Latency latency;
  latency.addition = PerStep(AdditionRounds, rounds);
  latency.multiplication = PerStep(MultiplicationRounds, rounds);
  latency.storeReload = PerStep(StoreReloadRounds, rounds);
  return latency;
}

}  // namespace bench
