// Counters that the transport advances on the worker or fetch thread and the window reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

using ByteCounter = std::atomic<std::uint64_t>;
using LineCounter = std::atomic<std::int64_t>;

}  // namespace qel
