// Carries a call from a run's threads over to the window thread and waits for it, as a window
// message performed synchronously. Unlike a plain blocking queued call it has a way out: once
// the window closes, waiting calls return their fallback and later ones are not made, so a
// worker never hangs on a window that is going away.
#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace qel {

class GuiCalls {
 public:
  // Calls run in the thread of `context`, which must outlive every call or close() first.
  explicit GuiCalls(QObject* context)
      : context_(context), thread_(context->thread()), state_(std::make_shared<State>()) {}
  ~GuiCalls() { close(); }
  GuiCalls(const GuiCalls&) = delete;
  GuiCalls& operator=(const GuiCalls&) = delete;

  // Runs f in the window thread and returns its result, or `fallback` once closed. A call made
  // in the window thread itself runs at once, closed or not.
  template <typename R, typename F>
  R call(F&& f, R fallback) {
    // In the window thread the window is there until its destructor has run.
    if (QThread::currentThread() == thread_) return f();
    auto pending = std::make_shared<Pending>();
    R result = fallback;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return fallback;
    }
    // The lambda touches f and result (on this stack) only after it has marked the call
    // started, and the wait below does not return while a started call is running.
    QMetaObject::invokeMethod(
        context_,
        [state = state_, pending, &f, &result] {
          {
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
            pending->started = true;
          }
          result = f();
          {
            std::lock_guard lock(state->mutex);
            pending->done = true;
          }
          state->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock,
                         [&] { return pending->done || (state_->closed && !pending->started); });
    return pending->done ? result : fallback;
  }

  template <typename F>
  void call(F&& f) {
    call(
        [&f] {
          f();
          return true;
        },
        false);
  }

  // From now on calls from other threads return their fallback; waiting ones are released.
  void close() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  struct Pending {
    bool started = false;
    bool done = false;
  };

  QObject* context_;
  QThread* thread_;
  std::shared_ptr<State> state_;
};

}  // namespace qel
