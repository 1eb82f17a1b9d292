// Reads a PAR2 set from its .par2 files (the index file alone, or with its volumes).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "par2/par2_set.h"
#include "platform/bounded_text.h"

namespace qel {

struct Par2ReadOptions {
  // Check the MD5 of recovery slices too (reads every volume whole); off, their headers
  // are counted as they are.
  bool check_recovery_data = true;
  std::function<bool()> cancelled;
};

// 0 with set filled, or -1 with the reason in status. Files that cannot be read or hold
// damaged packets give a line each and the others are still used.
int read_par2_set(const std::vector<std::string>& paths, Par2Set& set, BoundedText& status,
                  const Par2ReadOptions& options = {});

}  // namespace qel
