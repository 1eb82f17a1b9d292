#include "analysis/listing_ahead.h"

#include <utility>

namespace qel {

ListingAhead::ListingAhead(Consume consume, Measure measure, std::size_t status_capacity)
    : consume_(std::move(consume)), measure_(std::move(measure)), status_(status_capacity) {
  for (std::size_t i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->items.reserve(kBatchHeaders);
    batch->text.reserve(kBatchText + 1024);
    empty_.push_back(std::move(batch));
  }
  std::uint64_t held = 0;
  int error = 0;
  measure_(held, error);
  held_.store(held, std::memory_order_relaxed);
  detail_error_.store(error, std::memory_order_relaxed);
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

void ListingAhead::add(std::int32_t article_number, std::string_view message_id,
                       std::int32_t line_count, std::string_view subject, std::uint32_t bytes) {
  if (!filling_) {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return ended_ || !empty_.empty(); });
    // The thread failed: finish() says why, nothing more is consumed.
    if (ended_) return;
    filling_ = std::move(empty_.back());
    empty_.pop_back();
    filling_->items.clear();
    filling_->text.clear();
  }
  Batch& batch = *filling_;
  const std::size_t at = batch.text.size();
  batch.text.append(message_id);
  batch.text.append(subject);
  batch.items.push_back({article_number, line_count, bytes,
                         static_cast<std::uint32_t>(message_id.size()), at, subject.size()});
  if (batch.items.size() >= kBatchHeaders || batch.text.size() >= kBatchText) hand_over();
}

void ListingAhead::hand_over() {
  if (!filling_) return;
  {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
  }
  ready_.notify_one();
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
      StagedHeader header;
      for (const Item& item : batch->items) {
        const std::string_view text(batch->text);
        header.article_number = item.article_number;
        header.line_count = item.line_count;
        header.bytes = item.bytes;
        header.message_id = text.substr(item.at, item.id_size);
        header.subject = text.substr(item.at + item.id_size, item.subject_size);
        consume_(header, status_);
      }
      std::uint64_t held = 0;
      int error = 0;
      measure_(held, error);
      held_.store(held, std::memory_order_release);
      detail_error_.store(error, std::memory_order_release);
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
