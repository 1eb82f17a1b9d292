/*
 * Runs the detection side of CachedDetection. The thread started in the constructor walks the
 * header cache into a fixed pool of batches and hands each full batch to the consumer through the
 * batch queue, which returns them for reuse. finish() or the destructor joins the thread, and
 * finish() rethrows whatever the walk threw.
 */
#include "analysis/cached_detection.h"

#include <utility>

namespace qel {

namespace {

std::vector<std::unique_ptr<CachedDetection::Batch>> make_batches() {
  std::vector<std::unique_ptr<CachedDetection::Batch>> batches;
  for (std::size_t i = 0; i < CachedDetection::kBatches; ++i) {
    auto batch = std::make_unique<CachedDetection::Batch>();
    batch->parts.resize(CachedDetection::kBatchParts);
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace

CachedDetection::CachedDetection(CachedHeaderWalk& cache, Detect detect,
                                 std::size_t status_capacity)
    : cache_(cache), detect_(std::move(detect)), status_(status_capacity), queue_(make_batches()) {
  thread_ = std::thread([this] { walk(); });
}

CachedDetection::~CachedDetection() {
  queue_.stop();
  if (thread_.joinable()) thread_.join();
}

void CachedDetection::walk() {
  try {
    HeaderLine header;
    bool more = cache_.first_header(header);
    while (more) {
      std::unique_ptr<Batch> batch = queue_.take_empty();
      // The queue is stopped only by the destructor, so the walk ends early.
      if (!batch) break;  // stopped
      batch->used = 0;
      batch->headers = 0;
      // Every header walked counts, even one detect_ rejects; a rejected header's entry slot is
      // reused by the next header.
      while (more && batch->used < batch->parts.size()) {
        ++batch->headers;
        if (detect_(header, status_, batch->parts[batch->used])) ++batch->used;
        more = cache_.next_header(header);
      }
      queue_.put_full(std::move(batch));
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  // This is reached at the end of the cache, on a stop and on a failure alike, so the consumer's
  // next() reaches its null.
  queue_.end_filling();
}

void CachedDetection::finish(BoundedText& status) {
  if (thread_.joinable()) thread_.join();
  if (!status_.empty()) status.append_cut(status_.view());
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace qel
