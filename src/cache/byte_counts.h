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
#include <memory>
#include <optional>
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

// A hash of the message-id as the record holds it, brackets included: eight bytes a step,
// taken little-endian, so the same on every machine.
std::uint32_t message_id_hash(std::string_view message_id);

struct StdioCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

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

// Reads a companion entry by entry, alongside the cache file's records. The header's count is
// checked against what the file really holds, never used to reserve anything. Once a step
// fails, problem() says why, and every entry handed over must be forgotten.
class ByteCountReader {
 public:
  explicit ByteCountReader(std::FILE* file) : file_(file) {}
  // The header: false when the file is not one to use.
  bool begin();
  // The next entry, in strictly ascending article order; false after the last one (problem()
  // empty) or at a fault.
  bool next(ByteCount& out);
  // After the last entry: the CRC, and nothing behind it. false when the file is not sound.
  bool finish();
  // Stops the reading for a reason of the caller's (an entry that names no record).
  void refuse(std::string reason) { problem_ = std::move(reason); }
  const std::string& problem() const { return problem_; }

 private:
  bool fill();

  std::FILE* file_;
  std::string block_;
  std::size_t at_ = 0;
  std::uint32_t left_ = 0;  // entries not yet read from the file
  std::uint32_t crc_ = 0;
  std::int64_t previous_ = INT64_MIN;
  std::string problem_;
};

// The whole file through a ByteCountReader, each entry handed to on_entry (false refuses it):
// empty when sound, else the reason.
std::string read_byte_counts(std::FILE* file,
                             const std::function<bool(const ByteCount&)>& on_entry);

// The companion of a cache file read alongside its records, both in ascending article order.
class ByteCountMerge {
 public:
  // Opens the companion when there is one (never through a link); none: every size unknown.
  explicit ByteCountMerge(const std::string& companion_path);

  // The size of the record just read: 0 when unknown. A record must come in ascending order;
  // an entry skipped over (no record has its number) or with another message-id's hash means
  // the companion was not written with this cache file.
  std::uint32_t size_of(std::int32_t article_number, std::string_view message_id);
  // After the last record: empty when every entry matched a record and the file is sound (or
  // there was none); else why the sizes handed out must be forgotten.
  std::string finish();

 private:
  void refuse();

  StdioFile file_;
  std::optional<ByteCountReader> reader_;
  ByteCount entry_;
  bool have_ = false;
};

// The companion of a cache file being saved: written to a temporary file beside it while the
// records are written, and put in place once the cache file is.
class ByteCountSave {
 public:
  ByteCountSave() = default;
  ~ByteCountSave();
  ByteCountSave(const ByteCountSave&) = delete;
  ByteCountSave& operator=(const ByteCountSave&) = delete;

  // 0, or the errno of the failure to start the temporary file (commit reports it too).
  int start(const std::string& companion_path);
  void add(std::int32_t article_number, std::uint32_t bytes, std::string_view message_id);
  // Once the cache file is in place: renames the companion over the old one, or removes the
  // old one when no size was added. 0, or the errno of a failure, after which no companion is
  // left. Without a commit (the cache file was not written) the old companion stays, as the
  // old cache file does.
  int commit();

 private:
  std::string path_;
  std::string temp_;  // removed unless renamed into place
  StdioFile file_;
  std::optional<ByteCountWriter> writer_;
  int error_ = 0;
};

}  // namespace qel
