// Resume after a freeze or reboot: a controller killed outright (SIGKILL,
// its worker stopped first so that its loop is surely running) stands in
// for a machine that froze; a changed boot id in a fake /proc for a
// restart.  Each test's state files are in its own folder (.state, see
// tests/support/child_process.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stability/resume.h"
#include "stability/state_file.h"
#include "stability/system_roots.h"
#include "stability/topology.h"
#include "tests/support/child_process.h"
#include "tests/support/stability_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The fixture, the programs' runs and the log's readers.
using namespace testing_support;

constexpr const char* kBootA = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
constexpr const char* kBootB = "9a8b7c6d-5e4f-4031-8293-a4b5c6d7e8f9";

class StabilityResumeTest : public StabilityTest {
 protected:
  void SetUp() override {
    StabilityTest::SetUp();
    env_ = {{"NOXEL_PROC_ROOT", (fs::current_path() / "proc").string()},
            {"XDG_DATA_HOME", (fs::current_path() / "data").string()}};
    WriteBootId(kBootA);
  }
  static void WriteBootId(const char* id) { WriteTree("proc", {{"sys/kernel/random/boot_id", id}}); }
  static std::string StateFolder() { return (fs::current_path() / ".state/noxel").string(); }
  static std::vector<std::string> StateFiles() {
    std::vector<std::string> names;
    if (!fs::exists(StateFolder())) return names;
    for (const auto& entry : fs::directory_iterator(StateFolder())) names.push_back(entry.path().filename().string());
    return names;
  }
  // The name the program gives a CPU (its place in the machine's topology).
  static std::string Name(int cpu) { return stability::Topology::Read(stability::RootsFromEnvironment()).Name(cpu); }

  Result Run(const char* exe, const std::vector<std::string>& args) const { return RunProgram(exe, args, env_); }
  pid_t Begin(const char* exe, const std::vector<std::string>& args) const { return StartProgram(exe, args, env_); }

  // Starts the test and kills it outright while a loop runs on `cpu`: the
  // worker stopped, the controller killed, the worker ended by its parent's
  // death.  Returns the test's state as the next start reads it.
  stability::TestState KillDuringALoop(const char* exe, const std::vector<std::string>& args, int cpu) {
    const pid_t controller = Begin(exe, args);
    pid_t worker = 0;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while ((worker = WorkerOn(controller, dir_, cpu)) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (worker != 0) ::kill(worker, SIGSTOP);
    ::kill(controller, SIGKILL);
    FinishProgram(controller);
    const auto gone = Clock::now() + std::chrono::seconds(10);
    while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(worker, 0) << "no loop ran on CPU " << cpu;
    const stability::Unfinished found = stability::FindUnfinished(StateFolder());
    EXPECT_EQ(found.tests.size(), 1u);
    return found.tests.empty() ? stability::TestState{} : found.tests.front();
  }

  // The results file's records of interrupted tests.
  std::vector<QJsonObject> InterruptedRecords() const {
    std::vector<QJsonObject> records;
    for (const QJsonObject& record : LogLines((fs::current_path() / "data/noxel/results.jsonl").string()))
      if (record.contains("ended_by")) records.push_back(record);
    return records;
  }

  testing_support::Environment env_;
};

// A test killed during a loop of a cycle: the next start tells it (once in
// the results file), and --resume goes on with the next CPU; after a
// restart the loop is a machine error (exit 4), and --resume-retry tests
// that CPU again first.
TEST_F(StabilityResumeTest, TestKilledDuringALoopIsToldOnceAndContinued) {
  NeedTwoCpus();
  struct Case {
    const char* name;
    const char* bootAfter;
    const char* option;
    int status;
    std::string told;     // of the sentence
    const char* endedBy;  // in the results file
    std::string verdict;
    bool retried;
  };
  const std::string first = std::to_string(cpus_[0]);
  const Case cases[] = {
      {"program killed", kBootA, "--resume", 3, "the program was stopped during " + Name(cpus_[0]) + ", loop 1",
       "program stopped", "environment stops on CPU " + first + " (the program was stopped during the loop, loop 1)",
       false},
      {"machine restarted", kBootB, "--resume", 4, "the machine stopped during " + Name(cpus_[0]) + ", loop 1",
       "machine stop", "errors on CPU " + first + " (machine stopped during the loop, loop 1)", false},
      {"machine restarted, retried", kBootB, "--resume-retry", 4,
       "the machine stopped during " + Name(cpus_[0]) + ", loop 1", "machine stop",
       "errors on CPU " + first + " (machine stopped during the loop, loop 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(".state");
    fs::remove_all("data");
    WriteBootId(kBootA);
    const std::string log = Path("resume.jsonl");
    fs::remove(log);
    const stability::TestState state = KillDuringALoop(
        NOXEL2M_EXE, {"--stress", "--cpus", "cycle", "--loops", "1", "--choice", "-1", "--dir", Dir(), "--log", log},
        cpus_[0]);
    ASSERT_EQ(state.running.size(), 1u);
    EXPECT_EQ(state.running.begin()->first, cpus_[0]);
    EXPECT_EQ(state.running.begin()->second.loop, 1);
    WriteBootId(c.bootAfter);

    // Told at every look at the history, recorded once.
    for (int look = 0; look < 2; ++look) {
      const Result history = Run(NOXEL2M_EXE, {"--history"});
      EXPECT_EQ(history.status, 0) << history.err;
      EXPECT_NE(history.err.find(" did not end: " + c.told + "\n"), std::string::npos) << history.err;
      EXPECT_NE(history.err.find("Noxel-2M --stress --resume continues it, --stress --discard drops it."), std::string::npos) << history.err;
    }
    const std::vector<QJsonObject> records = InterruptedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ended_by"].toString().toStdString(), c.endedBy);
    EXPECT_EQ(records[0]["interrupted_cpus"].toArray(), QJsonArray{cpus_[0]});
    EXPECT_EQ(records[0]["exit_status"].toInt(), c.status);
    EXPECT_NE(records[0]["verdict"].toString().toStdString().find(c.told), std::string::npos);

    const std::size_t before = LogLines(log).size();
    const Result resumed = Run(NOXEL2M_EXE, {"--stress", c.option});
    EXPECT_EQ(resumed.status, c.status) << resumed.out << resumed.err;
    EXPECT_EQ(resumed.err.find("did not end"), std::string::npos) << "told again: " << resumed.err;
    EXPECT_NE(resumed.out.find("note: continues the interrupted test"), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.err.find(c.verdict), std::string::npos) << resumed.err;
    // The loops of the resumed test, in the same log: the interrupted CPU
    // again first when retried, then the CPUs after it, each once.
    std::vector<std::pair<int, int>> expected;
    if (c.retried) expected.emplace_back(cpus_[0], 2);
    for (std::size_t i = 1; i < cpus_.size(); ++i) expected.emplace_back(cpus_[i], 1);
    const std::vector<QJsonObject> lines = LogLines(log);
    std::vector<std::pair<int, int>> ran;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i]["event"].toString() == "loop") ran.emplace_back(lines[i]["cpu"].toInt(), lines[i]["loop"].toInt());
    }
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(InterruptedRecords().size(), 1u);

    // Resumed and ended: nothing left to resume.
    EXPECT_TRUE(StateFiles().empty());
    const Result again = Run(NOXEL2M_EXE, {"--stress", "--resume"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("Noxel-2M: --resume: no interrupted test of Noxel-2M to continue."), std::string::npos)
        << again.err;
  }
}

// A retest is where a faulty core most often freezes the machine: it is on
// disk before it starts, named at the next start, counted as a failed
// retest after a restart, and the retests left run first when resumed.
TEST_F(StabilityResumeTest, MachineStoppedDuringARetestNamesItsCpuAndTheRetestsGoOn) {
  const int cpu = cpus_[0];
  const std::string log = Path("retest.jsonl");
  testing_support::Environment faulty = env_;
  faulty["NOXEL_TEST_FAULT"] = std::to_string(cpu) + ":1:1";
  const pid_t controller = StartProgram(NOXEL2M_EXE,
                                 {"--stress", "--cpus", "cycle", "--loops", "1", "--choice", "-1", "--retest", "2",
                                  "--dir", Dir(), "--log", log},
                                 faulty);
  // Loop 1 failed; the worker on its CPU now is retest 1's.
  const bool failed = WaitForLines(log, "loop", 1, 120);
  pid_t worker = 0;
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (failed && (worker = WorkerOn(controller, dir_, cpu)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (worker != 0) ::kill(worker, SIGSTOP);
  ::kill(controller, SIGKILL);
  FinishProgram(controller);
  ASSERT_TRUE(failed);
  ASSERT_NE(worker, 0) << "no retest ran";
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const stability::Unfinished found = stability::FindUnfinished(StateFolder());
  ASSERT_EQ(found.tests.size(), 1u);
  ASSERT_EQ(found.tests[0].running.count(cpu), 1u);
  EXPECT_EQ(found.tests[0].running.at(cpu).retest, 1);
  EXPECT_EQ(found.tests[0].counts.at(cpu).errors, 1);
  WriteBootId(kBootB);

  const Result history = Run(NOXEL2M_EXE, {"--history"});
  EXPECT_NE(history.err.find(" did not end: the machine stopped during " + Name(cpu) + ", retest 1 of loop 1\n"),
            std::string::npos)
      << history.err;
  const std::vector<QJsonObject> records = InterruptedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["interrupted_cpus"].toArray(), QJsonArray{cpu});
  EXPECT_EQ(records[0]["exit_status"].toInt(), 4);

  // Resumed without the fault: the stopped retest failed, the second passes.
  const std::size_t before = LogLines(log).size();
  const Result resumed = Run(NOXEL2M_EXE, {"--stress", "--resume", "--json"});
  EXPECT_EQ(resumed.status, 4) << resumed.err;
  EXPECT_NE(resumed.err.find("errors on CPU " + std::to_string(cpu) + " (wrong digits"), std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("intermittent (failed 1 of 2 retests)"), std::string::npos) << resumed.err;
  const QJsonObject report = Json(resumed.out);
  const QJsonObject retests = report["cpus"][0]["retests"].toObject();
  EXPECT_EQ(retests["run"].toInt(), 2);
  EXPECT_EQ(retests["failed"].toInt(), 1);
  // The report says what it continues.
  EXPECT_EQ(report["resumed"]["ended_by"].toString(), "machine stop");
  EXPECT_EQ(report["resumed"]["interrupted_cpus"].toArray(), QJsonArray{cpu});
  EXPECT_NE(report["resumed"]["text"].toString().toStdString().find("retest 1 of loop 1"), std::string::npos);
  EXPECT_EQ(report["resumed"]["started"].toString(), records[0]["started"].toString());
  // Retest 2 first, alone; then the other CPUs' loops.
  const std::vector<QJsonObject> lines = LogLines(log);
  std::vector<std::string> ran;
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i]["event"].toString() != "loop") continue;
    ran.push_back(std::to_string(lines[i]["cpu"].toInt()) + ":" + std::to_string(lines[i]["loop"].toInt()) +
                  (lines[i].contains("retest") ? " retest " + std::to_string(lines[i]["retest"].toInt()) : ""));
  }
  std::vector<std::string> expected{std::to_string(cpu) + ":1 retest 2"};
  for (std::size_t i = 1; i < cpus_.size(); ++i) expected.push_back(std::to_string(cpus_[i]) + ":1");
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(StateFiles().empty());
}

// All CPUs at once: the resumed test starts again (a reference loop
// first) with every CPU's loops so far carried over, the loop numbers
// going on from there.
TEST_F(StabilityResumeTest, AllCpusStartAgainWithTheirCountsCarriedOver) {
  const std::string log = Path("all.jsonl");
  const pid_t controller = Begin(NOXEL2M_EXE, {"--stress", "--loops", "12", "--choice", "-1", "--dir", Dir(), "--log", log});
  const bool looped = WaitForEveryCpu(log, 120);
  ::kill(controller, SIGKILL);
  FinishProgram(controller);
  ASSERT_TRUE(looped);
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!Processes(0, dir_).empty() && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const stability::Unfinished found = stability::FindUnfinished(StateFolder());
  ASSERT_EQ(found.tests.size(), 1u);
  const auto carried = stability::CarriedCounts(found.tests[0], stability::InterruptionCause::kProgramStopped);

  const std::size_t before = LogLines(log).size();
  const Result resumed = Run(NOXEL2M_EXE, {"--stress", "--resume", "--json"});
  EXPECT_EQ(resumed.status, found.tests[0].running.empty() ? 0 : 3) << resumed.err;
  const std::vector<QJsonObject> lines = LogLines(log);
  std::map<int, int> firstNew, newPassed;
  bool reference = false;
  for (std::size_t i = before; i < lines.size(); ++i) {
    reference = reference || lines[i]["event"].toString() == "reference";
    if (lines[i]["event"].toString() != "loop") continue;
    const int cpu = lines[i]["cpu"].toInt();
    if (firstNew.count(cpu) == 0) firstNew[cpu] = lines[i]["loop"].toInt();
    newPassed[cpu] += lines[i]["outcome"].toString() == "passed";
  }
  EXPECT_EQ(reference, cpus_.size() > 1);
  for (const QJsonValue& value : Json(resumed.out)["cpus"].toArray()) {
    const int cpu = value["cpu"].toInt();
    SCOPED_TRACE("CPU " + std::to_string(cpu));
    const stability::CpuCounts counts = carried.count(cpu) != 0 ? carried.at(cpu) : stability::CpuCounts{};
    const long long carriedLoops = counts.passed + counts.errors + counts.stops;
    EXPECT_GE(value["loops"].toInt(), 12);
    EXPECT_EQ(value["passed"].toInt(), counts.passed + newPassed[cpu]);
    EXPECT_EQ(firstNew[cpu], carriedLoops + 1);
  }
  EXPECT_TRUE(StateFiles().empty());
}

// A test that ends in a way it sees (its length, a stop signal) leaves
// nothing to resume.
TEST_F(StabilityResumeTest, EndedTestLeavesNothingToResume) {
  struct Case {
    const char* name;
    int signal;  // 0: runs to its end
  };
  for (const Case& c : {Case{"end", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.name);
    const std::string log = Path("ended.jsonl");
    fs::remove(log);
    std::vector<std::string> args{"--stress", "--choice", "-1", "--dir", Dir(), "--log", log};
    if (c.signal == 0) args.insert(args.end(), {"--loops", "1"});
    const pid_t controller = Begin(NOXEL2M_EXE, args);
    if (c.signal != 0) {
      EXPECT_TRUE(WaitForLines(log, "loop", 1, 120));
      ::kill(controller, c.signal);
    }
    const Result ended = FinishProgram(controller);
    if (c.signal == 0) {
      EXPECT_EQ(ended.status, 0) << ended.err;  // stopped: 3 when a CPU had no loop yet
    }
    EXPECT_TRUE(StateFiles().empty());
    const Result resume = Run(NOXEL2M_EXE, {"--stress", "--resume"});
    EXPECT_EQ(resume.status, 2) << resume.err;
    EXPECT_EQ(resume.err.find("did not end"), std::string::npos) << resume.err;
  }
}

// State files that cannot be trusted are named at each start and left
// alone; one whose last record a crash cut is read up to the cut.
TEST_F(StabilityResumeTest, DamagedStateFilesAreToldAndNotTrusted) {
  fs::create_directories(StateFolder());
  const std::string head = std::string("test format=1 started=1797534027 boot_id=") + kBootA + " pid=1\n" +
                           "setting name=program value=Noxel-2M\nsetting name=cpus value=cycle\n";
  const std::map<std::string, std::string> files{
      {"stability-20261217-210400-1.state", head + "start cpu=0 loop=banana time=1\n"},
      {"stability-20261217-210400-2.state", "test format=1 start"},
      {"stability-20261217-210400-3.state", ""},
      {"stability-20261217-210400-4.state", head + "setting name=loops value=-3\nstart cpu=0 loop=1 time=1797534030\n"},
  };
  for (const auto& [name, text] : files) std::ofstream(StateFolder() + "/" + name) << text;
  std::ofstream(StateFolder() + "/stability-20261217-210400-5.state")
      << head << "setting name=choice value=-1\nsetting name=loops value=1\nsetting name=dir value=" << Dir()
      << "\nstart cpu=0 loop=2 time=1797534030\nend cpu=0 loop=2 ti";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--history"}, {"--stress", "--resume-retry"}}) {
    SCOPED_TRACE(args.back());
    const Result result = Run(NOXEL2M_EXE, args);
    EXPECT_EQ(result.status, args.size() == 1 ? 0 : 3) << result.err;
    for (const auto& [name, reason] : std::map<std::string, std::string>{
             {"stability-20261217-210400-1.state", "line 4: a start without its CPU, loop or time"},
             {"stability-20261217-210400-2.state", "empty"},
             {"stability-20261217-210400-3.state", "empty"},
             {"stability-20261217-210400-4.state", "damaged settings: --loops -3: "}}) {
      EXPECT_NE(result.err.find(StateFolder() + "/" + name + ": " + reason), std::string::npos) << name << "\n" << result.err;
    }
    // The cut one: told as far as it got, with what reading put aside, then
    // resumed.
    EXPECT_NE((result.out + result.err).find("the program was stopped during " + Name(0) + ", loop 2"), std::string::npos)
        << result.out << result.err;
    if (args.size() == 1) {
      EXPECT_NE(result.err.find("the last line was cut"), std::string::npos) << result.err;
    }
  }
  for (const auto& [name, text] : files) EXPECT_TRUE(fs::exists(StateFolder() + "/" + name)) << name;
}

// Two tests at once: neither tells or takes the other's state.
TEST_F(StabilityResumeTest, TwoTestsAtOnceKeepTheirOwnState) {
  const std::string log = Path("long.jsonl");
  const pid_t running = Begin(NOXEL2M_EXE, {"--stress", "--choice", "-1", "--dir", Dir(), "--log", log});
  ASSERT_TRUE(WaitForLines(log, "loop", 1, 120));
  const std::vector<std::string> held = StateFiles();
  EXPECT_EQ(held.size(), 1u);
  const Result other = Run(NOXEL2M_EXE, {"--stress", "--cpus", std::to_string(cpus_[0]), "--loops", "1", "--choice", "-1",
                                         "--dir", Dir()});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err.find("did not end"), std::string::npos) << other.err;
  const Result resume = Run(NOXEL2M_EXE, {"--stress", "--resume"});
  EXPECT_EQ(resume.status, 2) << resume.err;
  EXPECT_EQ(StateFiles(), held);
  ::kill(running, SIGTERM);
  EXPECT_EQ(FinishProgram(running).status, 0);
  EXPECT_TRUE(StateFiles().empty());
}

}  // namespace
