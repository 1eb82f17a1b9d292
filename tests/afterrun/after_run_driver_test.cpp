// The end of a run with the after-run boxes, in process: the driver hangs up when either box is
// checked, shows the shutdown's outcome in the status line and closes the window only when the
// shutdown started. The services are mocks on a private bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "afterrun/mock_system_bus.h"
#include "afterrun/system_after_run.h"
#include "cache/header_cache.h"
#include "run/run_control.h"
#include "support/recording_run_view.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Four box combinations run through RunControl in process, each against fresh mocks. The test
// checks the hang-up line, the status line, how often the window was closed and the bus calls
// made.
TEST(AfterRunDriver, BoxesDecideWhatHappensAtTheEnd) {
  // Expected in every case that hangs up.
  const std::string deactivate =
      "DeactivateConnection /org/freedesktop/NetworkManager/ActiveConnection/0";
  struct Case {
    const char* name;
    bool dialup_box;
    bool shutdown_box;
    std::vector<std::string> refuse;
    std::string status_line;  // empty: the run's summary
    // How many times the view was asked to close its window.
    int exits;
    Calls calls;
  };
  const Case cases[] = {
      {"shutdown", false, true, {}, "SHUTDOWN STARTED", 1, {deactivate, "PowerOffWithFlags 1"}},
      {"dial-up", true, false, {}, "", 0, {deactivate}},
      {"neither", false, false, {}, "", 0, {}},
      {"shutdown refused",
       true,
       true,
       {"--refuse", "PowerOffWithFlags"},
       "ExitWindowsEx(EWX_SHUTDOWN):  Access denied",
       0,
       {deactivate, "PowerOffWithFlags 1"}},
  };
  // Saved so it can be restored after each run, since a run may change the working directory.
  const std::string old_cwd = std::filesystem::current_path().string();
  for (const auto& c : cases) {
    // Every case offers a gsm device and logind; only the refused case adds a refusal.
    std::vector<std::string> services{"--nm", "gsm", "--logind"};
    services.insert(services.end(), c.refuse.begin(), c.refuse.end());
    test::MockSystemBus bus(services);
    ASSERT_FALSE(bus.address().empty()) << c.name;

    test::ScriptedNntpServer server;
    server.add_connection()
        .greet()
        .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
        .expect("xover 1-2", test::overview({test::xover_line(1, "other (1/2)")}))
        .expect("QUIT", "205 bye\r\n");
    test::TempDir target;
    test::RecordingRunView view;
    view.set_target_directory(target.path().string());
    view.set_option(OptionBox::disconnect_dialup, c.dialup_box);
    view.set_option(OptionBox::shutdown_computer, c.shutdown_box);
    RunSettings settings;
    settings.news_server = server.host();
    settings.nntp_port = server.port();
    settings.set_group_list("ACTIVE: alt.test");
    settings.user_suf_1 = ".txt";
    settings.target_directory = target.path().string();
    HeaderCache cache;
    // The bus address is passed in rather than read from the environment. The polls allow up to 30
    // status queries, 20 ms apart.
    SystemAfterRun after_run(BusAddress{bus.address()}, DialupPolls{30, 20ms});
    RunControl control(view, settings, cache, after_run);
    RunLimits limits;
    limits.reconnect_wait = 0ms;
    limits.reconnect_attempts = 1;
    control.set_limits(limits);
    // On failure the status line shows why the run did not start.
    ASSERT_TRUE(control.start_run()) << view.status_line();
    // Returns after the run, including its after-run actions.
    control.wait();
    std::filesystem::current_path(old_cwd);

    const std::string log = view.status_window();
    const auto hung_up = log.find("Dialup connection terminated\r\n");
    // Either box leads to a hang-up, so the line appears exactly when one of them is checked.
    EXPECT_EQ(hung_up != std::string::npos, c.dialup_box || c.shutdown_box) << c.name << log;
    if (hung_up != std::string::npos) {
      // The hang-up is logged before the summary.
      EXPECT_LT(hung_up, log.find("Download completed")) << log;
    }
    if (c.status_line.empty()) {
      // With no shutdown the status line keeps the run's summary.
      EXPECT_TRUE(contains(view.status_line(), "Download completed")) << c.name;
    } else {
      EXPECT_EQ(view.status_line(), c.status_line) << c.name;
    }
    // Only a shutdown that started closes the window; a refused one leaves it open with the
    // refusal shown.
    EXPECT_EQ(view.exits(), c.exits) << c.name;
    Calls calls;
    for (const auto& call : bus.finish()) {
      if (call != "GetDevices") calls.push_back(call);  // the mock's own look-up
    }
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace qel
