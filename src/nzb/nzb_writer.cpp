#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "nzb/nzb_writer.h"

namespace qel {

namespace {

std::string error_text(int err) {
  return std::string(" (") + std::strerror(err) + ")";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file beside `path`, made with O_EXCL (never through a planted link) and the usual
// permissions the umask leaves; its name in `temp`. -1 with errno set on failure.
int create_temp_beside(const std::string& path, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + target.filename().string() + ".tmp" +
                             std::to_string(::getpid()) + "-" + std::to_string(counter++);
    temp = (target.parent_path() / name).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The rename itself reaches the disk only with its directory.
void sync_directory(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

int write_nzb_file(const std::string& path, const NzbDocument& doc, std::string& status) {
  const std::string prefix = "NZB " + path + ": ";
  // Only a regular file is replaced: never a device, a pipe, a directory or a link.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    status += prefix + "not a regular file, not replaced\r\n";
    return -1;
  }
  std::string temp;
  const int fd = create_temp_beside(path, temp);
  if (fd < 0) {
    status += prefix + "cannot create a temporary file beside it" + error_text(errno) + "\r\n";
    return -1;
  }
  int err = 0;
  NzbTextCounts counts;
  const bool written = write_nzb_text(
      doc,
      [&](std::string_view piece) {
        if (write_all(fd, piece)) return true;
        err = errno;
        return false;
      },
      counts);
  if (written && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  std::string failure;
  if (!written || err != 0) {
    failure = "cannot write" + error_text(err != 0 ? err : EIO);
  } else if (counts.files == 0) {
    failure = "nothing to write: no file with a usable segment";
  } else if (std::rename(temp.c_str(), path.c_str()) != 0) {
    failure = "cannot rename the temporary file into place" + error_text(errno);
  }
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    status += prefix + failure + "\r\n";
    return -1;
  }
  sync_directory(path);
  if (counts.refused_segments > 0 || counts.refused_groups > 0) {
    status += prefix + std::to_string(counts.refused_segments) + " segments and " +
              std::to_string(counts.refused_groups) +
              " group names left out (not fit to send to a server)\r\n";
  }
  return 0;
}

}  // namespace qel
