// What a run asks of the after-run actions: hanging up dial-up connections and shutting the
// computer down. The default has no dial-up library and shuts nothing down.
#pragma once

#include <string>

namespace qel {

class AfterRun {
 public:
  virtual ~AfterRun() = default;
  // Whether the remote-access library was loaded when the window opened.
  virtual bool dialup_loaded() const { return false; }
  // The status-line text when it was not, shown at a message level above 1.
  virtual std::string dialup_load_message() const {
    return "Cannot load QelRas.dll (no dial-up library on this system)";
  }
  // Hangs up every dial-up connection; the text for the log, empty when nothing to say.
  virtual std::string hang_up_dialup() { return {}; }
  // Shuts the computer down (mode 1); the text for the status line.
  virtual std::string exit_windows(int /*mode*/) { return {}; }
  // Whether the last exit_windows started what it asked for.
  virtual bool exit_started() const { return false; }
};

}  // namespace qel
