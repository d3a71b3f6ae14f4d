// Samples of this processor's x87 unit for the floors of Noxel-2M: the
// throughput of independent additions and multiplications, and the latency
// of dependent ones and of the rounding store to a double and its reload.
#pragma once

namespace bench {

// Seconds per operation of `rounds` rounds of 35 x87 operations on seven
// independent registers, 21 additions and 14 multiplications (the
// transforms' mix, three to two), every register used again only seven
// operations later: the units' throughput, not a chain's latency.
double X87ThroughputSample(long rounds);

// Seconds per step of dependent chains, each step waiting for the one
// before: fadd, fmul, and an fstpl to a double followed by the fldl of it
// (the round trip every rounded intermediate of the transforms makes).
struct X87Latency {
  double addition = 0.0;
  double multiplication = 0.0;
  double storeReload = 0.0;
};
X87Latency X87LatencySample(long rounds);

// Processor time of the calling thread, in seconds.
double ThreadSeconds();

}  // namespace bench
