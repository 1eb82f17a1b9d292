// RAR headers of downloaded volumes, walked for CRCs and encryption. The input is cut into
// volumes at each "Rar!" marker after the first byte, so multi-volume walks are reached.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "postprocess/rar_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> volumes;
  std::size_t start = 0;
  for (std::size_t at = bytes.find("Rar!", 1); at != std::string_view::npos;
       at = bytes.find("Rar!", at + 1)) {
    volumes.push_back(bytes.substr(start, at - start));
    start = at;
  }
  volumes.push_back(bytes.substr(start));
  qel::RarSetInfo info;
  (void)qel::read_rar_files_in_memory(volumes, info);
  return 0;
}
