// Free space where a set is extracted, asked before each file is written.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Bytes an unprivileged user may still write in dir's file system; false when unknown.
bool free_disk_bytes(const std::string& dir, std::uint64_t& bytes);

}  // namespace qel
