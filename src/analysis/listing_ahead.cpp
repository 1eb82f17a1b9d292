#include "analysis/listing_ahead.h"

#include <utility>

namespace qel {

namespace {

// About four overview lines ahead, a cache line at a time.
constexpr std::size_t kFetchAhead = 1024;
constexpr std::size_t kCacheLine = 64;

}  // namespace

std::vector<std::unique_ptr<ListingAhead::Batch>> ListingAhead::make_batches() {
  std::vector<std::unique_ptr<Batch>> batches;
  for (std::size_t i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->ends.reserve(kBatchHeaders);
    batch->text.reserve(kBatchText + 1024);
    batches.push_back(std::move(batch));
  }
  return batches;
}

ListingAhead::ListingAhead(Consume consume, Measure measure, const HeaderSink* sink,
                           std::size_t status_capacity)
    : consume_(std::move(consume)),
      measure_(std::move(measure)),
      status_(status_capacity),
      queue_(make_batches()) {
  held_ = measure_(sink);
  thread_ = std::thread([this] { run(); });
}

ListingAhead::~ListingAhead() {
  queue_.stop();
  if (thread_.joinable()) thread_.join();
}

void ListingAhead::add(std::string_view line, HeaderSink* sink) {
  if (filling_ && filling_->sink != sink) hand_over();
  if (!filling_) {
    // Null once the thread failed: finish() says why, nothing more is consumed.
    filling_ = queue_.take_empty();
    if (!filling_) return;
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
  if (filling_) queue_.put_full(std::move(filling_));
}

ListingAhead::Held ListingAhead::held() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

void ListingAhead::run() {
  try {
    while (std::unique_ptr<Batch> batch = queue_.take_full()) {
      const std::string_view text(batch->text);
      std::size_t start = 0;
      for (const std::size_t end : batch->ends) {
        // The receiving thread wrote the batch on its core: the text a few lines on is asked
        // for now, so it is here when its line is parsed rather than missed at every line.
        for (std::size_t at = start + kFetchAhead; at < end + kFetchAhead && at < text.size();
             at += kCacheLine) {
          __builtin_prefetch(text.data() + at);
        }
        consume_(text.substr(start, end - start), batch->sink, status_);
        start = end;
      }
      const Held held = measure_(batch->sink);
      {
        std::lock_guard lock(held_mutex_);
        held_ = held;
      }
      queue_.give_back(std::move(batch));
    }
  } catch (...) {
    failure_ = std::current_exception();
    queue_.stop();
  }
}

void ListingAhead::finish(BoundedText& status) {
  hand_over();
  queue_.end_filling();
  if (thread_.joinable()) thread_.join();
  if (!status_.empty()) status.append_cut(status_.view());
  status_.clear();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace qel
