// A run as its window sees it: Run starts the worker thread, Stop and closing the window ask
// and stop it cooperatively, Re-Trim Now signals the download, and the end of a run puts the
// window back to idle. One object for the life of the window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cache/header_cache.h"
#include "run/after_run.h"
#include "run/run_driver.h"
#include "run/run_events.h"
#include "run/run_log.h"
#include "run/run_validation.h"
#include "run/run_view.h"
#include "run/transfer_stats.h"
#include "run/view_guard.h"
#include "settings/run_settings.h"

namespace qel {

// The question Stop and closing the window ask while a run goes on, and its caption.
inline constexpr const char* kCancelQuestion = "Confirm Cancel of Search and Download";
inline constexpr const char* kCancelCaption = "Cancel Confirmation";

// Status line text when Run is pressed while the last run is still finishing.
inline constexpr std::string_view kRunStillFinishing =
    "The last run is still finishing, press Run again in a moment";

class RunControl {
 public:
  RunControl(RunView& view, RunSettings& settings, HeaderCache& cache, AfterRun& after_run);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  void set_limits(const RunLimits& limits) { limits_ = limits; }
  void set_list_only(bool list_only) { list_only_ = list_only; }
  // The next runs download these NZB files' articles instead of scanning the groups; null
  // goes back to scanning.
  // `notes`: what reading them said (refused segments, gaps), logged at the run's start.
  void set_nzb(std::shared_ptr<const std::vector<NzbDocument>> nzb, std::string notes = {}) {
    nzb_ = std::move(nzb);
    nzb_notes_ = std::move(notes);
  }
  // The next runs write the complete files their scan finds to this NZB file ("" none).
  void set_nzb_out(std::string path) { nzb_out_ = std::move(path); }

  // Run: validates (the message goes to the status line), then starts the worker. False when
  // no run was started; the status line then says why, also when the last run, whose window
  // is already idle, is still finishing its closing steps.
  bool start_run();
  // Why the last start_run() refused, with the field to focus (focus none when it started).
  const RunValidation& refusal() const { return refusal_; }
  // Stop: pauses the run, asks, and ends it (Yes) or lets it go on (No).
  void stop();
  // Stop without asking (Ctrl-C in a terminal): the same as Stop answered Yes.
  void cancel_run();
  // Closing the window: true when the window may close. From then on the run calls the view
  // no more; a call it had already made still needs the window thread, so a window whose view
  // waits for its own thread keeps carrying such calls out until running() is false (or
  // wait_for() returns true) before it destroys this object.
  bool close_window();
  // Re-Trim Now.
  void retrim_now() { events_.request_retrim(); }

  // A run is active (its worker has not finished).
  bool running() const { return worker_active_.load(); }
  // Waits until the worker has finished (front ends without an event loop).
  void wait();
  // Waits at most timeout for the worker to finish; true when it has.
  bool wait_for(std::chrono::milliseconds timeout);
  // The outcome of the last finished run.
  RunOutcome last_outcome() const;

  TransferStats& stats() { return stats_; }
  // The rate timer's tick, for the front end's one-second timer.
  TransferStats::Tick tick() { return stats_.tick(); }

 private:
  void worker_body(std::shared_ptr<Run> run);
  void end_cancelled_run(const std::string& log_line, bool to_status_window);

  RunView& view_;
  ViewGuard guard_;  // what the run and the log call
  RunSettings& settings_;
  HeaderCache& cache_;
  AfterRun& after_run_;
  RunLimits limits_;
  bool list_only_ = false;
  std::shared_ptr<const std::vector<NzbDocument>> nzb_;
  std::string nzb_notes_;
  std::string nzb_out_;

  RunLog log_;
  TransferStats stats_;
  RunGate gate_;
  FetchEvents events_;
  std::time_t run_start_ = 0;

  std::thread worker_;
  std::atomic<bool> worker_active_{false};
  std::mutex ended_mutex_;
  std::condition_variable ended_;
  mutable std::mutex run_mutex_;
  std::shared_ptr<Run> run_;
  RunOutcome outcome_;
  RunValidation refusal_;
};

}  // namespace qel
