// Which recovery volumes to fetch: the smallest combination of a set's .volNN+MM.par2 files
// whose blocks cover the blocks that verification found missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct RecoveryChoice {
  std::vector<std::string> names;  // in the order they were given
  std::uint64_t blocks = 0;        // recovery blocks the chosen volumes hold
  std::uint64_t short_by = 0;      // blocks still missing when even all volumes fall short
};

// Chooses from volume_names (names that are not .volNN+MM.par2 names are passed over; a
// block range given twice counts once) the volumes with the fewest blocks in all that hold
// at least blocks_needed, and of those the fewest files. 0 when they suffice; -1 when even
// all of them fall short, with all of them chosen and short_by set.
int choose_recovery_volumes(const std::vector<std::string>& volume_names,
                            std::uint64_t blocks_needed, RecoveryChoice& choice);

}  // namespace qel
