// The floating-point state the engines are written for, set by every entry
// point that runs an engine (the window's start-up, the test and benchmark
// mains) instead of relying on what the process inherited.
//
// x87: 64-bit mantissa (precision control 11), round to nearest with halves
// to even, every exception masked: unmasked, a fault would end the process
// with a signal instead of reaching the error box.  SSE (MXCSR): round to
// nearest, every exception masked, denormals neither flushed to zero nor read
// as zero.  With precision control inherited at 53 bits the extended steps
// of the transforms round differently; with SSE rounding toward zero 1.0 s
// would show as "0.9 s".
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint16_t kX87ControlWord = 0x037F;
inline constexpr std::uint32_t kSseControlStatus = 0x1F80;

// Loads both control words above; the status flags are cleared.
void InitializeFloatingPoint();

// The current x87 control word and MXCSR (0 on processors without them).
std::uint16_t X87ControlWord();
std::uint32_t SseControlStatus();

}  // namespace platform
