// The after-run actions over the real D-Bus protocol, against mock NetworkManager and logind
// services on a private bus (never the machine's own: nothing here can power anything off).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "afterrun/mock_system_bus.h"
#include "afterrun/system_after_run.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Prefix of the mock's active-connection paths; each expected call ends in the connection's
// position in the --nm list, counted from 0.
constexpr const char* kActive = "/org/freedesktop/NetworkManager/ActiveConnection/";

// The calls that change something (the mock's own look-ups left out).
Calls deactivations(const Calls& calls) {
  // Keeps only the DeactivateConnection calls, in the order the bus recorded them.
  Calls out;
  for (const auto& c : calls) {
    if (c.starts_with("DeactivateConnection ")) out.push_back(c);
  }
  return out;
}

TEST(AfterRunBus, HangsUpTheDialupKindsOnly) {
  struct Case {
    const char* connections;
    const char* text;
    Calls deactivated;
  };
  // Each list mixes kinds: in the first, ethernet at position 1 stays up while gsm and cdma go; in
  // the second, bluetooth-panu at 0 stays while bluetooth-dun and pppoe go; wireless alone hangs
  // up nothing.
  const Case cases[] = {
      {"gsm,802-3-ethernet,cdma",
       "2 Dialup connections terminated\r\n",
       {std::string("DeactivateConnection ") + kActive + "0",
        std::string("DeactivateConnection ") + kActive + "2"}},
      {"bluetooth-panu,bluetooth-dun,pppoe",
       "2 Dialup connections terminated\r\n",
       {std::string("DeactivateConnection ") + kActive + "1",
        std::string("DeactivateConnection ") + kActive + "2"}},
      {"802-11-wireless", "No Dialup connections terminated\r\n", {}},
  };
  for (const auto& c : cases) {
    // A fresh bus and after-run object per case, so one case's recorded calls never reach the
    // next.
    test::MockSystemBus bus({"--nm", c.connections});
    ASSERT_FALSE(bus.address().empty());
    SystemAfterRun after_run(BusAddress{bus.address()}, DialupPolls{30, 50ms});
    EXPECT_TRUE(after_run.dialup_loaded()) << c.connections;
    EXPECT_EQ(after_run.dialup_load_message(), "");
    EXPECT_EQ(after_run.hang_up_dialup(), c.text) << c.connections;
    EXPECT_EQ(deactivations(bus.finish()), c.deactivated) << c.connections;
  }
}

TEST(AfterRunBus, WithoutNetworkManagerDialupIsNotLoaded) {
  test::MockSystemBus bus({"--logind"});
  ASSERT_FALSE(bus.address().empty());
  SystemAfterRun after_run(BusAddress{bus.address()});
  // With only logind served, the load fails with the bus error text, yet hang_up_dialup still
  // answers with the none-terminated line and makes no call.
  EXPECT_FALSE(after_run.dialup_loaded());
  EXPECT_EQ(after_run.dialup_load_message(),
            "Cannot load QelRas.dll (Could not get owner of name "
            "'org.freedesktop.NetworkManager': no such name)");
  EXPECT_EQ(after_run.hang_up_dialup(), "No Dialup connections terminated\r\n");
  EXPECT_EQ(bus.finish(), Calls{});
}

TEST(AfterRunBus, ModesReachLogindWithTheirArguments) {
  test::MockSystemBus bus({"--logind"});
  ASSERT_FALSE(bus.address().empty());
  SystemAfterRun after_run(BusAddress{bus.address()});
  // Modes -1 and 3 send nothing, so the seven recorded calls match the other modes in order: 1 and
  // 8 PowerOffWithFlags, 5 and 12 PowerOff, 2 and 6 reboot, 0 TerminateSession.
  const std::pair<int, const char*> modes[] = {
      {1, "SHUTDOWN STARTED"},        {5, "SHUTDOWN STARTED"},
      {2, "SHUTDOWN/REBOOT STARTED"}, {6, "SHUTDOWN/REBOOT STARTED"},
      {8, "POWERDOWN STARTED"},       {12, "POWERDOWN STARTED"},
      {0, "LOGOFF STARTED"},          {-1, ""},
      {3, "Unknown mode passed"}};
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(after_run.exit_windows(mode), text) << mode;
    // Started only when text came back and the mode is known; mode 3 returns text but starts
    // nothing.
    EXPECT_EQ(after_run.exit_started(), *text != '\0' && mode != 3) << mode;
  }
  EXPECT_EQ(bus.finish(),
            (Calls{"PowerOffWithFlags 1", "PowerOff true", "RebootWithFlags 1", "Reboot true",
                   "PowerOffWithFlags 1", "PowerOff true", "TerminateSession auto"}));
}

TEST(AfterRunBus, ARefusalFollowsTheCallLabel) {
  // The mock refuses PowerOff, which mode 12 calls; the error names that call's label, and the
  // refused call is still recorded.
  test::MockSystemBus bus({"--logind", "--refuse", "PowerOff"});
  ASSERT_FALSE(bus.address().empty());
  SystemAfterRun after_run(BusAddress{bus.address()});
  EXPECT_EQ(after_run.exit_windows(12), "ExitWindowsEx(EWX_POWEROFF | EWX_FORCE):  Access denied");
  EXPECT_FALSE(after_run.exit_started());
  EXPECT_EQ(bus.finish(), Calls{"PowerOff true"});
}

TEST(AfterRunBus, NoBusAtAllIsReportedByBothActions) {
  // No mock: the address points at a missing socket, so both actions report the same connect
  // error.
  const BusAddress nowhere{"unix:path=/nonexistent/qel-test-bus"};
  SystemAfterRun after_run(nowhere);
  EXPECT_FALSE(after_run.dialup_loaded());
  EXPECT_EQ(after_run.dialup_load_message(),
            "Cannot load QelRas.dll (cannot connect to the system bus: No such file or "
            "directory)");
  EXPECT_EQ(after_run.exit_windows(1),
            "ExitWindowsEx(EWX_SHUTDOWN):  cannot connect to the system bus: No such file or "
            "directory");
  EXPECT_FALSE(after_run.exit_started());
}

}  // namespace
}  // namespace qel
