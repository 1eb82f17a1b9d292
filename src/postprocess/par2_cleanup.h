// What a finished set leaves behind: its .par2 files and the backups par2 makes of the files
// it repaired ("name.1", "name.2", ...). Removed after a good repair unless the user keeps them.
#pragma once

#include <string>
#include <vector>

#include "platform/bounded_text.h"

namespace qel {

// Names of regular files in directory: the .par2 files whose set base name is set_base, and
// "<file>.<n>" (n without leading zeros) for each name in set_files. Sorted.
std::vector<std::string> list_par2_leftovers(const std::string& directory,
                                             const std::string& set_base,
                                             const std::vector<std::string>& set_files);

// Removes the named regular files of directory (plain names only; links and other kinds are
// left alone). The count removed, or -1 when any could not be, with a line for each.
int remove_par2_leftovers(const std::string& directory, const std::vector<std::string>& names,
                          BoundedText& status);

}  // namespace qel
