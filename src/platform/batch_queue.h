// Batches handed from a thread that fills them to one that uses them, in order. A fixed set of
// batches goes round, so neither side allocates per batch and the filling side waits while
// every batch is in use.
#pragma once

#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qel {

template <class Batch>
class BatchQueue {
 public:
  explicit BatchQueue(std::vector<std::unique_ptr<Batch>> batches)
      : empty_(std::make_move_iterator(batches.begin()), std::make_move_iterator(batches.end())) {}

  // Filling side: an empty batch, once one is back; null after stop().
  std::unique_ptr<Batch> take_empty() { return take(empty_, returned_); }
  void put_full(std::unique_ptr<Batch> batch) { put(full_, ready_, std::move(batch)); }
  // No more full batches come: take_full() returns null after the last.
  void end_filling() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }

  // Using side: the next full batch in order; null after the last, or after stop().
  std::unique_ptr<Batch> take_full() { return take(full_, ready_); }
  void give_back(std::unique_ptr<Batch> batch) { put(empty_, returned_, std::move(batch)); }

  // Either side gives up: every wait ends, and batches not yet taken are dropped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
    returned_.notify_all();
  }

 private:
  using Batches = std::deque<std::unique_ptr<Batch>>;

  // The end of filling ends only the wait for a full batch.
  std::unique_ptr<Batch> take(Batches& from, std::condition_variable& arrived) {
    std::unique_lock lock(mutex_);
    const bool full = &from == &full_;
    arrived.wait(lock, [&] { return stopped_ || !from.empty() || (full && ended_); });
    if (stopped_ || from.empty()) return nullptr;
    std::unique_ptr<Batch> batch = std::move(from.front());
    from.pop_front();
    return batch;
  }
  void put(Batches& to, std::condition_variable& arrived, std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mutex_);
      to.push_back(std::move(batch));
    }
    arrived.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;     // a full batch, the end, or stop
  std::condition_variable returned_;  // an empty batch back, or stop
  Batches full_;                      // in the order filled
  Batches empty_;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace qel
