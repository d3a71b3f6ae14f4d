// What a stability test tells its readers (stability/report.h): the live
// lines and the summary (stability/console.h), the --json object
// (stability/json_report.h), the --log lines and the log file itself
// (stability/log.h), and the records in the results file
// (stability/results_record.h); through the real programs, and in process
// where a test needs the controller's hands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apps/programs.h"
#include "stability/controller.h"
#include "stability/report.h"
#include "stability/sensors.h"
#include "tests/stability/controller_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The fixtures, the programs' runs and the log's readers.
using namespace testing_support;

// ---------------------------------------------------------------------------
// Every reader

// A test on CPUs that do not start at 0: every place that names a CPU names
// its number, not its position in the test.
TEST_F(StabilityTest, EveryPlaceNamesTheCpuByItsNumber) {
  NeedTwoCpus();
  const int cpu = cpus_[1];
  const std::string number = std::to_string(cpu);
  const std::string log = Path("numbered.jsonl");
  // Loop 1 wrong, loop 2 passes and gives the reference that locates it.
  const Result result = RunProgram(
      NOXEL_EXE, {"--stress", "--cpus", number, "--loops", "2", "--choice", "0", "--dir", Dir(), "--log", log},
      {{"NOXEL_TEST_FAULT", number + ":1"}});
  EXPECT_EQ(result.status, 4) << result.err;
  const std::vector<QJsonObject> lines = LogLines(log);
  EXPECT_EQ(lines.front()["settings"]["cpus"].toArray(), QJsonArray({cpu}));
  for (const QJsonObject& loop : Events(lines, "loop")) EXPECT_EQ(loop["cpu"].toInt(), cpu);
  const std::vector<QJsonObject> located = Events(lines, "located");
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0]["cpu"].toInt(), cpu);
  EXPECT_EQ(located[0]["first_differing_decimal"].toInteger(), 5'012);
  EXPECT_NE(result.out.find("error: CPU " + number + " loop 1, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n" + number + "  "), std::string::npos) << result.out;  // the summary's row
  EXPECT_EQ(result.err, "Noxel: errors on CPU " + number + " (wrong digits from decimal 5,012, loop 1)\n");

  const Result json = RunProgram(NOXEL_EXE, {"--stress", "--cpus", number, "--loops", "2", "--choice", "0", "--json",
                                           "--dir", Dir()},
                               {{"NOXEL_TEST_FAULT", number + ":1"}});
  const QJsonArray cpus = Json(json.out)["cpus"].toArray();
  ASSERT_EQ(cpus.size(), 1);
  EXPECT_EQ(cpus[0]["cpu"].toInt(), cpu);
  EXPECT_EQ(cpus[0]["errors"][0]["first_differing_decimal"].toInteger(), 5'012);
  EXPECT_TRUE(Empty(dir_));
}

// ---------------------------------------------------------------------------
// The machine the test runs on: where each CPU sits and its processor, in
// every reader.

// A fake machine of two packages with four cores of two threads each (core
// ids 0, 1, 2, 4), numbered as Linux does: CPUs 0-7 the first threads
// (package 0, then 1), 8-15 the second; with an x86 cpuinfo.
void WriteTwoPackageMachine(const fs::path& sys, const fs::path& proc) {
  const int coreIds[] = {0, 1, 2, 4};
  std::map<std::string, std::string> files{{"devices/system/cpu/online", "0-15"}};
  std::string cpuinfo;
  for (int cpu = 0; cpu < 16; ++cpu) {
    const std::string folder = "devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    const int first = cpu % 8;
    files[folder + "physical_package_id"] = std::to_string(first / 4);
    files[folder + "core_id"] = std::to_string(coreIds[first % 4]);
    files[folder + "core_cpus_list"] = std::to_string(first) + "," + std::to_string(first + 8);
    cpuinfo += "processor\t: " + std::to_string(cpu) +
               "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\nmodel name\t: Test 16-Core "
               "Processor\nstepping\t: 2\nmicrocode\t: 0xa201016\n\n";
  }
  WriteTree(sys, files);
  fs::create_directories(proc);
  std::ofstream(proc / "cpuinfo") << cpuinfo;
}

// The fake machine's name of a CPU below 16.
std::string TwoPackageName(int cpu) {
  const int coreIds[] = {0, 1, 2, 4};
  return "CPU " + std::to_string(cpu) + " (package " + std::to_string(cpu % 8 / 4) + ", core " +
         std::to_string(coreIds[cpu % 4]) + ", thread " + std::to_string(cpu / 8) + ")";
}

// A wrong loop on one CPU is named by package, core and thread in the
// verdict, the summary, the live lines, the JSON, the log and the results
// file, which also keep the processor's model, signature and microcode.
TEST_F(StabilityTest, CpusAreNamedByTheirCoreAndTheProcessorByItsMicrocode) {
  NeedTwoCpus();
  const int cpu = cpus_[1];
  if (cpu >= 16) GTEST_SKIP() << "the fake machine has CPUs 0-15";
  WriteTwoPackageMachine("fake/sys", "fake/proc");
  const std::string name = TwoPackageName(cpu);
  const std::string log = Path("named.jsonl");
  const testing_support::Environment env = {{"NOXEL_SYSFS_ROOT", Path("fake/sys")},
                                         {"NOXEL_PROC_ROOT", Path("fake/proc")},
                                         {"NOXEL_TEST_FAULT", std::to_string(cpu) + ":1"},
                                         {"XDG_DATA_HOME", Path("data")}};
  const std::vector<std::string> args = {"--stress", "--cpus", std::to_string(cpu), "--loops", "2",
                                         "--choice", "0", "--dir", Dir()};
  std::vector<std::string> withLog = args;
  withLog.insert(withLog.end(), {"--log", log});
  const Result text = RunProgram(NOXEL_EXE, withLog, env);
  EXPECT_EQ(text.status, 4) << text.err;
  EXPECT_EQ(text.err, "Noxel: errors on " + name + " (wrong digits from decimal 5,012, loop 1)\n");
  EXPECT_NE(text.out.find("\n" + name + "  loop 1     wrong digits"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("error: " + name + " loop 1, "), std::string::npos) << text.out;
  // The summary's row ends with the core.
  const std::string place = name.substr(name.find('(') + 1, name.size() - name.find('(') - 2);
  EXPECT_NE(text.out.find("  " + place + "\n"), std::string::npos) << text.out;

  const std::vector<QJsonObject> lines = LogLines(log);
  ASSERT_FALSE(lines.empty());
  const QJsonObject start = lines.front();
  EXPECT_EQ(start["cpuinfo"]["microcode"].toString(), "0xa201016");
  EXPECT_EQ(start["cpuinfo"]["signature"].toString(), "family 25, model 33, stepping 2");
  ASSERT_EQ(start["topology"].toArray().size(), 1);
  EXPECT_EQ(start["topology"][0]["package"].toInt(), cpu % 8 / 4);
  EXPECT_EQ(start["topology"][0]["thread"].toInt(), cpu / 8);
  for (const QJsonObject& loop : Events(lines, "loop")) EXPECT_EQ(loop["cpu_name"].toString().toStdString(), name);
  ASSERT_EQ(Events(lines, "located").size(), 1u);
  EXPECT_EQ(Events(lines, "located")[0]["cpu_name"].toString().toStdString(), name);

  std::vector<std::string> withJson = args;
  withJson.push_back("--json");
  const Result json = RunProgram(NOXEL_EXE, withJson, env);
  EXPECT_EQ(json.status, 4) << json.err;
  const QJsonObject report = Json(json.out);
  EXPECT_EQ(report["cpuinfo"]["model_name"].toString(), "Test 16-Core Processor");
  EXPECT_EQ(report["cpuinfo"]["family"].toInt(), 25);
  EXPECT_EQ(report["cpuinfo"]["model"].toInt(), 33);
  EXPECT_EQ(report["cpuinfo"]["stepping"].toInt(), 2);
  const QJsonObject cpuJson = report["cpus"][0].toObject();
  EXPECT_EQ(cpuJson["name"].toString().toStdString(), name);
  EXPECT_EQ(cpuJson["package"].toInt(), cpu % 8 / 4);
  const int coreIds[] = {0, 1, 2, 4};
  EXPECT_EQ(cpuJson["core"].toInt(), coreIds[cpu % 4]);
  EXPECT_EQ(cpuJson["thread"].toInt(), cpu / 8);
  EXPECT_TRUE(cpuJson["corrected_hardware_errors"].isNull());  // no counters on this machine
  EXPECT_EQ(report["verdict"]["text"].toString().toStdString(), text.err.substr(7, text.err.size() - 8));

  // Both tests in the results file, each with its CPUs' names and firmware.
  std::vector<QJsonObject> records = LogLines(Path("data/noxel/results.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  for (const QJsonObject& record : records) {
    EXPECT_EQ(record["cpu_names"].toArray(), QJsonArray({QString::fromStdString(name)}));
    EXPECT_EQ(record["processor"].toString(), "Test 16-Core Processor");
    EXPECT_EQ(record["processor_signature"].toString(), "family 25, model 33, stepping 2");
    EXPECT_EQ(record["microcode"].toString(), "0xa201016");
  }
}

// ---------------------------------------------------------------------------
// The console: the header, the live lines and the summary

// The report as a person reads it: the header names the CPUs of the machine
// the test leaves out (here by the affinity taskset would set), one loop is
// "1 loop", and the summary's columns line up whatever their cells hold
// ("°C" is one column, a busy mark does not run into the median).
TEST_F(StabilityTest, ReportNamesWhatIsLeftOutAndItsColumnsLineUp) {
  NeedTwoCpus();
  if (stability::OnlineCpus().size() < 2) GTEST_SKIP() << "the machine's online CPUs are unknown";
  WriteFakeSysfs("sys");
  WriteTree("sys", {{"devices/system/cpu/online", stability::CpuRanges(stability::OnlineCpus(), false)}});
  const int kept = cpus_[0];
  const Result result = RunProgram(
      NOXEL_EXE, {"--stress", "--loops", "1", "--choice", "0", "--dir", Dir()},
      {{"NOXEL_SYSFS_ROOT", (fs::current_path() / "sys").string()}}, [kept] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(kept, &set);
        ::sched_setaffinity(0, sizeof set, &set);
      });
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<int> left;
  for (int cpu : stability::OnlineCpus()) {
    if (cpu != kept) left.push_back(cpu);
  }
  EXPECT_EQ(result.out.rfind("Noxel stability test, choice 0: CPU " + std::to_string(kept) +
                                 " all at once, 1 loop per CPU\nnote: CPU " + stability::CpuRanges(left) +
                                 " of this machine " + (left.size() == 1 ? "is" : "are") +
                                 " left out: this process may not run there (taskset, cgroup).\n",
                             0),
            0u)
      << result.out;
  // The table: a heading and one row, the same width in columns, each
  // column ending where its heading does.
  const std::size_t head = result.out.find("\nCPU    loops");
  ASSERT_NE(head, std::string::npos) << result.out;
  const std::size_t headEnd = result.out.find('\n', head + 1);
  const std::string heading = result.out.substr(head + 1, headEnd - head - 1);
  const std::string row = result.out.substr(headEnd + 1, result.out.find('\n', headEnd + 1) - headEnd - 1);
  const auto columns = [](const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
  };
  EXPECT_EQ(columns(row), columns(heading)) << heading << "\n" << row;
  EXPECT_NE(row.find("65.2 °C"), std::string::npos) << row;
  EXPECT_EQ(row.find("sbusy"), std::string::npos) << row;
}

// The sensors are read once a second while a loop runs, not only at its
// end; the live lines say what a CPU does, also once the test is over.
TEST_F(StabilityControllerTest, SensorsFollowTheRunningLoopAndTheLiveLinesItsEnd) {
  WriteTree("sys", {{"class/hwmon/hwmon0/name", "coretemp"},
                    {"class/hwmon/hwmon0/temp1_label", "Package id 0"},
                    {"class/hwmon/hwmon0/temp1_input", "50000"}});
  stability::SetSysfsRoot((fs::current_path() / "sys").string());
  const std::string script = Path("slow.sh");
  std::ofstream(script) << "#!/bin/sh\nsleep 4\n";
  fs::permissions(script, fs::perms::owner_all);
  stability::StabilitySettings settings;
  settings.mode = stability::StabilityMode::kList;
  settings.cpus = {cpus_[0]};
  settings.loopsPerCpu = 1;
  settings.choice = 0;
  settings.parentDir = Dir();
  stability::StabilityTest test(apps::NoxelProgram(), settings, script);
  std::FILE* screen = std::tmpfile();
  stability::StabilityConsole console(test, screen, true);
  ASSERT_FALSE(test.Start());
  console.Header();
  test.SetObserver(&console);
  bool changed = false, seen = false;
  const auto started = Clock::now();
  while (test.Poll(100)) {
    if (!changed && Clock::now() - started > std::chrono::milliseconds(500)) {
      std::ofstream("sys/class/hwmon/hwmon0/temp1_input") << "71500\n";
      changed = true;
    }
    const stability::CpuStats& stats = test.Cpus()[0];
    seen = seen || (stats.running && stats.lastTemperatureC == 71.5);
  }
  stability::SetSysfsRoot("");
  EXPECT_TRUE(seen) << "the temperature was not read while the loop ran";
  std::rewind(screen);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, screen)) text.append(buffer, n);
  std::fclose(screen);
  EXPECT_EQ(text.rfind("Noxel stability test, choice 0: CPU " + std::to_string(cpus_[0]) + " all at once, 1 loop per CPU\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("loop 1 running"), std::string::npos) << text;
  EXPECT_NE(text.find("71.5 °C"), std::string::npos) << text;
  // The last drawing: the CPU is done, not "waiting".
  const std::string last = text.substr(text.rfind("\r\033[K"));
  EXPECT_NE(last.find(" done "), std::string::npos) << last;
}

// ---------------------------------------------------------------------------
// The log

// The log is a regular file or /dev/null: a FIFO (with or without a
// reader), a directory or a device is refused at once, before anything
// starts; /dev/null takes the lines without a word.
TEST_F(StabilityTest, LogIsARegularFileOrDevNull) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  struct Case {
    const char* name;
    std::string path;
    bool reader;  // a process holds the FIFO open for reading
    int status;
    std::string err;
  } cases[] = {
      {"FIFO without a reader", Path("fifo"), false, 2,
       "Noxel: --log " + Path("fifo") + ": a FIFO; the log is a regular file or /dev/null.\n"},
      {"FIFO with a reader", Path("fifo"), true, 2,
       "Noxel: --log " + Path("fifo") + ": a FIFO; the log is a regular file or /dev/null.\n"},
      {"directory", Path("folder"), false, 2,
       "Noxel: --log " + Path("folder") + ": a directory; the log is a regular file or /dev/null.\n"},
      {"device", "/dev/zero", false, 2, "Noxel: --log /dev/zero: a device; the log is a regular file or /dev/null.\n"},
      {"missing folder", Path("missing/log.jsonl"), false, 2,
       "Noxel: --log " + Path("missing/log.jsonl") + ": No such file or directory.\n"},
      {"null", "/dev/null", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reader = -1;
    if (c.reader) reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
    const auto started = Clock::now();
    const Result result = RunProgram(NOXEL_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1",
                                               "--choice", "0", "--log", c.path, "--dir", Dir()});
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 2) {
      EXPECT_EQ(result.err, c.err + "Try 'Noxel --help' for more information.\n");
      EXPECT_EQ(result.out, "");
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(Empty(dir_));
  }
}

// A log that cannot be written costs one warning; the test goes on and
// gives its verdict.  Here the file size limit stops the log after a few
// lines (SIGXFSZ ignored, as the program's caller may leave it).
TEST_F(StabilityControllerTest, FailingLogWritesWarnOnceAndTheTestGoesOn) {
  const std::string log = Path("limited.jsonl");
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("child.err", "w", stderr) == nullptr) ::_exit(102);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1500, 1500};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::setenv("STAND_IN_PLAN", "pass", 1);
    stability::StabilitySettings settings;
    stability::ParseStabilityOption(settings, "cpus", std::to_string(cpus_[0]));
    settings.loopsPerCpu = 8;
    settings.choice = 0;
    settings.parentDir = Dir();
    settings.logPath = log;
    stability::StabilityTest test(apps::NoxelProgram(), settings, STAND_IN_EXE);
    if (test.Start()) ::_exit(100);
    while (test.Poll(100)) {
    }
    ::_exit(test.Verdict().loops == 8 ? test.Verdict().ExitStatus() : 101);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = ReadText("child.err");
  EXPECT_EQ(err, "Noxel: --log " + log + ": File too large; the test goes on.\n");
  EXPECT_LE(fs::file_size(log), 1500u);
}

// The log is synced at every loop end; a controller killed outright leaves a
// whole line for every loop it saw end, and its workers die with it.
TEST_F(StabilityTest, LogHoldsEveryLoopWhenTheControllerIsKilled) {
  const std::string log = Path("killed.jsonl");
  const pid_t controller = StartProgram(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--log", log, "--dir", Dir()});
  const bool looped = WaitForLines(log, "loop", 3, 120);
  ::kill(controller, SIGKILL);
  FinishProgram(controller);
  ASSERT_TRUE(looped);

  const std::vector<QJsonObject> lines = LogLines(log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front()["event"].toString(), "start");
  EXPECT_EQ(lines.front()["program"].toString(), "Noxel-2M");
  EXPECT_TRUE(Events(lines, "end").empty());
  std::map<int, int> lastLoop;
  for (const QJsonObject& loop : Events(lines, "loop")) {
    const int cpu = loop["cpu"].toInt();
    EXPECT_TRUE(std::binary_search(cpus_.begin(), cpus_.end(), cpu)) << cpu;
    EXPECT_EQ(loop["loop"].toInt(), lastLoop[cpu] + 1) << "CPU " << cpu;
    lastLoop[cpu] = loop["loop"].toInt();
    EXPECT_EQ(loop["outcome"].toString(), "passed");
  }
  // The parent-death signal ends the workers.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Processes(0, dir_).empty());
}

}  // namespace
