// A whole qel-cli run with the after-run boxes set, against the scripted news server and mock
// NetworkManager and logind services on a private bus: the machine's own system bus is never
// reached, so nothing here can power anything off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "afterrun/mock_system_bus.h"
#include "e2e/e2e_support.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// A plain substring search, so expected text can sit anywhere in the output, not only at a line
// start.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case starts its own mock bus and scripted news server and runs the real command-line binary
// with the case's options appended. It then checks the exit code, the printed lines and the bus
// calls the mocks recorded, in order.
TEST(AfterRunCli, RunEndsWithTheAfterRunActions) {
  struct Case {
    const char* name;
    // Options for the mock bus helper; "--refuse" makes the named method fail.
    std::vector<std::string> services;
    std::vector<std::string> options;
    int exit_code;
    std::vector<std::string> out_lines;  // each must be in the output
    std::string last_line;               // empty: no shutdown text at all
    // Recorded calls in the order made, with the mock's GetDevices look-ups removed below.
    std::vector<std::string> calls;
  };
  // The case using this refusal expects exit code 4, with the refusal as the last printed line.
  const std::string shutdown_refused = "ExitWindowsEx(EWX_SHUTDOWN):  Access denied";
  const Case cases[] = {
      {"shutdown",
       {"--logind"},
       {"--shutdown"},
       0,
       {},
       "SHUTDOWN STARTED",
       {"PowerOffWithFlags 1"}},
      {"shutdown refused",
       {"--logind", "--refuse", "PowerOffWithFlags"},
       {"--shutdown"},
       4,
       {},
       shutdown_refused,
       {"PowerOffWithFlags 1"}},
      {"hang-up and shutdown",
       {"--nm", "gsm", "--logind"},
       {"--disconnect-dialup", "--shutdown"},
       0,
       {"Dialup connection terminated"},
       "SHUTDOWN STARTED",
       {"DeactivateConnection /org/freedesktop/NetworkManager/ActiveConnection/0",
        "PowerOffWithFlags 1"}},
      // A box saved in the settings does not power off a run from a terminal.
      {"saved box only",
       {"--nm", "gsm", "--logind"},
       {"--set", "ZEDE/shutdown_computer=1", "--set", "ZEDE/disconnect_dialup=1"},
       0,
       {},
       "",
       {}},
  };
  for (const auto& c : cases) {
    MockSystemBus bus(c.services);
    // ASSERT returns from the whole test, so a helper that gives no address skips the remaining
    // cases.
    ASSERT_FALSE(bus.address().empty()) << c.name;
    // Set before the run so the child process inherits it and talks to the private bus.
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1), 0);

    ScriptedNntpServer server;
    // One scripted connection covers the whole run; any command off the script shows up in
    // failures(), which is expected to be empty.
    server.add_connection()
        .greet()
        .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
        .expect("xover 1-2", overview({xover_line(1, "other (1/2)"), xover_line(2, "x")}))
        .expect("QUIT", "205 bye\r\n");
    TempDir settings, target;
    // A fresh settings file means no saved box from elsewhere applies. One reconnect attempt with
    // no wait keeps a failing run short.
    std::vector<std::string> args{QEL_CLI_PATH,
                                  "--settings",
                                  (settings / "qel.ini").string(),
                                  "--server",
                                  "127.0.0.1:" + server.port_text(),
                                  "--group",
                                  "alt.test",
                                  "--types",
                                  ".txt",
                                  "--all",
                                  "--target",
                                  target.path().string(),
                                  "--level",
                                  "2",
                                  "--reconnect-attempts",
                                  "1",
                                  "--reconnect-wait",
                                  "0"};
    // The case's options come after the fixed ones.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = run_process(args, 60s);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Joins stdout and stderr only to print them when a check fails.
    const std::string shown = r.out + "\n--- stderr\n" + r.err;

    EXPECT_FALSE(r.timed_out) << c.name << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << shown;
    // Stopped before failures() is read.
    server.stop();
    EXPECT_EQ(server.failures(), Calls{}) << c.name;
    EXPECT_TRUE(contains(r.out, "Download completed")) << c.name << shown;
    for (const auto& line : c.out_lines) EXPECT_TRUE(contains(r.out, line)) << c.name << shown;
    if (c.last_line.empty()) {
      // An empty last_line means no action started at all, so no "STARTED" may appear anywhere.
      EXPECT_FALSE(contains(r.out, "STARTED")) << c.name << shown;
    } else {
      const auto lines = lines_of(r.out);
      ASSERT_FALSE(lines.empty()) << c.name;
      // The outcome must be the very last line, after the download summary.
      EXPECT_EQ(lines.back(), c.last_line) << c.name << shown;
    }
    Calls calls;
    // finish() closes the helper's input and gathers its CALL lines; comparing the whole vector
    // also checks that the hang-up comes before the power-off.
    for (const auto& call : bus.finish()) {
      if (call != "GetDevices") calls.push_back(call);  // the mock's own look-up
    }
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace qel::test
