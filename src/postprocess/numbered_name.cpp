#include "postprocess/numbered_name.h"

#include <sys/stat.h>

namespace qel {

std::string numbered_name(const std::string& dir, const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = relative.rfind('.');
  // A leading dot (".profile") starts the name, not an extension.
  if (dot == std::string::npos || dot <= name_start) dot = relative.size();
  const std::string stem = relative.substr(0, dot);
  const std::string ext = relative.substr(dot);
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    struct stat st;
    if (::lstat((dir + "/" + candidate).c_str(), &st) != 0) return candidate;
  }
  return {};
}

}  // namespace qel
