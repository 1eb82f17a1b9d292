#include "postprocess/archive_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {

namespace {

constexpr std::string_view kRar4Marker("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1a\x07\x01\x00", 8);
constexpr std::string_view kSevenZipMarker("7z\xbc\xaf\x27\x1c", 6);

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// RAR5 variable-length integer: seven bits a byte, lowest first. False when cut off.
bool read_vint(std::string_view data, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && pos < data.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(data[pos++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void read_rar4_main_header(std::string_view head, ArchiveSignature& sig) {
  // HEAD_CRC (2), HEAD_TYPE (1), HEAD_FLAGS (2) follow the marker block.
  if (head.size() < 12 || static_cast<unsigned char>(head[9]) != 0x73) return;
  const unsigned flags =
      static_cast<unsigned char>(head[10]) | (static_cast<unsigned char>(head[11]) << 8);
  sig.volume = (flags & 0x0001) != 0;
  sig.solid = (flags & 0x0008) != 0;
  sig.new_numbering = (flags & 0x0010) != 0;
  sig.encrypted_headers = (flags & 0x0080) != 0;
  sig.first_volume = (flags & 0x0100) != 0;
}

void read_rar5_main_header(std::string_view head, ArchiveSignature& sig) {
  std::size_t pos = kRar5Marker.size() + 4;  // the header's CRC32
  std::uint64_t size = 0, type = 0, flags = 0, skip = 0;
  if (!read_vint(head, pos, size) || !read_vint(head, pos, type)) return;
  if (type == 4) {  // archive encryption header: everything after it is encrypted
    sig.encrypted_headers = true;
    return;
  }
  if (type != 1 || !read_vint(head, pos, flags)) return;
  if ((flags & 0x0001) != 0 && !read_vint(head, pos, skip)) return;  // extra area size
  if ((flags & 0x0002) != 0 && !read_vint(head, pos, skip)) return;  // data size
  std::uint64_t archive_flags = 0;
  if (!read_vint(head, pos, archive_flags)) return;
  sig.volume = (archive_flags & 0x0001) != 0;
  sig.solid = (archive_flags & 0x0004) != 0;
  sig.new_numbering = true;
  if ((archive_flags & 0x0002) != 0) {
    if (!read_vint(head, pos, sig.volume_number)) return;
  }
  sig.first_volume = sig.volume && sig.volume_number == 0;
}

}  // namespace

ArchiveSignature read_archive_signature(std::string_view head) {
  ArchiveSignature sig;
  if (starts_with(head, kRar5Marker)) {
    sig.format = ArchiveFormat::rar5;
    read_rar5_main_header(head, sig);
  } else if (starts_with(head, kRar4Marker)) {
    sig.format = ArchiveFormat::rar4;
    read_rar4_main_header(head, sig);
  } else if (starts_with(head, kSevenZipMarker)) {
    sig.format = ArchiveFormat::seven_zip;
  } else if (starts_with(head, std::string_view("PK\x03\x04", 4)) ||
             starts_with(head, std::string_view("PK\x05\x06", 4))) {
    sig.format = ArchiveFormat::zip;
  } else if (starts_with(head, std::string_view("PK\x07\x08", 4)) ||
             starts_with(head, std::string_view("PK00", 4))) {
    // The first segment of a split zip (name.z01) starts with the spanning marker.
    sig.format = ArchiveFormat::zip_split;
  }
  return sig;
}

ArchiveSignature read_archive_signature_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char head[kSignatureHeadSize];
  ssize_t got = -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (got <= 0) return {};
  return read_archive_signature(std::string_view(head, static_cast<std::size_t>(got)));
}

}  // namespace qel
