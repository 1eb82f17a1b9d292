#include "run/run_control.h"

#include <cstdio>

#include "platform/clock.h"

namespace qel {

RunControl::RunControl(RunView& view, RunSettings& settings, HeaderCache& cache,
                       AfterRun& after_run)
    : view_(view),
      guard_(view),
      settings_(settings),
      cache_(cache),
      after_run_(after_run),
      log_(&guard_, [this] { return settings_.message_level.load(); }) {}

RunControl::~RunControl() {
  // The window is going: a worker still running reaches neither it nor the log any more, so
  // joining it cannot wait on the window thread.
  guard_.close();
  log_.stop("");
  {
    std::lock_guard lock(run_mutex_);
    if (run_) {
      gate_.cancel();
      run_->interrupt();
    }
  }
  if (worker_.joinable()) worker_.join();
}

bool RunControl::start_run() {
  refusal_ = {};
  if (running()) {
    refusal_ = {false, std::string(kRunStillFinishing), RunValidation::Focus::none};
    view_.set_status_line(kRunStillFinishing);
    return false;
  }
  if (worker_.joinable()) worker_.join();
  run_start_ = std::time(nullptr);
  const RunValidation v = validate_run(settings_, settings_.target_directory, nzb_ != nullptr);
  if (!v.ok) {
    refusal_ = v;
    view_.set_status_line(v.message);
    return false;
  }
  log_.start();
  log_.clear_status_window();
  log_.show(time_stamp(run_start_) + ":  Download started\r\n");
  stats_.reset();
  view_.set_rate_timer(true);
  view_.set_rate("");
  stats_.set_line_total(0);
  settings_.rebuild_suffix_mask();

  gate_.rearm();
  RunShared shared{guard_,     settings_, log_,       stats_,     cache_, gate_,    events_,
                   after_run_, limits_,   run_start_, list_only_, nzb_,   nzb_out_, nzb_notes_};
  auto run = std::make_shared<Run>(shared);
  {
    std::lock_guard lock(run_mutex_);
    run_ = run;
  }
  worker_active_ = true;
  view_.set_run_controls(true);
  worker_ = std::thread([this, run] { worker_body(run); });
  return true;
}

void RunControl::worker_body(std::shared_ptr<Run> run) {
  run->run_driver();
  if (run->outcome().cancelled) {
    // Stop ended the run: the window's cleanup, without a further log line.
    run->set_run_controls_idle();
  }
  // The rate timer has stopped, so nothing moves the bar after this: full for a run that did
  // all it was asked, empty for one stopped, cut short or ended with errors.
  const bool done = run->outcome().completed && !run->outcome().failed();
  guard_.set_progress(done ? 100 : 0);
  guard_.set_percentage(done ? " 100%" : "");
  {
    std::lock_guard lock(run_mutex_);
    outcome_ = run->outcome();
    run_.reset();
  }
  {
    std::lock_guard lock(ended_mutex_);
    worker_active_ = false;
  }
  ended_.notify_all();
}

void RunControl::end_cancelled_run(const std::string& line, bool to_status_window) {
  // The closing line goes first and the log takes nothing after it; only then is the worker
  // woken, so what it writes on its way out is refused.
  if (to_status_window) {
    log_.stop(line);
  } else {
    guard_.close();
    log_.stop_closing(line);
  }
  gate_.cancel();
  std::lock_guard lock(run_mutex_);
  if (run_) run_->interrupt();
}

void RunControl::stop() {
  if (!running()) return;
  gate_.pause();
  if (!view_.ask_yes_no(kCancelQuestion, kCancelCaption)) {
    gate_.resume();
    return;
  }
  cancel_run();
}

void RunControl::cancel_run() {
  if (!running()) return;
  const std::int64_t seconds = std::time(nullptr) - run_start_;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%s:  Download cancelled by user, duration %s,  %llu total bytes transfered.%s",
                time_stamp().c_str(), format_duration(seconds).c_str(),
                static_cast<unsigned long long>(stats_.bytes_total()), "\r\n");
  end_cancelled_run(buf, true);
}

bool RunControl::close_window() {
  if (running()) {
    if (!view_.ask_yes_no(kCancelQuestion, kCancelCaption)) return false;
    const std::int64_t seconds = std::time(nullptr) - run_start_;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s:  dialog closed: Download cancelled by user, duration %s.%s",
                  time_stamp().c_str(), format_duration(seconds).c_str(), "\r\n");
    end_cancelled_run(buf, false);
  } else {
    guard_.close();
    log_.close();
  }
  return true;
}

void RunControl::wait() {
  if (worker_.joinable()) worker_.join();
}

bool RunControl::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(ended_mutex_);
  return ended_.wait_for(lock, timeout, [this] { return !worker_active_.load(); });
}

RunOutcome RunControl::last_outcome() const {
  std::lock_guard lock(run_mutex_);
  return outcome_;
}

}  // namespace qel
