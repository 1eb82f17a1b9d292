// Memory figures of this process from /proc, for the benchmarks' peak-memory goals.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

namespace qel::bench {

// A "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"), 0 when missing.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

// Starts VmHWM again from the present size; false where the kernel does not allow it.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace qel::bench
