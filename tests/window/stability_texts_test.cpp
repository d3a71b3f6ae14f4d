// The stability-test window's texts: every end of a loop and the verdict in
// the window's own language.
#include <gtest/gtest.h>

#include <csignal>

#include "stability/outcome.h"
#include "window/stability_texts.h"

namespace {

// The window's own language for every end of a loop and for the verdict.
TEST(StabilityWindowTextTest, EndsAndVerdictsInJapanese) {
  using stability::LoopOutcome;
  using stability::LoopRecord;
  using stability::StopCause;
  // The helper sets only what every case shares, CPU 3 and loop 2, which the verdict later shows
  // as "CPU 3 (ループ 2: ...)"; a case that needs more fields sets them on the returned record.
  const auto record = [](LoopOutcome outcome, StopCause stop, int signal, const char* detail = "") {
    LoopRecord r;
    r.cpu = 3;
    r.loop = 2;
    r.outcome = outcome;
    r.stopCause = stop;
    r.signal = signal;
    r.detail = detail;
    return r;
  };
  LoopRecord wrong = record(LoopOutcome::kWrongDigits, StopCause::kNone, 0);
  // 65534 is expected back with a thousands separator, as "65,534".
  wrong.firstDifferingDecimal = 65534;
  LoopRecord hang = record(LoopOutcome::kHang, StopCause::kNone, 0);
  // The two hang causes read differently: processor time names only its bound, while no progress
  // also names the record's CPU.
  hang.hangCause = stability::HangCause::kProcessorTime;
  hang.boundSeconds = 240;
  LoopRecord stall = record(LoopOutcome::kHang, StopCause::kNone, 0);
  stall.hangCause = stability::HangCause::kNoProgress;
  stall.boundSeconds = 60;
  LoopRecord starved = record(LoopOutcome::kEnvironmentStop, StopCause::kStarved, 0);
  // The percent is shown together with the record's CPU, as "CPU 3 の 3%".
  starved.percent = 3;
  struct Case {
    LoopRecord record;
    const char* text;
  } cases[] = {
      {record(LoopOutcome::kPassed, StopCause::kNone, 0), "合格"},
      {wrong, "桁の誤り (65,534 桁目から)"},
      {record(LoopOutcome::kCrash, StopCause::kNone, SIGSEGV), "異常終了 (SIGSEGV)"},
      {hang, "ハング (CPU 時間 240 秒で終わらず、強制終了)"},
      {stall, "ハング (CPU 3 が空いていても 60 秒進まず、強制終了)"},
      {record(LoopOutcome::kRunError, StopCause::kNone, 0, "noxel18.tmp: 読めません"), "実行エラー (noxel18.tmp: 読めません)"},
      {record(LoopOutcome::kEnvironmentStop, StopCause::kKilled, SIGKILL), "外部から強制終了 (SIGKILL)"},
      {record(LoopOutcome::kEnvironmentStop, StopCause::kOutOfMemory, SIGKILL), "メモリー不足で強制終了 (OOM killer)"},
      {record(LoopOutcome::kEnvironmentStop, StopCause::kStopped, SIGSTOP), "外部から一時停止 (SIGSTOP)"},
      {starved, "他の処理に CPU を取られて停止 (CPU 3 の 3%)"},
  };
  // Texts are compared as UTF-8 bytes through toStdString.
  for (const Case& c : cases) EXPECT_EQ(window::OutcomeText(c.record).toStdString(), c.text);

  stability::StabilityVerdict verdict;
  verdict.testedCpus = 2;
  verdict.loops = 8;
  // With nothing failed, stopped or untested, the verdict is the single no-error line.
  EXPECT_EQ(window::VerdictText(verdict).toStdString(), "エラーなし: 2 CPU で 8 ループ");
  verdict.failed = {wrong};
  verdict.stops = {starved};
  // The untested CPUs 4 and 5 are joined with "と", and 0.6 seconds is given as the reason no loop
  // ended on them.
  verdict.untested = {4, 5};
  verdict.seconds = 0.6;
  EXPECT_EQ(window::VerdictText(verdict).toStdString(),
            "エラーあり: CPU 3 (ループ 2: 桁の誤り (65,534 桁目から))\n"
            "環境による停止: CPU 3 (ループ 2: 他の処理に CPU を取られて停止 (CPU 3 の 3%))\n"
            "未テスト: CPU 4 と 5 (0.6 秒でループが 1 つも終わらず)");
}

}  // namespace
