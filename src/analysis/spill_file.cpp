#include "analysis/spill_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace qel {

namespace {

// The mapping grows in steps at least this large, so reading while appending seldom remaps.
constexpr std::uint64_t kMapStep = std::uint64_t{64} << 20;

int open_unnamed(const std::string& directory, bool& unnamed) {
  std::string dir = directory;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) dir = "/tmp";
  }
  // Unnamed: nothing is left behind however the process ends.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  unnamed = fd >= 0;
  if (fd >= 0) return fd;
  std::string pattern = (std::filesystem::path(dir) / ".qel-spill-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

SpillFile::~SpillFile() {
  clear();
}

void SpillFile::set_directory(std::string directory) {
  clear();
  directory_ = std::move(directory);
}

void SpillFile::use_descriptor(int fd) {
  clear();
  fd_ = fd;
  opened_ = true;
}

void SpillFile::unmap() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), mapped_);
  map_ = nullptr;
  mapped_ = 0;
}

void SpillFile::clear() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  opened_ = false;
  unnamed_ = false;
  std::string().swap(buffer_);
  written_ = 0;
  error_ = 0;
}

bool SpillFile::open_file() {
  if (!opened_) {
    opened_ = true;
    fd_ = open_unnamed(directory_, unnamed_);
  }
  return fd_ >= 0;
}

bool SpillFile::flush() {
  // Without a file (none could be made) the texts stay in memory, as they always did.
  if (buffer_.empty() || !open_file()) return true;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                               static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      // What did reach the file is not counted either: the texts are whole or lost.
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
  return true;
}

std::uint64_t SpillFile::append(std::string_view text) {
  if (error_ != 0) return UINT64_MAX;
  if (buffer_.capacity() < kWriteBlock) buffer_.reserve(kWriteBlock);
  const std::uint64_t at = size();
  buffer_.append(text);
  if (buffer_.size() >= kWriteBlock && !flush()) return UINT64_MAX;
  return at;
}

bool SpillFile::map_to(std::uint64_t size) {
  const std::uint64_t want = std::max({size, mapped_ * 2, kMapStep});
  unmap();
  // Pages past the end of the file are never touched: only written bytes are read.
  void* p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  map_ = static_cast<const char*>(p);
  mapped_ = want;
  return true;
}

int SpillFile::link_as(const std::string& path) {
  if (error_ != 0) return error_;
  if (!flush()) return error_;
  if (fd_ < 0 || !unnamed_) return EINVAL;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

std::string_view SpillFile::view(std::uint64_t offset, std::size_t size) {
  if (size == 0) return {};
  if (offset >= written_) {
    const std::uint64_t in_buffer = offset - written_;
    if (in_buffer + size > buffer_.size()) return {};
    return {buffer_.data() + in_buffer, size};
  }
  if (offset + size > written_) return {};  // never split: whole texts are written at once
  if (offset + size > mapped_ && !map_to(written_)) return {};
  return {map_ + offset, size};
}

}  // namespace qel
