// The checks an archive entry's name must pass before anything is written for it. They come
// on top of libarchive's own secure-extraction flags: the names are checked here, in one
// place, so that a rejected entry can be named in the log and the set marked failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Makes a relative path of an entry name: "\" read as a separator, "." and empty parts
// dropped. 0, or -1 with the reason for an absolute path (also "C:..."), a ".." part, a
// control character or an empty name.
int safe_entry_path(std::string_view name, std::string& relative, std::string& reason);

// Whether a symbolic link stored at `relative` with this target stays inside the tree: a
// relative target that never climbs above the top.
bool link_target_inside(const std::string& relative, std::string_view target);

// Walks the directories of dir/relative below dir: 0 when none is a symbolic link or a
// non-directory (missing ones are fine), -1 with the reason otherwise.
int check_parent_directories(const std::string& dir, const std::string& relative,
                             std::string& reason);

// Creates the missing directories of dir/relative's parent below dir, appending each one
// made to `created` (full paths); 0, or -1 with the reason (errno tells a full disk).
int make_parent_directories(const std::string& dir, const std::string& relative,
                            std::vector<std::string>& created, std::string& reason);

}  // namespace qel
