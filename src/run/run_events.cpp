#include "run/run_events.h"

namespace qel {

void FetchEvents::prepare_fetch() {
  std::lock_guard lock(mutex_);
  created_ = true;
  article_done_ = false;
}

void FetchEvents::set_article_done() {
  {
    std::lock_guard lock(mutex_);
    article_done_ = true;
  }
  cv_.notify_all();
}

void FetchEvents::request_retrim() {
  {
    std::lock_guard lock(mutex_);
    if (!created_) return;
    retrim_requested_ = true;
  }
  cv_.notify_all();
}

void FetchEvents::reset_retrim() {
  std::lock_guard lock(mutex_);
  retrim_requested_ = false;
}

FetchEvents::Which FetchEvents::wait_either() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return article_done_ || retrim_requested_; });
  return article_done_ ? Which::article_done : Which::retrim_requested;
}

bool RunGate::pass() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !paused_ || cancelled_; });
  return !cancelled_;
}

bool RunGate::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void RunGate::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void RunGate::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  cv_.notify_all();
}

void RunGate::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

void RunGate::rearm() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  cancelled_ = false;
}

bool RunGate::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + duration;
  // A paused run keeps sleeping past its time until it is resumed or cancelled.
  while (!cancelled_) {
    if (cv_.wait_until(lock, until, [&] { return cancelled_; })) break;
    if (!paused_) return true;
    cv_.wait(lock, [&] { return !paused_ || cancelled_; });
  }
  return false;
}

}  // namespace qel
