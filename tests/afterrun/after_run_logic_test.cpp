// Dial-up hang-up and shutdown over scripted platform operations: every line of the outcome,
// in order, and which operations were asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "afterrun/exit_windows.h"
#include "afterrun/hang_up_dialup.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

// Marks a connection whose status never turns into the invalid-handle result.
constexpr int kNeverGone = -1;

// Connections named "c0", "c1", ...; each goes down after a number of status queries.
struct FakeDialup : DialupApi {
  // Operations listed here make has_operation() return false.
  std::set<DialupOperation> missing;
  // Returned after the table is filled, so an error can come with entries, as in the too-small
  // case.
  int enumerate_code = kDialupOk;
  std::vector<int> queries_until_gone;  // one per connection; kNeverGone stays up
  std::map<int, int> hang_up_codes;     // by connection index
  // Lets the test check that a missing operation stops things before enumeration.
  bool enumerated = false;
  std::vector<std::string> hung_up;
  // Status queries made so far, counted by handle.
  std::map<std::string, int> queries;

  bool has_operation(DialupOperation op) const override { return !missing.contains(op); }
  // Fills at most room entries. The table-too-small case expects 20 of its 25 connections hung up,
  // which is what the room allows.
  int enumerate_connections(int room, std::vector<DialupConnection>& out) override {
    enumerated = true;
    for (std::size_t i = 0; i < queries_until_gone.size() && static_cast<int>(i) < room; ++i) {
      out.push_back({"c" + std::to_string(i)});
    }
    return enumerate_code;
  }
  int hang_up(const DialupConnection& c) override {
    // Handles are "c" plus the index, so the digits after the first character give it back.
    const int index = std::stoi(c.handle.substr(1));
    // A configured code is returned without recording the connection as hung up.
    if (hang_up_codes.contains(index)) return hang_up_codes[index];
    hung_up.push_back(c.handle);
    return kDialupOk;
  }
  int connect_status(const DialupConnection& c) override {
    // The threshold query and later ones report the connection gone. With a threshold of 3, the
    // first two queries give kDialupOk and the third gives kDialupInvalidHandle.
    const int asked = ++queries[c.handle];
    const int until = queries_until_gone[std::stoi(c.handle.substr(1))];
    return until != kNeverGone && asked >= until ? kDialupInvalidHandle : kDialupOk;
  }
};

// Each case starts from an "earlier" line, so the test also checks that the outcome is appended
// rather than overwriting.
TEST(HangUpDialup, OutcomeLines) {
  struct Case {
    const char* name;
    FakeDialup api;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"none active", {}, "No Dialup connections terminated\r\n"});
  {
    FakeDialup two;
    // c0 is gone at its first query and c1 at its third; both count.
    two.queries_until_gone = {1, 3};
    cases.push_back({"two going down", two, "2 Dialup connections terminated\r\n"});
  }
  {
    FakeDialup one;
    one.queries_until_gone = {2};
    cases.push_back({"one going down", one, "Dialup connection terminated\r\n"});
  }
  {
    FakeDialup failed;
    failed.queries_until_gone = {1, 1, 1};
    // Connection 1 refuses with code 668. The error names that index, and only the other two are
    // counted.
    failed.hang_up_codes[1] = 668;
    cases.push_back({"second hang-up refused", failed,
                     "Error hanging up dialup connections 1, error code = 668\r\n"
                     "2 Dialup connections terminated\r\n"});
  }
  {
    FakeDialup missing;
    missing.queries_until_gone = {1};
    // Only the hang-up operation is missing, so one error line appears and nothing is enumerated.
    missing.missing = {DialupOperation::hang_up};
    cases.push_back({"hang-up missing", missing,
                     "Cannot get proc address for RasHangUp from rasapi32.dll\r\n"
                     "No Dialup connections terminated\r\n"});
  }
  {
    FakeDialup none;
    none.queries_until_gone = {1};
    // Each missing operation gets its own line, in the order enumerate, hang-up, status, before
    // anything is enumerated.
    none.missing = {DialupOperation::enumerate_connections, DialupOperation::hang_up,
                    DialupOperation::connect_status};
    cases.push_back({"all missing", none,
                     "Cannot get proc address for RasEnumConnections from rasapi32.dll\r\n"
                     "Cannot get proc address for RasHangUp from rasapi32.dll\r\n"
                     "Cannot get proc address for RasGetConnectStatus from rasapi32.dll\r\n"
                     "No Dialup connections terminated\r\n"});
  }
  {
    // More than the table holds: the ones that fit are still hung up.
    FakeDialup full;
    full.queries_until_gone.assign(25, 1);
    full.enumerate_code = kDialupBufferTooSmall;
    cases.push_back({"table too small", full,
                     "Error enumerating dialup connections, buffer too small\r\n"
                     "20 Dialup connections terminated\r\n"});
  }
  {
    FakeDialup memory;
    // No connections and an out-of-memory code: only the error line and the zero count.
    memory.enumerate_code = kDialupNoMemory;
    cases.push_back({"out of memory", memory,
                     "Error enumerating dialup connections, out of memory\r\n"
                     "No Dialup connections terminated\r\n"});
  }
  {
    FakeDialup other;
    // An unknown code is printed as its number.
    other.enumerate_code = 111;
    cases.push_back({"other enumeration error", other,
                     "Error enumerating dialup connections, error code = 111\r\n"
                     "No Dialup connections terminated\r\n"});
  }
  for (auto& c : cases) {
    std::string text = "earlier\r\n";
    // Up to five status queries per connection, with no wait between them.
    hangUpDialup(text, &c.api, DialupPolls{5, 0ms});
    EXPECT_EQ(text, "earlier\r\n" + c.text) << c.name;
    // A missing operation stops everything before the enumeration.
    EXPECT_EQ(c.api.enumerated, c.api.missing.empty()) << c.name;
    if (!c.api.missing.empty()) {
      EXPECT_TRUE(c.api.hung_up.empty()) << c.name;
    }
  }
}

TEST(HangUpDialup, WithoutTheServiceNothingIsTerminated) {
  std::string text;
  // With no service, only the zero count is written.
  hangUpDialup(text, nullptr);
  EXPECT_EQ(text, "No Dialup connections terminated\r\n");
}

TEST(HangUpDialup, AConnectionThatNeverGoesDownIsLeftAfterTheLastQuery) {
  FakeDialup api;
  // c0 never goes down; c1 is gone at its first query.
  api.queries_until_gone = {kNeverGone, 1};
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  hangUpDialup(text, &api, DialupPolls{4, 20ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, "Dialup connection terminated\r\n");
  // The never-gone connection is queried up to the limit of 4 and then left. It is still hung up
  // but not counted.
  EXPECT_EQ(api.queries["c0"], 4);
  EXPECT_EQ(api.queries["c1"], 1);
  EXPECT_EQ(api.hung_up, (std::vector<std::string>{"c0", "c1"}));
  // Four queries have three waits between them: 3 × 20 ms = 60 ms.
  EXPECT_GE(waited, 60ms);  // a wait between the queries
}

struct FakeShutdown : ShutdownApi {
  std::string refusal;  // empty: the call succeeds
  std::vector<std::pair<ExitAction, bool>> calls;
  // Records each request. A refusal returns -1 and hands its text back as the error.
  int exit_windows_ex(ExitAction action, bool force, std::string& error_text) override {
    calls.emplace_back(action, force);
    if (refusal.empty()) return 0;
    error_text = refusal;
    return -1;
  }
};

// The modes follow the table: 0 logs off, 1 shuts down, 2 reboots and 8 powers off, and adding 4
// sets force, so 5 is a forced shutdown. Each mode is run once allowed and once refused.
TEST(ExitWindows, ModesTextsAndCalls) {
  struct Case {
    int mode;
    ExitAction action;
    bool force;
    const char* label;
    const char* started;
  };
  const Case cases[] = {
      {0, ExitAction::log_off, false, "ExitWindowsEx(EWX_LOGOFF):  ", "LOGOFF STARTED"},
      {1, ExitAction::shut_down, false, "ExitWindowsEx(EWX_SHUTDOWN):  ", "SHUTDOWN STARTED"},
      {2, ExitAction::reboot, false, "ExitWindowsEx(EWX_REBOOT):  ", "SHUTDOWN/REBOOT STARTED"},
      {4, ExitAction::log_off, true, "ExitWindowsEx(EWX_LOGOFF | EWX_FORCE):  ", "LOGOFF STARTED"},
      {5, ExitAction::shut_down, true,
       "ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE):  ", "SHUTDOWN STARTED"},
      {6, ExitAction::reboot, true,
       "ExitWindowsEx(EWX_REBOOT | EWX_FORCE):  ", "SHUTDOWN/REBOOT STARTED"},
      {8, ExitAction::power_off, false, "ExitWindowsEx(EWX_POWEROFF):  ", "POWERDOWN STARTED"},
      {12, ExitAction::power_off, true,
       "ExitWindowsEx(EWX_POWEROFF | EWX_FORCE):  ", "POWERDOWN STARTED"},
  };
  for (const auto& c : cases) {
    FakeShutdown allowed;
    std::string text;
    exitWindows(c.mode, text, allowed);
    // Success writes only the STARTED text, and exactly one request is made.
    EXPECT_EQ(text, c.started) << c.mode;
    ASSERT_EQ(allowed.calls.size(), 1u) << c.mode;
    EXPECT_EQ(allowed.calls[0].first, c.action) << c.mode;
    EXPECT_EQ(allowed.calls[0].second, c.force) << c.mode;

    FakeShutdown refused;
    refused.refusal = "Interactive authentication required.";
    text.clear();
    exitWindows(c.mode, text, refused);
    // A refusal writes the call's label followed by the error text, with no STARTED line.
    EXPECT_EQ(text, std::string(c.label) + "Interactive authentication required.") << c.mode;
  }
}

TEST(ExitWindows, NothingAndUnknownModesMakeNoCall) {
  // -1 writes nothing; 3, 7 and 16 are not in the mode table and are reported as unknown, with no
  // request made.
  for (const auto& [mode, text_expected] :
       std::vector<std::pair<int, std::string>>{{-1, ""},
                                                {3, "Unknown mode passed"},
                                                {7, "Unknown mode passed"},
                                                {16, "Unknown mode passed"}}) {
    FakeShutdown api;
    std::string text;
    exitWindows(mode, text, api);
    EXPECT_EQ(text, text_expected) << mode;
    EXPECT_TRUE(api.calls.empty()) << mode;
  }
}

}  // namespace
}  // namespace qel
