// The shutdown call the computer shutdown needs, as the platform offers it: systemd-logind on
// the system bus in production, a scripted fake in tests.
#pragma once

#include <string>

namespace qel {

enum class ExitAction { log_off, shut_down, reboot, power_off };

class ShutdownApi {
 public:
  virtual ~ShutdownApi() = default;
  // Asks for the action; `force` ignores what would hold it back where the system allows it.
  // The system checks the caller's right itself and may ask the user. 0 when started;
  // otherwise another value, with the system's text for the refusal in `error_text`.
  virtual int exit_windows_ex(ExitAction action, bool force, std::string& error_text) = 0;
};

}  // namespace qel
