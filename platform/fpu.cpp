/*
 * Loads and reads back the x87 control word and MXCSR with inline assembly on x86 builds. On other
 * processors the same three functions do nothing and report 0.
 */
#include "platform/fpu.h"

namespace platform {

#if defined(__x86_64__) || defined(__i386__)

void InitializeFloatingPoint() {
  std::uint16_t word = kX87ControlWord;
  std::uint32_t mxcsr = kSseControlStatus;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
  // ldmxcsr writes MXCSR's status flags too, and 0x1F80 has them all clear, so the SSE flags are
  // cleared here.
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::uint16_t X87ControlWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

std::uint32_t SseControlStatus() {
  std::uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

#else

void InitializeFloatingPoint() {}
std::uint16_t X87ControlWord() { return 0; }
std::uint32_t SseControlStatus() { return 0; }

#endif

}  // namespace platform
