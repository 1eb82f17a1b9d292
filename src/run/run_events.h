// Signals between the window, the worker and the fetch thread: manual-reset events, and the
// gate through which Stop pauses or ends a run cooperatively.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qel {

// The two manual-reset events of an article fetch: `article_done` (fetch thread to worker) and
// `retrim_requested` (Re-Trim Now to worker). Both come into being at the first fetch of the
// window's life; a Re-Trim request before that has no effect.
class FetchEvents {
 public:
  enum class Which { article_done, retrim_requested };

  // At each fetch: creates the events if missing, else resets `article_done`; a pending
  // re-trim request stays set.
  void prepare_fetch();
  void set_article_done();
  // Re-Trim Now: sets the request when the events exist.
  void request_retrim();
  void reset_retrim();
  // Waits for either event; `article_done` wins when both are set.
  Which wait_either();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool created_ = false;
  bool article_done_ = false;
  bool retrim_requested_ = false;
};

// Every network command, log line and file start of a run passes the gate first. Pausing makes
// those calls wait (a question is open); cancelling makes them fail for good.
class RunGate {
 public:
  // False once the run is cancelled; waits while the run is paused.
  bool pass();
  bool cancelled() const;
  void pause();
  void resume();
  void cancel();
  // A fresh run.
  void rearm();
  // Sleeps for the duration or until the run is cancelled; false when cancelled.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool paused_ = false;
  bool cancelled_ = false;
};

}  // namespace qel
