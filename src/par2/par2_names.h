// Names around PAR2 sets: the .par2 file names themselves (set base name, volume block
// range) and the names a set gives its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

struct Par2FileName {
  std::string base;               // "movie.part1.rar" for "movie.part1.rar.vol07+08.par2"
  bool is_volume = false;         // a .volNN+MM.par2 file with recovery slices
  std::uint64_t first_block = 0;  // NN
  std::uint64_t block_count = 0;  // MM
};

// The parts of a .par2 file name (".par2" and ".vol" in any case); nothing for other names.
std::optional<Par2FileName> parse_par2_file_name(std::string_view name);

// The target-directory name for a name from a .par2, by the rules for every output name
// (forbidden characters become "_"); empty when the name is refused.
std::string par2OutputName(std::string_view name);

// A name that may be handed to a program as a file of the current directory as it is: not
// empty, not "." or "..", no path separator, no character the output names never have, no
// control character, and no leading "-" that a program could take for an option.
bool isPlainFileName(std::string_view name);

}  // namespace qel
