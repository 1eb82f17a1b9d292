#include "analysis/listing_ahead.h"

#include <utility>

namespace qel {

ListingAhead::ListingAhead(Consume consume, Measure measure, const HeaderSink* sink,
                           std::size_t status_capacity)
    : consume_(std::move(consume)), measure_(std::move(measure)), status_(status_capacity) {
  for (std::size_t i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->ends.reserve(kBatchHeaders);
    batch->text.reserve(kBatchText + 1024);
    empty_.push_back(std::move(batch));
  }
  held_ = measure_(sink);
  thread_ = std::thread([this] { run(); });
}

ListingAhead::~ListingAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ListingAhead::add(std::string_view line, HeaderSink* sink) {
  if (filling_ && filling_->sink != sink) hand_over();
  if (!filling_) {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return ended_ || !empty_.empty(); });
    // The thread failed: finish() says why, nothing more is consumed.
    if (ended_) return;
    filling_ = std::move(empty_.back());
    empty_.pop_back();
    filling_->ends.clear();
    filling_->text.clear();
    filling_->sink = sink;
  }
  Batch& batch = *filling_;
  batch.text.append(line);
  batch.ends.push_back(batch.text.size());
  if (batch.ends.size() >= kBatchHeaders || batch.text.size() >= kBatchText) hand_over();
}

void ListingAhead::hand_over() {
  if (!filling_) return;
  {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
  }
  ready_.notify_one();
}

ListingAhead::Held ListingAhead::held() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

void ListingAhead::run() {
  try {
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || closing_ || !full_.empty(); });
        if (stop_ || full_.empty()) break;
        batch = std::move(full_.front());
        full_.pop_front();
      }
      const std::string_view text(batch->text);
      std::size_t start = 0;
      for (const std::size_t end : batch->ends) {
        consume_(text.substr(start, end - start), batch->sink, status_);
        start = end;
      }
      const Held held = measure_(batch->sink);
      {
        std::lock_guard lock(held_mutex_);
        held_ = held;
      }
      {
        std::lock_guard lock(mutex_);
        empty_.push_back(std::move(batch));
      }
      returned_.notify_one();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  returned_.notify_all();
}

void ListingAhead::finish(BoundedText& status) {
  hand_over();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!status_.empty()) status.append_cut(status_.view());
  status_.clear();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace qel
