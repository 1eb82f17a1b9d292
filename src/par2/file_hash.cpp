#include "par2/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "decode/crc32.h"

namespace qel {

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;

// Reads up to size bytes at offset; the count read (short only at the end of the file), or -1.
ssize_t readAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool stopped(const ReadWatch& watch) {
  if (watch.cancelled && watch.cancelled()) {
    errno = ECANCELED;
    return true;
  }
  return false;
}

}  // namespace

int hash_whole_file(int fd, Par2FileHash& out, const ReadWatch& watch) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::uint8_t> buffer(kReadSize);
  StreamHasher hasher;
  for (;;) {
    if (stopped(watch)) return -1;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    hasher.append(buffer.data(), static_cast<std::size_t>(n));
    if (watch.advanced) watch.advanced(static_cast<std::uint64_t>(n));
  }
  out = *hasher.finish();
  return 0;
}

int hash_file_prefix(int fd, Md5Digest& out) {
  std::uint8_t buffer[16384];
  const ssize_t n = readAt(fd, buffer, sizeof buffer, 0);
  if (n < 0) return -1;
  out = md5Of(buffer, static_cast<std::size_t>(n));
  return 0;
}

int count_good_slices(int fd, std::uint64_t file_size, const Par2FileEntry& entry,
                      std::uint64_t slice_size, std::uint64_t& good, const ReadWatch& watch) {
  good = 0;
  if (entry.slices.size() != entry.slice_count || slice_size == 0) return 0;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  static const std::vector<std::uint8_t> zeros(kReadSize, 0);
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, slice_size)));
  Md5 md5;
  for (std::uint64_t k = 0; k < entry.slice_count; ++k) {
    const std::uint64_t start = k * slice_size;
    const std::uint64_t wanted = std::min(slice_size, entry.length - start);
    if (start >= file_size || file_size - start < wanted) break;  // the rest is not there
    if (stopped(watch)) return -1;
    std::uint32_t crc = kCrc32Start;
    for (std::uint64_t done = 0; done < wanted;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - done));
      const ssize_t got = readAt(fd, buffer.data(), n, start + done);
      if (got < 0) return -1;
      if (static_cast<std::size_t>(got) != n) return 0;  // shrank while we read
      crc = crc32Update(crc, buffer.data(), n);
      md5.update(buffer.data(), n);
      done += n;
      if (watch.advanced) watch.advanced(n);
    }
    for (std::uint64_t pad = slice_size - wanted; pad > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), pad));
      crc = crc32Update(crc, zeros.data(), n);
      md5.update(zeros.data(), n);
      pad -= n;
    }
    const Md5Digest digest = md5.finish();
    const Par2SliceCheck& check = entry.slices[k];
    if ((crc ^ kCrc32Start) == check.crc32 && digest == check.md5) ++good;
  }
  return 0;
}

}  // namespace qel
