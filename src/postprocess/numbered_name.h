// Names beside an existing file: "name (1).ext", "name (2).ext", ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// relative is a path below dir; the number goes before the last extension of its file name.
// Empty when no number up to 9999 is free.
std::string numbered_name(const std::string& dir, const std::string& relative);

// The regular files of this size among relative and its numbered names, in that order: the
// files an entry may already have been extracted to.
std::vector<std::string> same_size_files(const std::string& dir, const std::string& relative,
                                         std::uint64_t size);

}  // namespace qel
