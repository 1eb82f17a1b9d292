#include "afterrun/logind_shutdown.h"

#include <cstdint>

namespace qel {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// logind's flag that holds even root back while something inhibits the shutdown.
constexpr std::uint64_t kRootChecksInhibitors = 1;

// Time for the user to answer the system's own authentication prompt.
constexpr std::uint64_t kCallTimeoutUsec = 120ULL * 1000 * 1000;

}  // namespace

int LogindShutdown::exit_windows_ex(ExitAction action, bool force, std::string& error_text) {
  SystemBus bus(where_);
  if (bus.get() == nullptr) {
    error_text = bus.open_error_text();
    return -1;
  }
  BusMessage call;
  int r = 0;
  const auto method = [&](const char* name) {
    return sd_bus_message_new_method_call(bus.get(), call.out(), kService, kPath, kManager, name);
  };
  switch (action) {
    case ExitAction::log_off:
      // "auto": the caller's own session, or the user's display session.
      r = method("TerminateSession");
      if (r >= 0) r = sd_bus_message_append(call.get(), "s", "auto");
      break;
    case ExitAction::shut_down:
    case ExitAction::power_off:
    case ExitAction::reboot: {
      const bool reboot = action == ExitAction::reboot;
      if (force) {
        // logind lets an inhibitor be overridden by those it allows to (root, or polkit).
        r = method(reboot ? "Reboot" : "PowerOff");
        if (r >= 0) r = sd_bus_message_append(call.get(), "b", 1);
      } else {
        r = method(reboot ? "RebootWithFlags" : "PowerOffWithFlags");
        if (r >= 0) r = sd_bus_message_append(call.get(), "t", kRootChecksInhibitors);
      }
      break;
    }
  }
  BusError error;
  if (r >= 0) r = sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, error.get(), nullptr);
  if (r < 0) {
    error_text = error.text(r);
    return -1;
  }
  return 0;
}

}  // namespace qel
