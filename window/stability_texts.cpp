/*
 * Turns the stability test's records into the window's display texts: a loop's end, a CPU's place,
 * and a whole verdict. The stability_text helpers translate marked source texts under the
 * "StabilityWindow" context at call time and format numbers, CPU lists, loop names and retest
 * results. OutcomeText, HardwareErrors and VerdictText are built from those helpers, and
 * VerdictText also calls OutcomeText for each named CPU. No state is kept between calls, so every
 * text is rebuilt in the user's current language.
 */
#include "window/stability_texts.h"

#include <QStringList>

#include "platform/translation.h"
#include "stability/sensors.h"
#include "stability/settings.h"

namespace window {

namespace {

using stability::HangCause;
using stability::LoopOutcome;
using stability::LoopRecord;
using stability::StopCause;

// lupdate files each marked text under the context written in its macro, while Tr looks it up
// under kContext, so the two must stay equal.
constexpr const char* kContext = "StabilityWindow";
// Texts of the machine's own view: where a CPU sits, retests, the
// hardware's error counts.
constexpr const char* kPackageWord = QT_TRANSLATE_NOOP("StabilityWindow", "パッケージ");
constexpr const char* kCoreWord = QT_TRANSLATE_NOOP("StabilityWindow", "コア");
constexpr const char* kThreadWord = QT_TRANSLATE_NOOP("StabilityWindow", "スレッド");
// %1 is the number of retests run and %2 the number that failed; RetestResult picks this text only
// when every retest failed.
constexpr const char* kPersistent = QT_TRANSLATE_NOOP("StabilityWindow", "持続的 (再テスト %1 回中 %2 回失敗)");
constexpr const char* kIntermittentPassed = QT_TRANSLATE_NOOP("StabilityWindow", "断続的 (再テスト %1 回合格)");
constexpr const char* kIntermittentFailed = QT_TRANSLATE_NOOP("StabilityWindow", "断続的 (再テスト %1 回中 %2 回失敗)");
constexpr const char* kCorrectedOnCpu = QT_TRANSLATE_NOOP("StabilityWindow", "%1 で %2 件");
constexpr const char* kCorrectedInMemory = QT_TRANSLATE_NOOP("StabilityWindow", "メモリーで %1 件 (マシン全体)");
constexpr const char* kCorrected = QT_TRANSLATE_NOOP("StabilityWindow", "訂正されたハードウェアエラー: %1");
constexpr const char* kUncorrected = QT_TRANSLATE_NOOP("StabilityWindow", "訂正できないメモリーエラー: %1 件 (マシン全体)");
constexpr const char* kOnlyHardware =
    QT_TRANSLATE_NOOP("StabilityWindow", "エラーあり: %1 (%2 CPU で %3 ループの桁はすべて正しかったものの)");
// An interrupted test's CPU: its cell and its loops' ends.
constexpr const char* kMachineStoppedCell = QT_TRANSLATE_NOOP("StabilityWindow", "ループ %1 の途中でマシンが停止");
constexpr const char* kProgramStoppedCell = QT_TRANSLATE_NOOP("StabilityWindow", "ループ %1 の途中でプログラムが停止");
constexpr const char* kBeforeInterruption = QT_TRANSLATE_NOOP("StabilityWindow", "%1 (中断前)");
// CPUs a verdict names one by one; the rest are counted.
constexpr std::size_t kListedCpus = 3;

}  // namespace

namespace stability_text {

// The marked source text itself is the lookup key, so editing a Japanese string here needs the
// matching change in the translations.
QString Tr(const char* sourceText) { return platform::TranslateQ(kContext, sourceText); }
// A text with a count (QT_TRANSLATE_N_NOOP): "%n CPU" → "2 CPUs".
QString TrN(const char* sourceText, int n) { return platform::TranslateQ(kContext, sourceText, n); }
// The count is narrowed to int because that is what the int overload and TranslateQ take.
QString TrN(const char* sourceText, std::size_t n) { return TrN(sourceText, static_cast<int>(n)); }

QString Frequency(long kHz) { return Utf8(stability::FormatFrequency(kHz)); }
QString Temperature(double celsius) { return Utf8(stability::FormatTemperature(celsius)); }
// "0.6", "12" (seconds)
QString Seconds(double seconds) { return QString::number(seconds, 'f', seconds < 10 ? 1 : 0); }

// "CPU 1", "CPU 0, 2 と 3", "CPU 0-63 と 65": three or more in a row as a
// range, so that the CPUs of a large machine fit a line.
QString CpuList(const std::vector<int>& cpus) {
  QStringList parts;
  // A run is found by stepping `last` on while each next value is one more; for {0,1,2,3,5,7,8}
  // this yields "0-3", "5", "7", "8", since a run of two stays as separate numbers.
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t last = i;
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
    // last >= i + 2 means at least three consecutive CPUs, the least that is written as a range.
    if (last >= i + 2) {
      parts << QString("%1-%2").arg(cpus[i]).arg(cpus[last]);
      i = last + 1;
    } else {
      parts << QString::number(cpus[i++]);
    }
  }
  QString text = "CPU ";
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // ", " goes between parts and the translated " と " before the last, so the example gives "CPU
    // 0-3, 5, 7 と 8"; an empty list gives just "CPU ".
    if (i > 0) text += i + 1 == parts.size() ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", " と ")) : QString(", ");
    text += parts[i];
  }
  return text;
}

// "ループ 2", "基準ループ"
QString LoopName(const LoopRecord& record) {
  return record.Reference() ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "基準ループ"))
                            : Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ループ %1")).arg(record.loop);
}

// "持続的 (再テスト 3 回中 3 回失敗)"; "" when none ran.
QString RetestResult(int run, int failed) {
  // This is checked first because with run and failed both 0, failed == run would otherwise report
  // a persistent failure.
  if (run == 0) return {};
  if (failed == run) return Tr(kPersistent).arg(run).arg(failed);
  if (failed == 0) return Tr(kIntermittentPassed).arg(run);
  return Tr(kIntermittentFailed).arg(run).arg(failed);
}

}  // namespace stability_text

namespace {

using namespace stability_text;

QString Grouped(long long value) { return Utf8(stability::Grouped(value)); }

// Without a namer a CPU is only its number, with no topology place.
QString NameOf(const CpuNamer& name, int cpu) { return name ? name(cpu) : QString("CPU %1").arg(cpu); }

// "訂正されたハードウェアエラー: CPU 2 で 3 件, メモリーで 2 件 (マシン全体)",
// then the uncorrected memory errors; "" when nothing rose.
QString HardwareErrors(const stability::MachineCheckRise& rise, const CpuNamer& name) {
  // All per-CPU and memory corrected counts form one "corrected" item; uncorrected memory errors
  // form a second, joined with "; ". perCpu {2: 3} with memoryCorrected 2 gives the example above.
  QStringList corrected, texts;
  for (const auto& [cpu, count] : rise.perCpu) corrected << Tr(kCorrectedOnCpu).arg(NameOf(name, cpu)).arg(count);
  if (rise.memoryCorrected > 0) corrected << Tr(kCorrectedInMemory).arg(rise.memoryCorrected);
  if (!corrected.isEmpty()) texts << Tr(kCorrected).arg(corrected.join(", "));
  if (rise.memoryUncorrected > 0) texts << Tr(kUncorrected).arg(rise.memoryUncorrected);
  return texts.join("; ");
}

}  // namespace

QString CpuName(const stability::Topology& topology, int cpu) {
  // Place receives the translated package, core and thread words; an empty place leaves plain "CPU
  // n" with no parentheses.
  stability::Topology::Words words;
  words.package = platform::Translate(kContext, kPackageWord);
  words.core = platform::Translate(kContext, kCoreWord);
  words.thread = platform::Translate(kContext, kThreadWord);
  const std::string place = topology.Place(cpu, words);
  return QString("CPU %1").arg(cpu) + (place.empty() ? QString() : " (" + Utf8(place) + ")");
}

QString OutcomeText(const LoopRecord& record) {
  // A carried record names its loop only for a machine-stopped hang or an environment stop; every
  // other outcome shows just its kind followed by the "before interruption" suffix.
  if (record.carried) {
    if (record.outcome == LoopOutcome::kHang && record.hangCause == HangCause::kMachineStopped)
      return Tr(kMachineStoppedCell).arg(record.loop);
    if (record.outcome == LoopOutcome::kEnvironmentStop) return Tr(kProgramStoppedCell).arg(record.loop);
    // Only the kind is known of an error before the interruption.
    const QString kind = record.outcome == LoopOutcome::kWrongDigits
                             ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "桁の誤り"))
                         : record.outcome == LoopOutcome::kCrash    ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "異常終了"))
                         : record.outcome == LoopOutcome::kRunError ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "実行エラー"))
                                                                    : Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ハング"));
    return Tr(kBeforeInterruption).arg(kind);
  }
  const QString signal = Utf8(stability::SignalName(record.signal));
  switch (record.outcome) {
    case LoopOutcome::kPassed:
      return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "合格"));
    case LoopOutcome::kWrongDigits:
      // A positive position is shown grouped, a negative one means the position is unknown, and 0
      // gives the bare text.
      return record.firstDifferingDecimal > 0
                 ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "桁の誤り (%1 桁目から)")).arg(Grouped(record.firstDifferingDecimal))
             : record.firstDifferingDecimal < 0 ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "桁の誤り (位置は不明)"))
                                                 : Tr(QT_TRANSLATE_NOOP("StabilityWindow", "桁の誤り"));
    case LoopOutcome::kCrash:
      return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "異常終了 (%1)")).arg(signal);
    case LoopOutcome::kHang:
      // Only a no-progress hang names the CPU, because its bound is wall time while that CPU was
      // free; every other hang cause reports a CPU-time bound.
      if (record.hangCause == HangCause::kNoProgress) {
        return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ハング (CPU %1 が空いていても %2 秒進まず、強制終了)"))
            .arg(record.cpu)
            .arg(Seconds(record.boundSeconds));
      }
      return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "ハング (CPU 時間 %1 秒で終わらず、強制終了)")).arg(Seconds(record.boundSeconds));
    case LoopOutcome::kRunError:
      return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "実行エラー (%1)")).arg(Utf8(record.detail));
    case LoopOutcome::kEnvironmentStop:
      // kKilled and kNone break out of this switch and share the external-kill text with the
      // signal name.
      switch (record.stopCause) {
        case StopCause::kOutOfMemory: return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "メモリー不足で強制終了 (OOM killer)"));
        case StopCause::kStopped:
          return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "外部から一時停止 (%1)")).arg(signal);
        case StopCause::kStarved:
          return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "他の処理に CPU を取られて停止 (CPU %1 の %2%)"))
              .arg(record.cpu)
              .arg(record.percent);
        case StopCause::kKilled:
        case StopCause::kNone:
          break;
      }
      return Tr(QT_TRANSLATE_NOOP("StabilityWindow", "外部から強制終了 (%1)")).arg(signal);
  }
  // Reached only for an outcome value that no case names.
  return "?";
}

QString VerdictText(const stability::StabilityVerdict& verdict, const CpuNamer& cpuName) {
  // The first kListedCpus CPUs by name, the rest counted: the line stays
  // short on a machine where every CPU failed.
  const auto where = [&](const std::vector<LoopRecord>& records, bool retests) {
    QString text;
    // At most kListedCpus records are named; with 5 failed CPUs, three are written out and ", ほか 2
    // CPU" counts the other two.
    for (std::size_t i = 0; i < records.size() && i < kListedCpus; ++i) {
      const LoopRecord& record = records[i];
      if (!text.isEmpty()) text += ", ";
      text += QString("%1 (%2: %3)").arg(NameOf(cpuName, record.cpu), LoopName(record), OutcomeText(record));
      // retests[i] belongs to the failed record at the same index; it is appended only for the
      // failed list and only when that entry ran at least one retest.
      if (retests && i < verdict.retests.size() && verdict.retests[i].first > 0) {
        text += ": " + RetestResult(verdict.retests[i].first, verdict.retests[i].second);
      }
    }
    if (records.size() > kListedCpus) {
      text += TrN(QT_TRANSLATE_N_NOOP("StabilityWindow", ", ほか %n CPU"), records.size() - kListedCpus);
    }
    return text;
  };
  const QString hardware = HardwareErrors(verdict.hardwareRise, cpuName);
  // The headline follows a priority order: failed CPUs first, otherwise hardware error rises alone
  // with the tested CPU and loop counts, otherwise the pass line whose %1 is the plural-aware loop
  // count.
  QString text = !verdict.failed.empty()
                     ? Tr(QT_TRANSLATE_NOOP("StabilityWindow", "エラーあり: ")) + where(verdict.failed, true)
                 : !hardware.isEmpty()
                     ? Tr(kOnlyHardware).arg(hardware).arg(verdict.testedCpus).arg(verdict.loops)
                     : TrN(QT_TRANSLATE_N_NOOP("StabilityWindow", "エラーなし: %n CPU で %1"), verdict.testedCpus)
                           .arg(TrN(QT_TRANSLATE_N_NOOP("StabilityWindow", "%n ループ"), verdict.loops));
  // When CPUs failed, the headline leaves out the hardware rises, so they follow on their own
  // line.
  if (!verdict.failed.empty() && !hardware.isEmpty()) text += "\n" + hardware;
  if (!verdict.stops.empty()) {
    // The leading newline is part of the translated text, so translations keep each part on its
    // own line.
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n環境による停止: ")) + where(verdict.stops, false);
  }
  if (!verdict.untested.empty()) {
    // Untested CPUs are listed as ranges, together with the seconds the test waited without any
    // loop finishing.
    text += Tr(QT_TRANSLATE_NOOP("StabilityWindow", "\n未テスト: %1 (%2 秒でループが 1 つも終わらず)"))
                .arg(CpuList(verdict.untested), Seconds(verdict.seconds));
  }
  return text;
}

}  // namespace window
