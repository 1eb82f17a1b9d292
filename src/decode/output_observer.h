// Sees the bytes the decoders write into their output files, on the decoding thread, so that
// a caller can hash a file while it is made instead of reading it again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

class OutputObserver {
 public:
  virtual ~OutputObserver() = default;
  // size bytes now written at offset of the output created as name (the decoder's name for
  // it: a yEnc output's with the target directory before it).
  virtual void outputWritten(std::string_view name, std::uint64_t offset, const void* data,
                             std::size_t size) = 0;
};

}  // namespace qel
