// Bounds on what an NZB may make us keep. A hostile or broken file (a gzip bomb among them)
// meets one of these with a clear error instead of taking all memory. Tests shorten them.
#pragma once

#include <cstddef>

namespace qel {

struct NzbLimits {
  std::size_t max_segments = 10'000'000;
  std::size_t max_kept_bytes = std::size_t{1} << 30;  // segments, message-ids and texts together
  std::size_t max_subject = 16 * 1024;                // subject and poster attributes
  std::size_t max_groups_per_file = 1000;
  std::size_t max_group_name = 1024;  // a longer one is dropped with a warning
  std::size_t max_meta = 1000;
  std::size_t max_meta_value = 16 * 1024;  // a longer one is dropped with a warning
  // Input that gives expat no event for this long is one tag or comment it must buffer whole.
  std::size_t max_markup = 4 * 1024 * 1024;
  std::size_t max_warnings = 100;  // further warnings are only counted
};

}  // namespace qel
