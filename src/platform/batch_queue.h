// Batches handed from a thread that fills them to one that uses them, in order. A fixed set of
// batches goes round, so neither side allocates per batch and the filling side waits while
// every batch is in use.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qel {

template <class Batch>
class BatchQueue {
 public:
  explicit BatchQueue(std::vector<std::unique_ptr<Batch>> batches) : empty_(std::move(batches)) {}

  // Filling side: an empty batch, once one is back; null after stop().
  std::unique_ptr<Batch> take_empty() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return stopped_ || !empty_.empty(); });
    if (stopped_) return nullptr;
    std::unique_ptr<Batch> batch = std::move(empty_.back());
    empty_.pop_back();
    return batch;
  }
  void put_full(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }
  // No more full batches come: take_full() returns null after the last.
  void end_filling() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }

  // Using side: the next full batch in order; null after the last, or after stop().
  std::unique_ptr<Batch> take_full() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return stopped_ || ended_ || !full_.empty(); });
    if (stopped_ || full_.empty()) return nullptr;
    std::unique_ptr<Batch> batch = std::move(full_.front());
    full_.pop_front();
    return batch;
  }
  void give_back(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mutex_);
      empty_.push_back(std::move(batch));
    }
    returned_.notify_one();
  }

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
  std::mutex mutex_;
  std::condition_variable ready_;     // a full batch, the end, or stop
  std::condition_variable returned_;  // an empty batch back, or stop
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> empty_;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace qel
