// pi-compare FILE...: for each digit file, the number of leading decimals
// that agree with MPFR's pi, and the file's length.  Used to check the
// largest runs, which are too long for the test suite.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/pi_reference.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pi-compare FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int decimals = static_cast<int>(text.size()) - 2;
    int correct = testing_support::MatchingPrefix(text) - 2;
    if (correct < 0) correct = 0;
    std::printf("%s: %zu bytes, %d decimals written, %d correct, %d wrong at the end\n", argv[i],
                text.size(), decimals, correct, decimals - correct);
  }
  return status;
}
