// Shutdown through systemd-logind: power-off, reboot, and ending the user's session for a
// log-off. logind checks the caller's right itself (polkit, and it may ask the user).
#pragma once

#include <string>
#include <utility>

#include "afterrun/shutdown_api.h"
#include "afterrun/system_bus.h"

namespace qel {

class LogindShutdown : public ShutdownApi {
 public:
  explicit LogindShutdown(BusAddress where) : where_(std::move(where)) {}

  int exit_windows_ex(ExitAction action, bool force, std::string& error_text) override;

 private:
  BusAddress where_;
};

}  // namespace qel
