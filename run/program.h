// A program as everything that runs it sees it: the headless run, the
// stability test's workers and their room, the window's START.  Each
// program fills one in next to its engine (apps/noxel/program.cpp,
// apps/noxel2m/program.cpp); nothing below the programs compares names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/progress.h"

namespace run {

// Exit statuses of both programs.
enum ExitStatus : int {
  kExitOk = 0,
  kExitNoDisplay = 1,     // no arguments and no display for the window
  kExitUsage = 2,         // bad command line; nothing started
  kExitRunError = 3,      // the run stopped on an error, or its file is unreadable
  kExitDigitsDiffer = 4,  // the digit file disagrees with the shipped digest
};

// The leading decimals of π that a whole run at one choice writes exactly:
// a digest is SHA-256 of the file's first 2 + `exactDecimals` bytes ("3."
// and the decimals that must agree with π).
struct ExactPrefix {
  int fileSize;        // bytes of the whole digit file for this choice
  int exactDecimals;   // leading decimals covered by the digest
  std::string_view sha256;  // lower-case hex
};

struct Program {
  const char* name;        // "Noxel": messages, JSON, the state file
  const char* digitFile;   // "noxel.dat"
  RunHandler start;        // the START handler
  // Choices are selector indices 0..4, or -1 for typed text; others give an
  // empty prefix (fileSize 0).
  ExactPrefix (*exactPrefix)(int choice);
  // Peak resident memory of one whole run at the largest choice, with some
  // room to spare, in KiB.
  long long workerMemoryKiB;
  // Peak bytes of one run's folder (digit file, spill or term files) for a
  // digit file of `digitFileBytes`.
  long long (*folderBytes)(long long digitFileBytes);
};

// The command line of one stability-test worker: a whole headless run at
// `choice` with its JSON report; with faultDecimal > 0 that decimal is
// changed before the check (an injected machine error).
std::vector<std::string> WorkerArguments(const std::string& argv0, int choice, long long faultDecimal);

}  // namespace run
