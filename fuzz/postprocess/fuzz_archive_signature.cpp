// The head of any run file: the archive signature and RAR volume flags, and its name read
// as a volume name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "postprocess/archive_signature.h"
#include "postprocess/volume_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qel::read_archive_signature(bytes);
  const qel::VolumeName name = qel::parse_volume_name(bytes);
  if (name.scheme != qel::VolumeScheme::none) (void)qel::volume_file_name(name, name.index + 1);
  return 0;
}
