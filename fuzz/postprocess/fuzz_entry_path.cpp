// Archive entry names: whatever passes must stay a relative path without "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "postprocess/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string relative, reason;
  if (qel::safe_entry_path(name, relative, reason) == 0) {
    if (relative.empty() || relative[0] == '/' || relative.find('\\') != std::string::npos) {
      std::abort();
    }
    for (std::size_t start = 0; start <= relative.size();) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      const std::string_view part = std::string_view(relative).substr(start, end - start);
      if (part.empty() || part == "." || part == "..") std::abort();
      start = end + 1;
    }
  }
  const std::size_t half = name.size() / 2;
  (void)qel::link_target_inside(std::string(name.substr(0, half)), name.substr(half));
  return 0;
}
