#include "par2/directory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

int DirectoryFiles::open(const std::string& directory) {
  files_.clear();
  dir_ = FileHandle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) return -1;
  const int listing = ::dup(dir_.get());
  if (listing < 0) return -1;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return -1;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    if (::fstatat(dir_.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) files_[e->d_name] = static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(d);
  return 0;
}

FileHandle DirectoryFiles::open_file(const std::string& name) const {
  FileHandle file(
      ::openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return file;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return FileHandle();
  }
  return file;
}

}  // namespace qel
