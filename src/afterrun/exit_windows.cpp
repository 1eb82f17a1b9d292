#include "afterrun/exit_windows.h"

namespace qel {

namespace {

struct ExitMode {
  int mode;
  ExitAction action;
  bool force;
  const char* label;
  const char* started;
};

constexpr ExitMode kModes[] = {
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

}  // namespace

void exitWindows(int mode, std::string& text, ShutdownApi& api) {
  if (mode == kExitNothing) return;
  const ExitMode* found = nullptr;
  for (const auto& m : kModes) {
    if (m.mode == mode) found = &m;
  }
  if (found == nullptr) {
    text += "Unknown mode passed";
    return;
  }
  // The system checks the right to shut down as part of the call, so there is no separate
  // privilege step whose failure could come first.
  std::string error_text;
  if (api.exit_windows_ex(found->action, found->force, error_text) != 0) {
    text += found->label;
    text += error_text;
  } else {
    text += found->started;
  }
}

}  // namespace qel
