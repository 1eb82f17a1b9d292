#include "afterrun/system_after_run.h"

#include <utility>

#include "afterrun/exit_windows.h"
#include "afterrun/hang_up_dialup.h"
#include "afterrun/logind_shutdown.h"
#include "afterrun/nm_dialup.h"

namespace qel {

namespace {

// Does what the shutdown asks and remembers whether it said yes.
class NotingShutdown : public ShutdownApi {
 public:
  NotingShutdown(ShutdownApi& inner, bool& started) : inner_(inner), started_(started) {}
  int exit_windows_ex(ExitAction action, bool force, std::string& error_text) override {
    const int r = inner_.exit_windows_ex(action, force, error_text);
    started_ = r == 0;
    return r;
  }

 private:
  ShutdownApi& inner_;
  bool& started_;
};

}  // namespace

SystemAfterRun::SystemAfterRun(BusAddress where, DialupPolls polls)
    : where_(std::move(where)), polls_(polls), load_error_(NetworkManagerDialup::probe(where_)) {}

std::string SystemAfterRun::dialup_load_message() const {
  if (load_error_.empty()) return {};
  std::string reason = load_error_;
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
  return "Cannot load QelRas.dll (" + reason + ")";
}

std::string SystemAfterRun::hang_up_dialup() {
  std::string text;
  if (!dialup_loaded()) {
    hangUpDialup(text, nullptr, polls_);
    return text;
  }
  NetworkManagerDialup api(where_);
  hangUpDialup(text, &api, polls_);
  return text;
}

std::string SystemAfterRun::exit_windows(int mode) {
  exit_started_ = false;
  LogindShutdown logind(where_);
  NotingShutdown noting(logind, exit_started_);
  std::string text;
  exitWindows(mode, text, noting);
  return text;
}

}  // namespace qel
