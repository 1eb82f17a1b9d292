#include "postprocess/disk_space.h"

#include <sys/statvfs.h>

namespace qel {

bool free_disk_bytes(const std::string& dir, std::uint64_t& bytes) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return false;
  bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace qel
