// Test main of the engine tests: the floating-point state the programs set at
// start-up, so that no test depends on what the process inherited.
#include <gtest/gtest.h>

#include "platform/fpu.h"

int main(int argc, char** argv) {
  platform::InitializeFloatingPoint();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
