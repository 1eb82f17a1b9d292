// Reading the progress of a running "par2 r" from its output lines ("Loading: 9.2%",
// "Scanning: 40.1%", "Repairing: 77.7%"), as one percentage over the whole repair.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel {

class Par2ProgressParser {
 public:
  // The overall percentage when the line moved it on; it never goes back.
  std::optional<int> feed(std::string_view line);

 private:
  bool verifying_repair_ = false;  // after "Verifying repaired files"
  int last_ = -1;
};

// N of "You need N more recovery blocks to be able to repair."; nothing for other lines.
std::optional<std::uint64_t> par2_blocks_short(std::string_view line);

// Whether a line is one of par2's progress redraws (those are not kept for the log).
bool is_par2_progress_line(std::string_view line);

}  // namespace qel
