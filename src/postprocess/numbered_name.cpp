#include "postprocess/numbered_name.h"

#include <sys/stat.h>

namespace qel {

namespace {

constexpr int kMaxNumber = 9999;

std::string with_number(const std::string& relative, int n) {
  const std::size_t slash = relative.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = relative.rfind('.');
  // A leading dot (".profile") starts the name, not an extension.
  if (dot == std::string::npos || dot <= name_start) dot = relative.size();
  return relative.substr(0, dot) + " (" + std::to_string(n) + ")" + relative.substr(dot);
}

}  // namespace

std::string numbered_name(const std::string& dir, const std::string& relative) {
  for (int n = 1; n <= kMaxNumber; ++n) {
    std::string candidate = with_number(relative, n);
    struct stat st;
    if (::lstat((dir + "/" + candidate).c_str(), &st) != 0) return candidate;
  }
  return {};
}

std::vector<std::string> same_size_files(const std::string& dir, const std::string& relative,
                                         std::uint64_t size) {
  std::vector<std::string> files;
  for (int n = 0; n <= kMaxNumber; ++n) {
    std::string candidate = n == 0 ? relative : with_number(relative, n);
    struct stat st;
    if (::lstat((dir + "/" + candidate).c_str(), &st) != 0) {
      if (n == 0) continue;
      break;  // numbered names are taken in order: the first gap ends them
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size) {
      files.push_back(std::move(candidate));
    }
  }
  return files;
}

}  // namespace qel
