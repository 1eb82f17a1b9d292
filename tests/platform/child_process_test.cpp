#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

// Running: exists and is no zombie (one whose parent is gone may wait long to be reaped).
bool processAlive(int pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

struct ShellRun {
  ChildProcessResult result;
  std::vector<std::string> lines;
  int status = 0;
};

ShellRun runShell(const std::string& script, ChildProcessOptions options = {}) {
  ShellRun run;
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  options.poll_interval = 20ms;
  options.on_line = [&run](std::string_view line) { run.lines.emplace_back(line); };
  run.status = run_child_process(options, run.result);
  return run;
}

TEST(ChildProcess, ReadsStdoutAndStderrAsLinesSplitAtReturnAndNewline) {
  const ShellRun run = runShell(
      "printf 'Loading: 10%%\\rLoading: 20%%\\r\\nerr line\\n' >&2; "
      "printf 'out\\n\\nlast without newline'; exit 3");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.result.outcome, ChildOutcome::Exited);
  EXPECT_EQ(run.result.exit_code, 3);
  const std::vector<std::string> expected{"Loading: 10%", "Loading: 20%", "err line", "out",
                                          "last without newline"};
  EXPECT_EQ(run.lines, expected);
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  // Shell syntax inside an argument stays text.
  ChildProcessOptions options;
  options.program = "/bin/echo";
  options.arguments = {"a b", "$(touch x)", ";", "*"};
  std::vector<std::string> lines;
  options.on_line = [&lines](std::string_view line) { lines.emplace_back(line); };
  ChildProcessResult result;
  ASSERT_EQ(run_child_process(options, result), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "a b $(touch x) ; *");
}

TEST(ChildProcess, StartsInTheWorkingDirectoryGiven) {
  test::TempDir dir;
  ChildProcessOptions options;
  options.working_directory = dir.path().string();
  const ShellRun run = runShell("pwd", options);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(std::filesystem::canonical(run.lines[0]), std::filesystem::canonical(dir.path()));
}

TEST(ChildProcess, MissingProgramOrDirectoryIsNotStarted) {
  ChildProcessOptions options;
  options.program = "/nonexistent/par2";
  ChildProcessResult result;
  EXPECT_EQ(run_child_process(options, result), -1);
  EXPECT_EQ(result.outcome, ChildOutcome::NotStarted);
  EXPECT_EQ(result.error, ENOENT);

  options.program = "par2";  // never looked up implicitly
  EXPECT_EQ(run_child_process(options, result), -1);
  EXPECT_EQ(result.error, ENOENT);

  options.program = "/bin/true";
  options.working_directory = "/nonexistent-dir";
  EXPECT_EQ(run_child_process(options, result), -1);
  EXPECT_EQ(result.outcome, ChildOutcome::NotStarted);
}

TEST(ChildProcess, TimeoutEndsTheWholeProcessGroup) {
  test::TempDir dir;
  const std::string pidFile = (dir / "bg.pid").string();
  ChildProcessOptions options;
  options.timeout = 300ms;
  options.kill_grace = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // A background grandchild that ignores SIGTERM, and a parent that ignores it too.
  const ShellRun run = runShell(
      "trap '' TERM; (trap '' TERM; sleep 30) & echo $! > " + pidFile + "; echo started; sleep 30",
      options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.result.outcome, ChildOutcome::TimedOut);
  EXPECT_LT(took, 5s);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "started");
  const std::string pid = test::read_file(pidFile);
  ASSERT_FALSE(pid.empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(processAlive(std::stoi(pid))) << "the grandchild outlived the stop";
}

TEST(ChildProcess, CancelIsPolledWhileItRuns) {
  std::atomic<int> polls{0};
  ChildProcessOptions options;
  options.cancelled = [&polls] { return ++polls > 5; };
  const auto start = std::chrono::steady_clock::now();
  const ShellRun run = runShell("sleep 30", options);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.result.outcome, ChildOutcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ChildProcess, KilledBySignalIsReported) {
  const ShellRun run = runShell("kill -9 $$");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.result.outcome, ChildOutcome::Signalled);
  EXPECT_EQ(run.result.exit_code, SIGKILL);
}

TEST(FindProgramOnPath, OnlyAbsoluteDirectoriesAndExecutableFiles) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  test::write_file(bin / "tool", "#!/bin/sh\n");
  test::write_file(bin / "plain", "data");
  ::chmod((bin / "tool").c_str(), 0755);
  const std::string b = bin.string();
  EXPECT_EQ(find_program_on_path("tool", "/nonexistent:" + b), b + "/tool");
  EXPECT_EQ(find_program_on_path("plain", b), "");
  EXPECT_EQ(find_program_on_path("tool", ""), "");
  EXPECT_EQ(find_program_on_path("../bin/tool", b), "");
  // "." and empty entries are never searched, even where the program is.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(bin);
  EXPECT_EQ(find_program_on_path("tool", ".::bin"), "");
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace qel
