// Reading files of the target directory for verification: the whole-file hashes, and the
// slice-by-slice check of a file that failed them.
#pragma once

#include <cstdint>
#include <functional>

#include "par2/par2_set.h"
#include "par2/stream_hasher.h"

namespace qel {

struct ReadWatch {
  std::function<bool()> cancelled;
  std::function<void(std::uint64_t bytes)> advanced;  // bytes read since the last call
};

// Whole-file MD5 and 16k MD5 of an open file, read from the start to its end. 0, or -1 with
// errno set (ECANCELED when stopped).
int hash_whole_file(int fd, Par2FileHash& out, const ReadWatch& watch);

// The 16k MD5 alone (reads at most 16 KiB). 0, or -1 with errno set.
int hash_file_prefix(int fd, Md5Digest& out);

// How many of the entry's slices stand intact at their places in the file (size file_size):
// the CRC-32 and MD5 of each, the last one zero-padded, against the set's checksums. A slice
// the file does not hold whole is missing. 0, or -1 with errno set.
int count_good_slices(int fd, std::uint64_t file_size, const Par2FileEntry& entry,
                      std::uint64_t slice_size, std::uint64_t& good, const ReadWatch& watch);

}  // namespace qel
