// The regular files of one directory, read through a descriptor of it so that every later
// open names a file of this directory and no other (symbolic links are left out).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "decode/file_io.h"

namespace qel {

class DirectoryFiles {
 public:
  // 0, or -1 with errno set.
  int open(const std::string& directory);
  int fd() const { return dir_.get(); }
  // Regular files by name, with their sizes at the time of listing.
  const std::map<std::string, std::uint64_t>& files() const { return files_; }
  // A file of the directory for reading, not following a link; invalid with errno set.
  FileHandle open_file(const std::string& name) const;

 private:
  FileHandle dir_;
  std::map<std::string, std::uint64_t> files_;
};

}  // namespace qel
