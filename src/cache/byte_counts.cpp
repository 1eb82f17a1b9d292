#include "cache/byte_counts.h"

#include <array>
#include <cstring>

#include "cache/header_cache.h"
#include "decode/crc32.h"

namespace qel {

namespace {

// Entries are written and read in blocks of this many.
constexpr std::size_t kBlockEntries = 4096;

void put_u32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

std::string byte_count_file_name(std::string_view cache_file) {
  const std::size_t slash = cache_file.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = cache_file.substr(name_at);
  if (!name.starts_with(kCacheFilePrefix)) return {};
  std::string companion(cache_file.substr(0, name_at));
  companion += kByteCountPrefix;
  companion += name.substr(kCacheFilePrefix.size());
  return companion;
}

std::uint32_t message_id_hash(std::string_view message_id) {
  std::uint32_t hash = 2166136261u;
  for (const char c : message_id) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

bool ByteCountWriter::begin() {
  block_.reserve(kBlockEntries * kByteCountEntrySize);
  crc_ = kCrc32Start;
  count_ = 0;
  const char room[kByteCountHeaderSize] = {};
  ok_ = std::fwrite(room, 1, sizeof room, file_) == sizeof room;
  return ok_;
}

bool ByteCountWriter::flush() {
  if (block_.empty()) return ok_;
  crc_ = crc32Update(crc_, block_.data(), block_.size());
  if (ok_ && std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) ok_ = false;
  block_.clear();
  return ok_;
}

bool ByteCountWriter::add(std::int32_t article_number, std::uint32_t bytes,
                          std::string_view message_id) {
  char entry[kByteCountEntrySize];
  put_u32(entry, static_cast<std::uint32_t>(article_number));
  put_u32(entry + 4, bytes);
  put_u32(entry + 8, message_id_hash(message_id));
  block_.append(entry, sizeof entry);
  ++count_;
  if (block_.size() >= kBlockEntries * kByteCountEntrySize) return flush();
  return ok_;
}

bool ByteCountWriter::finish() {
  if (!flush()) return false;
  char trailer[kByteCountTrailerSize];
  put_u32(trailer, crc_ ^ kCrc32Start);
  if (std::fwrite(trailer, 1, sizeof trailer, file_) != sizeof trailer) return ok_ = false;
  char header[kByteCountHeaderSize];
  std::memcpy(header, kByteCountMagic.data(), kByteCountMagic.size());
  put_u32(header + 8, kByteCountVersion);
  put_u32(header + 12, count_);
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    return ok_ = false;
  }
  return ok_;
}

std::string read_byte_counts(std::FILE* file,
                             const std::function<bool(const ByteCount&)>& on_entry) {
  char header[kByteCountHeaderSize];
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  if (got < kByteCountMagic.size() ||
      std::memcmp(header, kByteCountMagic.data(), kByteCountMagic.size()) != 0) {
    return "not a byte count file";
  }
  if (got < sizeof header) return "cut short";
  const std::uint32_t version = get_u32(header + 8);
  if (version != kByteCountVersion) return "version " + std::to_string(version) + " not known";
  std::uint32_t left = get_u32(header + 12);

  std::array<char, kBlockEntries * kByteCountEntrySize> block;
  std::uint32_t crc = kCrc32Start;
  std::int64_t previous = INT64_MIN;
  while (left > 0) {
    const std::size_t want = std::min<std::size_t>(left, kBlockEntries) * kByteCountEntrySize;
    if (std::fread(block.data(), 1, want, file) != want) return "cut short";
    crc = crc32Update(crc, block.data(), want);
    for (std::size_t at = 0; at < want; at += kByteCountEntrySize) {
      ByteCount entry;
      entry.article_number = static_cast<std::int32_t>(get_u32(block.data() + at));
      entry.bytes = get_u32(block.data() + at + 4);
      entry.id_hash = get_u32(block.data() + at + 8);
      if (entry.article_number <= previous || entry.bytes == 0) return "damaged";
      previous = entry.article_number;
      if (!on_entry(entry)) return "not written with this cache file";
    }
    left -= static_cast<std::uint32_t>(want / kByteCountEntrySize);
  }
  char trailer[kByteCountTrailerSize + 1];
  const std::size_t tail = std::fread(trailer, 1, sizeof trailer, file);
  if (tail < kByteCountTrailerSize) return "cut short";
  if (tail > kByteCountTrailerSize) return "longer than its count";
  if (get_u32(trailer) != (crc ^ kCrc32Start)) return "damaged";
  return {};
}

}  // namespace qel
