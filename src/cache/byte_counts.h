// The article sizes of a header cache file, kept in a companion file beside it: the cache
// file's records stay exactly as every version writes and reads them. The companion is binary,
// little-endian:
//   "QELBYTES", u32 version (1), u32 entry count,
//   per entry: i32 article number (strictly ascending), u32 bytes (never 0), u32 hash of the
//              message-id of the record the size belongs to,
//   u32 CRC-32 of the entries.
// The hash ties each size to its record: a cache file rewritten without its companion (by
// another version, or by a crash between the two renames) no longer matches, and its sizes
// are then not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kByteCountPrefix = "~~~QEL_BYTES_";
inline constexpr std::string_view kByteCountMagic = "QELBYTES";
inline constexpr std::uint32_t kByteCountVersion = 1;
inline constexpr std::size_t kByteCountHeaderSize = 16;
inline constexpr std::size_t kByteCountEntrySize = 12;
inline constexpr std::size_t kByteCountTrailerSize = 4;

// The companion of a cache file: the same directory and name, "~~~QEL_BYTES_" in place of the
// cache prefix (a name no cache file can have). Empty when the name is not a cache file's.
std::string byte_count_file_name(std::string_view cache_file);

// FNV-1a of the message-id as the record holds it, brackets included.
std::uint32_t message_id_hash(std::string_view message_id);

struct ByteCount {
  std::int32_t article_number = 0;
  std::uint32_t bytes = 0;
  std::uint32_t id_hash = 0;
};

// Streams a companion into an open file: begin, add in ascending order, finish.
class ByteCountWriter {
 public:
  explicit ByteCountWriter(std::FILE* file) : file_(file) {}
  // Leaves room for the header, which is written last, once the count is known.
  bool begin();
  bool add(std::int32_t article_number, std::uint32_t bytes, std::string_view message_id);
  bool finish();
  std::uint32_t count() const { return count_; }

 private:
  bool flush();

  std::FILE* file_;
  std::string block_;
  std::uint32_t count_ = 0;
  std::uint32_t crc_ = 0;
  bool ok_ = true;
};

// Reads a companion, handing each entry to on_entry in file order; on_entry returns false to
// stop at an entry that does not belong to the cache. The header's count is checked against
// what the file really holds, never used to reserve anything. Empty when the whole file was
// read and sound; otherwise the reason, and the entries handed over must be forgotten.
std::string read_byte_counts(std::FILE* file,
                             const std::function<bool(const ByteCount&)>& on_entry);

}  // namespace qel
