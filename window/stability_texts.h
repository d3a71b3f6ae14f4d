// The stability-test window's texts: a CPU by where it sits, a loop's end,
// a verdict, and the pieces the window's cells, status line and chart are
// made of.  Every text is marked for lupdate (context "StabilityWindow") and
// shown through Tr/TrN: Japanese as written, or the user's language where
// the program has a translation (platform/translation.h).
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "stability/outcome.h"
#include "stability/topology.h"

namespace window {

// "CPU 5 (コア 2, スレッド 1)": a CPU named by where it sits, in the
// window's language.
QString CpuName(const stability::Topology& topology, int cpu);
using CpuNamer = std::function<QString(int cpu)>;

// The window's text for a loop's end ("桁の誤り (5,012 桁目から)",
// "外部から強制終了 (SIGKILL)") and for a verdict ("エラーなし: 2 CPU で 8
// ループ", "エラーあり: CPU 1 (ループ 2: ...)", with a failed CPU's retests
// and the hardware's corrected errors; the first 3 CPUs of a kind named,
// the rest counted), in the user's language.  `cpuName` names the CPUs
// ("CPU 1" when empty).
QString OutcomeText(const stability::LoopRecord& record);
QString VerdictText(const stability::StabilityVerdict& verdict, const CpuNamer& cpuName = {});

// The pieces, for the window and its chart.
namespace stability_text {

// A marked text in the user's language.
QString Tr(const char* sourceText);
// A text with a count (QT_TRANSLATE_N_NOOP): "%n CPU" → "2 CPUs".
QString TrN(const char* sourceText, int n);
QString TrN(const char* sourceText, std::size_t n);
using platform::Utf8;
// The sensors' readings in the test's one format: "3.45 GHz", "65.2 °C".
QString Frequency(long kHz);
QString Temperature(double celsius);
// "0.6", "12" (seconds)
QString Seconds(double seconds);
// "CPU 1", "CPU 0, 2 と 3", "CPU 0-63 と 65": three or more in a row as a
// range, so that the CPUs of a large machine fit a line.
QString CpuList(const std::vector<int>& cpus);
// "ループ 2", "基準ループ"
QString LoopName(const stability::LoopRecord& record);
// "持続的 (再テスト 3 回中 3 回失敗)"; "" when none ran.
QString RetestResult(int run, int failed);

}  // namespace stability_text

}  // namespace window
