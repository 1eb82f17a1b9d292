// Subject detection of a cached group's headers on a thread of its own, ahead of the thread
// that adds the parts to the file sets: reading and detecting a header and finding its set cost
// about the same, so on two cores the two halves overlap. Batches pass in walk order, so the
// sets are made exactly as one thread would make them.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/part_entry.h"
#include "platform/batch_queue.h"
#include "platform/bounded_text.h"

namespace qel {

class CachedDetection {
 public:
  // One header as the entry of a part: whether it is a part of a wanted file.
  using Detect =
      std::function<bool(const HeaderLine& header, BoundedText& status, PartEntry& entry)>;

  struct Batch {
    std::vector<PartEntry> parts;  // entries reused batch after batch: no allocation per header
    std::size_t used = 0;
    int headers = 0;  // headers walked for this batch, detected or not
  };

  // Starts walking `cache` on the detection thread. Nothing else may touch `cache` until
  // finish() returned.
  CachedDetection(CachedHeaderWalk& cache, Detect detect, std::size_t status_capacity);
  ~CachedDetection();
  CachedDetection(const CachedDetection&) = delete;
  CachedDetection& operator=(const CachedDetection&) = delete;

  // The next batch in walk order, null after the last. Give it back with recycle().
  std::unique_ptr<Batch> next() { return queue_.take_full(); }
  void recycle(std::unique_ptr<Batch> batch) { queue_.give_back(std::move(batch)); }
  // Waits for the thread; its status lines go to `status`. Rethrows what it threw.
  void finish(BoundedText& status);

  static constexpr std::size_t kBatchParts = 1024;
  static constexpr std::size_t kBatches = 4;

 private:
  void walk();

  CachedHeaderWalk& cache_;
  Detect detect_;
  BoundedText status_;
  BatchQueue<Batch> queue_;
  std::exception_ptr failure_;  // read once the thread is joined
  std::thread thread_;
};

}  // namespace qel
