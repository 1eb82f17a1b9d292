#include "par2/packet_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "par2/par2_format.h"

namespace qel {

bool MemoryByteSource::read(std::uint64_t offset, void* out, std::size_t size) {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
  return true;
}

int FileByteSource::open(const std::string& path) {
  file_ = FileHandle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file_.valid()) return -1;
  struct stat st;
  if (::fstat(file_.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    file_.reset();
    errno = EINVAL;
    return -1;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

bool FileByteSource::read(std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(file_.get(), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

Par2PacketType typeOf(const std::uint8_t* type) {
  const std::string_view t(reinterpret_cast<const char*>(type), 16);
  if (t == kPar2TypeMain) return Par2PacketType::Main;
  if (t == kPar2TypeFileDesc) return Par2PacketType::FileDesc;
  if (t == kPar2TypeIfsc) return Par2PacketType::Ifsc;
  if (t == kPar2TypeRecovery) return Par2PacketType::RecoverySlice;
  if (t == kPar2TypeCreator) return Par2PacketType::Creator;
  return Par2PacketType::Unknown;
}

class Scanner {
 public:
  Scanner(Par2ByteSource& source, const Par2ScanOptions& options, Par2ScanStats& stats)
      : source_(source), options_(options), stats_(stats), size_(source.size()) {}

  void run(const Par2PacketVisitor& visit) {
    std::uint64_t pos = 0;
    while (pos < size_ && !stopped()) {
      const std::uint64_t start = findMagic(pos);
      if (stopped()) return;
      stats_.skipped_bytes += start - pos;
      pos = start;
      if (pos >= size_) return;
      const std::uint64_t length = checkPacket(pos, visit);
      if (length == 0) {
        // Not a good packet: its length cannot be trusted, so look again just past its magic.
        ++stats_.bad_packets;
        const std::uint64_t step = std::min<std::uint64_t>(kPar2Magic.size(), size_ - pos);
        stats_.skipped_bytes += step;
        pos += step;
      } else {
        pos += length;
      }
    }
  }

 private:
  bool stopped() {
    if (stats_.read_error || stats_.cancelled) return true;
    if (options_.cancelled && options_.cancelled()) stats_.cancelled = true;
    return stats_.cancelled;
  }

  bool read(std::uint64_t offset, void* out, std::size_t size) {
    if (source_.read(offset, out, size)) return true;
    stats_.read_error = true;
    return false;
  }

  // The offset of the next magic at or after pos; size_ when there is none.
  std::uint64_t findMagic(std::uint64_t pos) {
    while (size_ - pos >= kPar2Magic.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - pos));
      buffer_.resize(n);
      if (!read(pos, buffer_.data(), n)) return size_;
      const auto* begin = reinterpret_cast<const char*>(buffer_.data());
      const void* hit = ::memmem(begin, n, kPar2Magic.data(), kPar2Magic.size());
      if (hit != nullptr)
        return pos + static_cast<std::uint64_t>(static_cast<const char*>(hit) - begin);
      if (pos + n >= size_) break;
      pos += n - (kPar2Magic.size() - 1);  // a magic may straddle two chunks
      if (stopped()) return size_;
    }
    return size_;
  }

  // MD5 over [from, to) of the source, streamed, added to md5.
  bool hashRange(Md5& md5, std::uint64_t from, std::uint64_t to) {
    buffer_.resize(kChunk);
    while (from < to) {
      if (stopped()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
      if (!read(from, buffer_.data(), n)) return false;
      md5.update(buffer_.data(), n);
      from += n;
    }
    return true;
  }

  // The length of the good packet at pos (handed to visit), or 0 when it is not good.
  std::uint64_t checkPacket(std::uint64_t pos, const Par2PacketVisitor& visit) {
    if (size_ - pos < kPar2HeaderSize) return 0;  // cut short
    std::uint8_t header[kPar2HeaderSize];
    if (!read(pos, header, sizeof header)) return 0;
    const std::uint64_t length = readLe64(header + 8);
    if (length < kPar2HeaderSize || length % 4 != 0 || length > size_ - pos) return 0;

    Par2Packet packet;
    packet.type = typeOf(header + 48);
    packet.set_id = readBytes<16>(header + 32);
    packet.offset = pos;
    packet.length = length;
    const std::uint64_t bodySize = length - kPar2HeaderSize;
    const Md5Digest expected = readBytes<16>(header + 16);

    Md5 md5;
    md5.update(header + kPar2HashedFrom, kPar2HeaderSize - kPar2HashedFrom);
    const bool recovery = packet.type == Par2PacketType::RecoverySlice;
    if (recovery) {
      if (bodySize < 4) return 0;
      if (!read(pos + kPar2HeaderSize, exponent_, sizeof exponent_)) return 0;
      packet.body = std::span<const std::uint8_t>(exponent_, sizeof exponent_);
      packet.slice_data_size = bodySize - 4;
      if (options_.check_recovery_data) {
        if (!hashRange(md5, pos + kPar2HeaderSize, pos + length) || md5.finish() != expected) {
          return 0;
        }
      }
      ++stats_.packets;
      visit(packet);
      return length;
    }
    if (packet.type == Par2PacketType::Unknown || bodySize > options_.max_body) {
      if (!hashRange(md5, pos + kPar2HeaderSize, pos + length) || md5.finish() != expected) {
        return 0;
      }
      if (packet.type != Par2PacketType::Unknown) {
        ++stats_.oversized;
        return length;
      }
      ++stats_.packets;
      visit(packet);
      return length;
    }
    body_.resize(static_cast<std::size_t>(bodySize));
    if (bodySize > 0 && !read(pos + kPar2HeaderSize, body_.data(), body_.size())) return 0;
    md5.update(body_.data(), body_.size());
    if (md5.finish() != expected) return 0;
    packet.body = std::span<const std::uint8_t>(body_.data(), body_.size());
    ++stats_.packets;
    visit(packet);
    return length;
  }

  Par2ByteSource& source_;
  const Par2ScanOptions& options_;
  Par2ScanStats& stats_;
  const std::uint64_t size_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> body_;
  std::uint8_t exponent_[4] = {};
};

}  // namespace

void scan_par2_packets(Par2ByteSource& source, const Par2ScanOptions& options,
                       const Par2PacketVisitor& visit, Par2ScanStats& stats) {
  Scanner(source, options, stats).run(visit);
}

}  // namespace qel
