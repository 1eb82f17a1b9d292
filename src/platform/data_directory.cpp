#include "platform/data_directory.h"

#include <system_error>

namespace qel {

namespace {

// Installed: PREFIX/bin/qel -> PREFIX/share/qel. Build tree: BUILD/src/app/qel ->
// BUILD/share/qel. A marker file tells the folder apart from a stray share/qel.
constexpr int kLevelsUp = 3;
constexpr const char* kMarker = "zede.html";

}  // namespace

std::optional<std::filesystem::path> data_directory_for(const std::filesystem::path& executable) {
  std::error_code ec;
  std::filesystem::path dir = executable.parent_path();
  for (int level = 0; level < kLevelsUp && !dir.empty(); ++level) {
    dir = dir.parent_path();
    const auto candidate = dir / "share" / "qel";
    if (std::filesystem::is_regular_file(candidate / kMarker, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_directory() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return data_directory_for(self);
}

}  // namespace qel
