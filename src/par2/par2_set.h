// The model of one PAR2 recovery set: the files it describes, their checksums and the
// recovery slices found for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "par2/md5.h"

namespace qel {

// Slice sizes above this are refused: no real set uses them, and a hostile one would make
// one "block" of a whole disk.
inline constexpr std::uint64_t kPar2MaxSliceSize = std::uint64_t{1} << 30;
// File lengths above this are refused, which keeps every slice count and offset in range.
inline constexpr std::uint64_t kPar2MaxFileLength = std::uint64_t{1} << 56;

// The checksums of one slice; the last slice of a file is hashed padded with zeros.
struct Par2SliceCheck {
  Md5Digest md5{};
  std::uint32_t crc32 = 0;
};

struct Par2FileEntry {
  Md5Digest file_id{};
  std::string name;  // as the .par2 writes it
  // The name it has in the target directory, made by the rules for every output name;
  // empty when the name is refused (then the file is never opened or written by name).
  std::string safe_name;
  std::uint64_t length = 0;
  Md5Digest md5_full{};
  Md5Digest md5_16k{};
  std::uint64_t slice_count = 0;
  std::vector<Par2SliceCheck> slices;  // empty when the set has no IFSC packet for the file
  bool in_recovery_set = true;         // false for the main packet's non-recovery files
};

struct Par2Set {
  Md5Digest set_id{};
  std::uint64_t slice_size = 0;
  std::vector<Par2FileEntry> files;  // recovery files first, in the main packet's order
  std::string creator;
  // Exponents of the good recovery slices found, sorted, each once.
  std::vector<std::uint32_t> recovery_exponents;
  std::uint64_t recovery_slice_count() const { return recovery_exponents.size(); }
  std::uint64_t total_slices() const;  // of the recovery files
  const Par2FileEntry* find_by_safe_name(std::string_view name) const;
};

}  // namespace qel
