#include "postprocess/rar_headers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace qel {

namespace {

// Where a volume's bytes come from: a file, or memory.
class Volume {
 public:
  virtual ~Volume() = default;
  // Up to n bytes at offset; fewer at the end.
  virtual std::string read(std::uint64_t offset, std::size_t n) const = 0;
};

class FileVolume : public Volume {
 public:
  explicit FileVolume(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~FileVolume() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileVolume(const FileVolume&) = delete;
  FileVolume& operator=(const FileVolume&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string read(std::uint64_t offset, std::size_t n) const override {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
  }

 private:
  int fd_;
};

class MemoryVolume : public Volume {
 public:
  explicit MemoryVolume(std::string_view bytes) : bytes_(bytes) {}
  std::string read(std::uint64_t offset, std::size_t n) const override {
    if (offset >= bytes_.size()) return {};
    return std::string(bytes_.substr(static_cast<std::size_t>(offset), n));
  }

 private:
  std::string_view bytes_;
};

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool vint(const std::string& s, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && pos < s.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(s[pos++]);
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// One piece of a file as a header tells it.
struct Piece {
  bool split_before, split_after, has_crc, encrypted;
  std::uint32_t crc;
};

void add(std::vector<RarFileInfo>& files, const Piece& p) {
  if (!p.split_before || files.empty()) {
    files.push_back({p.has_crc && !p.split_after, p.crc, p.encrypted});
  } else if (!p.split_after) {
    files.back().has_crc = p.has_crc;  // the last piece holds the whole file's CRC
    files.back().crc = p.crc;
  }
  files.back().encrypted = files.back().encrypted || p.encrypted;
}

int walk_rar4(const Volume& v, std::vector<RarFileInfo>& files, bool& continues) {
  std::uint64_t pos = 7;
  for (int guard = 0; guard < 1000000; ++guard) {
    const std::string head = v.read(pos, 7);
    if (head.size() < 7) return 0;  // end of the volume without an end block
    const unsigned type = static_cast<unsigned char>(head[2]);
    const unsigned flags = le(head, 3, 2);
    const std::uint32_t size = le(head, 5, 2);
    if (size < 7) return -1;
    if (type == 0x7b) {
      continues = (flags & 0x0001) != 0;
      return 0;
    }
    if (type == 0x73 && (flags & 0x0080) != 0) return -1;  // encrypted headers
    std::uint64_t data = 0;
    if (type == 0x74) {
      const std::string h = v.read(pos, size);
      if (h.size() < 32 || h.size() != size) return -1;
      data = le(h, 7, 4);
      if ((flags & 0x0100) != 0) {  // 64-bit sizes
        if (h.size() < 40) return -1;
        data |= static_cast<std::uint64_t>(le(h, 32, 4)) << 32;
      }
      const bool directory = (flags & 0x00e0) == 0x00e0;
      add(files, {(flags & 0x01) != 0, (flags & 0x02) != 0, !directory, (flags & 0x04) != 0,
                  le(h, 16, 4)});
      continues = (flags & 0x02) != 0;
    } else if ((flags & 0x8000) != 0) {
      const std::string add_size = v.read(pos + 7, 4);
      if (add_size.size() < 4) return -1;
      data = le(add_size, 0, 4);
    }
    // Sizes near 2^64 would wrap the walk back to a header already read.
    if (data > UINT64_MAX - pos - size) return -1;
    pos += size + data;
  }
  return -1;
}

int walk_rar5(const Volume& v, std::vector<RarFileInfo>& files, bool& continues) {
  std::uint64_t pos = 8;
  for (int guard = 0; guard < 1000000; ++guard) {
    // CRC32, then the header size as a varint of at most three bytes.
    std::string start = v.read(pos, 7);
    if (start.size() < 5) return 0;
    std::size_t at = 4;
    std::uint64_t size = 0;
    if (!vint(start, at, size) || size == 0 || size > (1u << 21)) return -1;
    const std::uint64_t header_start = pos + at;
    const std::string h = v.read(header_start, static_cast<std::size_t>(size));
    if (h.size() != size) return -1;
    std::size_t p = 0;
    std::uint64_t type = 0, flags = 0, extra_size = 0, data_size = 0;
    if (!vint(h, p, type) || !vint(h, p, flags)) return -1;
    if ((flags & 0x0001) != 0 && !vint(h, p, extra_size)) return -1;
    if ((flags & 0x0002) != 0 && !vint(h, p, data_size)) return -1;
    if (type == 4) return -1;  // encrypted headers
    if (type == 5) {           // end of the volume; its flag 1: another follows
      std::uint64_t end_flags = 0;
      continues = vint(h, p, end_flags) && (end_flags & 0x0001) != 0;
      return 0;
    }
    if (type == 2) {
      std::uint64_t file_flags = 0, unpacked = 0, attributes = 0;
      if (!vint(h, p, file_flags) || !vint(h, p, unpacked) || !vint(h, p, attributes)) return -1;
      if ((file_flags & 0x0002) != 0) p += 4;  // modification time
      std::uint32_t crc = 0;
      if ((file_flags & 0x0004) != 0) {
        if (p + 4 > h.size()) return -1;
        crc = le(h, p, 4);
      }
      // The extra area ends the header: look for a file encryption record.
      bool encrypted = false;
      if (extra_size > h.size()) return -1;
      std::size_t e = h.size() - static_cast<std::size_t>(extra_size);
      while (e < h.size()) {
        std::uint64_t record_size = 0, record_type = 0;
        if (!vint(h, e, record_size)) return -1;
        // Checked before it is added: a size near 2^64 would wrap back and loop for ever.
        if (record_size == 0 || record_size > h.size() - e) return -1;
        const std::size_t record_end = e + static_cast<std::size_t>(record_size);
        if (!vint(h, e, record_type)) return -1;
        if (record_type == 0x01) encrypted = true;
        e = record_end;
      }
      add(files, {(flags & 0x0008) != 0, (flags & 0x0010) != 0, (file_flags & 0x0004) != 0,
                  encrypted, crc});
      continues = (flags & 0x0010) != 0;
    }
    if (data_size > UINT64_MAX - header_start - size) return -1;
    pos = header_start + size + data_size;
  }
  return -1;
}

int walk_volume(const Volume& v, RarSetInfo& info) {
  info.continues = false;
  const std::string marker = v.read(0, 8);
  if (marker.size() >= 7 && std::memcmp(marker.data(), "Rar!\x1a\x07\x00", 7) == 0) {
    return walk_rar4(v, info.files, info.continues);
  }
  if (marker.size() == 8 && std::memcmp(marker.data(), "Rar!\x1a\x07\x01\x00", 8) == 0) {
    return walk_rar5(v, info.files, info.continues);
  }
  return -1;
}

}  // namespace

int read_rar_files(const std::vector<std::string>& volume_paths, RarSetInfo& info) {
  info = RarSetInfo{};
  for (const std::string& path : volume_paths) {
    const FileVolume v(path);
    if (!v.ok() || walk_volume(v, info) != 0) return -1;
  }
  return 0;
}

int read_rar_files_in_memory(const std::vector<std::string_view>& volumes, RarSetInfo& info) {
  info = RarSetInfo{};
  for (const std::string_view bytes : volumes) {
    if (walk_volume(MemoryVolume(bytes), info) != 0) return -1;
  }
  return 0;
}

}  // namespace qel
