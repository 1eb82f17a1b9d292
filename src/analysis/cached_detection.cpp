#include "analysis/cached_detection.h"

#include <utility>

namespace qel {

CachedDetection::CachedDetection(CachedHeaderWalk& cache, Detect detect,
                                 std::size_t status_capacity)
    : cache_(cache), detect_(std::move(detect)), status_(status_capacity) {
  for (std::size_t i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->parts.resize(kBatchParts);
    empty_.push_back(std::move(batch));
  }
  thread_ = std::thread([this] { walk(); });
}

CachedDetection::~CachedDetection() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  returned_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CachedDetection::walk() {
  try {
    HeaderLine header;
    bool more = cache_.first_header(header);
    while (more) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [this] { return stop_ || !empty_.empty(); });
        if (stop_) return;
        batch = std::move(empty_.back());
        empty_.pop_back();
      }
      batch->used = 0;
      batch->headers = 0;
      while (more && batch->used < batch->parts.size()) {
        ++batch->headers;
        if (detect_(header, status_, batch->parts[batch->used])) ++batch->used;
        more = cache_.next_header(header);
      }
      {
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(batch));
      }
      ready_.notify_one();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ready_.notify_one();
}

std::unique_ptr<CachedDetection::Batch> CachedDetection::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return done_ || !full_.empty(); });
  if (full_.empty()) return nullptr;
  auto batch = std::move(full_.front());
  full_.pop_front();
  return batch;
}

void CachedDetection::recycle(std::unique_ptr<Batch> batch) {
  {
    std::lock_guard lock(mutex_);
    empty_.push_back(std::move(batch));
  }
  returned_.notify_one();
}

void CachedDetection::finish(BoundedText& status) {
  if (thread_.joinable()) thread_.join();
  if (!status_.empty()) status.append_cut(status_.view());
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace qel
