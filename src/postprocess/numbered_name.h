// A free name beside an existing file: "name (1).ext", "name (2).ext", ...
#pragma once

#include <string>

namespace qel {

// relative is a path below dir; the number goes before the last extension of its file name.
// Empty when no number up to 9999 is free.
std::string numbered_name(const std::string& dir, const std::string& relative);

}  // namespace qel
