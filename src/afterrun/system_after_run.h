// The after-run actions on this machine: dial-up hang-up through NetworkManager and shutdown
// through systemd-logind, both on the system bus. Made by the front end when it opens, which
// is when the dial-up service is looked for (once, as the window does); used by the run's
// worker thread at the run's end.
#pragma once

#include <string>

#include "afterrun/dialup_api.h"
#include "afterrun/system_bus.h"
#include "run/after_run.h"

namespace qel {

class SystemAfterRun : public AfterRun {
 public:
  explicit SystemAfterRun(BusAddress where = {}, DialupPolls polls = {});

  // Whether the dial-up service was found; without it the window clears and disables the
  // Disconnect Dialup Connection box.
  bool dialup_loaded() const override { return load_error_.empty(); }
  // The status-line text for a missing dial-up service, shown at a message level above 1;
  // empty when it was found.
  std::string dialup_load_message() const override;

  std::string hang_up_dialup() override;
  std::string exit_windows(int mode) override;

  bool exit_started() const override { return exit_started_; }

 private:
  BusAddress where_;
  DialupPolls polls_;
  std::string load_error_;
  bool exit_started_ = false;
};

}  // namespace qel
