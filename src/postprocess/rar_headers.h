// A walk over the file headers of a RAR set (RAR4 and RAR5), without the data: the CRC32 and
// the encryption of each file. libarchive 3.6 checks no CRC of stored RAR data and takes RAR5
// encrypted data for plain; these let the extractor check both itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct RarFileInfo {
  bool has_crc = false;   // false for directories, links and files hashed otherwise
  std::uint32_t crc = 0;  // of the whole unpacked file (from its last piece's header)
  bool encrypted = false;
};

struct RarSetInfo {
  std::vector<RarFileInfo> files;
  // The last volume read says more follow (its end block, or a file split after it):
  // libarchive 3.6 would end such a file early without a word.
  bool continues = false;
};

// The files of the set in archive order, pieces of split files folded into one. 0, or -1
// when a header cannot be read (the caller then relies on libarchive alone).
int read_rar_files(const std::vector<std::string>& volume_paths, RarSetInfo& info);

}  // namespace qel

namespace qel {

// The same walk over volumes held in memory (the fuzzer's entry).
int read_rar_files_in_memory(const std::vector<std::string_view>& volumes, RarSetInfo& info);

}  // namespace qel
