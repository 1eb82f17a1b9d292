// Verifying a PAR2 set in the target directory, in-process. Whole-file MD5 first (or the
// hashes taken while the files were written, which reads nothing); slice level only for
// files that fail. Files missing under their names are looked for among the directory's
// other files by length and 16k MD5 (obfuscated or changed names).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "par2/par2_set.h"
#include "par2/stream_hasher.h"
#include "platform/bounded_text.h"

namespace qel {

enum class Par2FileState { Intact, Damaged, Missing };

struct Par2FileVerdict {
  std::string name;         // the set's name for it in the target directory ("" if refused)
  std::string actual_name;  // where its data was found; empty when missing
  Par2FileState state = Par2FileState::Missing;
  std::uint64_t good_blocks = 0;
  std::uint64_t missing_blocks = 0;
  bool in_recovery_set = true;
  bool from_known_hash = false;  // judged by hashes taken while written
  bool renamed() const { return !actual_name.empty() && actual_name != name; }
};

struct VerifyResult {
  std::vector<Par2FileVerdict> files;  // one per file of the set, in its order
  std::uint64_t total_blocks = 0;      // of the recovery files
  std::uint64_t blocks_needed = 0;     // their missing blocks
  std::uint64_t recovery_blocks = 0;   // good recovery slices in the .par2 files read
  std::uint64_t bytes_read = 0;
  // Files outside the recovery set that are not intact: no repair brings them back.
  std::uint64_t unrecoverable_files = 0;
  bool all_intact() const;
  // Blocks still needed beyond the recovery slices at hand.
  std::uint64_t blocks_short() const {
    return blocks_needed > recovery_blocks ? blocks_needed - recovery_blocks : 0;
  }
};

struct VerifyOptions {
  const KnownHashes* known = nullptr;
  std::function<bool()> cancelled;
  std::function<void(int percent)> progress;
};

// 0 with result filled (whatever the files' state), or -1 when the directory cannot be read
// or the work was stopped. A line per damaged, missing or renamed file goes to status.
int verify_set(const Par2Set& set, const std::string& directory, const VerifyOptions& options,
               VerifyResult& result, BoundedText& status);

// Gives files found under another name the set's name for them, never over an existing
// file. The count renamed; a line for each that could not be.
int rename_found_files(const std::string& directory, VerifyResult& result, BoundedText& status);

}  // namespace qel
