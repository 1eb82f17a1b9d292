// Unpacks one archive set into the target directory after a run's downloads. Called on the
// run's worker thread; the callbacks come back on that thread.
//
// Safe by construction: entry names never leave the target (no absolute paths, no "..", no
// path through a symbolic link), no device files, no setuid bits, every file checked against
// the free disk space before it is written, and the output bounded by a ratio of the
// archive's size. An existing file is never overwritten: one with the same content is
// skipped, one with other content keeps its name and the new file gets a numbered one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "postprocess/archive_set.h"

namespace qel {

struct UnpackOptions {
  // Tried in turn, each on its own: the NZB's password first, then the settings' list.
  // None of them is ever written to the status text.
  std::vector<std::string> passwords;
  // Delete the volumes after every entry came out with good checksums.
  bool delete_archives = false;
  // Polled between blocks; true stops the set (the file being written is removed).
  std::function<bool()> cancelled;
  // Archive bytes read so far of the set's total, after each block.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // The output may be at most this many times the volumes' size (0: no bound).
  std::uint64_t max_ratio = 1000;
  // Read size handed to libarchive.
  std::size_t block_size = std::size_t{1} << 20;
};

struct UnpackResult {
  // Paths below the target, as written (a numbered name where the name was taken).
  std::vector<std::string> extracted;
  // Files already present with the same content.
  std::vector<std::string> skipped;
  // Why the set failed; empty when it succeeded.
  std::string reason;
  bool cancelled = false;
  bool disk_full = false;
  bool archives_deleted = false;
};

// dir: the target directory; set: from find_archive_sets. Returns 0 when every entry was
// extracted (or already there) with good checksums, -1 otherwise; the archives are then
// kept. Lines ending "\r\n" naming the set are appended to status.
int unpack_set(const std::string& dir, const ArchiveSet& set, const UnpackOptions& options,
               UnpackResult& result, std::string& status);

}  // namespace qel
