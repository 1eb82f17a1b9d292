// The companion file of article sizes on arbitrary bytes: read alone, a file taken as sound
// must be exactly its header, its counted entries in ascending order and its CRC, and written
// again gives the same bytes; read beside a small cache file, its sizes are either all taken
// or all ignored with one line saying so.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cache/byte_counts.h"
#include "cache/header_cache.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qel-fuzz-bytes-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const ScratchDir& scratch() {
  static const ScratchDir dir;
  return dir;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "write");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  check(std::fclose(f) == 0, "close");
}

// The message-ids of the cache file beside the input: articles 1 to 4 with ids "<1>" ...
std::string message_id(std::int32_t number) {
  return "<" + std::to_string(number) + ">";
}

void fuzz_reader(std::string_view bytes) {
  std::FILE* in = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (in == nullptr) return;  // fmemopen refuses an empty buffer on some systems
  std::vector<qel::ByteCount> entries;
  const std::string problem = qel::read_byte_counts(in, [&](const qel::ByteCount& entry) {
    check(entries.empty() || entry.article_number > entries.back().article_number, "ascending");
    check(entry.bytes != 0, "no zero size");
    entries.push_back(entry);
    return true;
  });
  std::fclose(in);
  if (!problem.empty()) return;
  check(bytes.size() == qel::kByteCountHeaderSize + entries.size() * qel::kByteCountEntrySize +
                            qel::kByteCountTrailerSize,
        "sound file is exactly its count");
  // Written again, the entries read back the same.
  std::FILE* out = std::tmpfile();
  check(out != nullptr, "tmpfile");
  qel::ByteCountWriter writer(out);
  check(writer.begin(), "begin");
  for (const auto& e : entries) check(writer.add(e.article_number, e.bytes, message_id(1)), "add");
  check(writer.finish(), "finish");
  check(std::fflush(out) == 0, "flush");
  std::rewind(out);
  std::size_t index = 0;
  const std::string again = qel::read_byte_counts(out, [&](const qel::ByteCount& e) {
    check(e.article_number == entries[index].article_number && e.bytes == entries[index].bytes,
          "entry written again");
    ++index;
    return true;
  });
  std::fclose(out);
  check(again.empty() && index == entries.size(), "written again reads whole");
}

void fuzz_beside_cache(std::string_view bytes) {
  const std::string cache_file =
      scratch().path() + "/" + std::string(qel::kCacheFilePrefix) + "s_g";
  std::string records;
  for (int n = 1; n <= 4; ++n) records += std::to_string(n) + " " + message_id(n) + " 10 s\r\n";
  write_file(cache_file, records);
  write_file(qel::byte_count_file_name(cache_file), bytes);
  qel::HeaderCache cache;
  cache.settings.cache_enabled = 1;
  cache.settings.cache_directory = scratch().path();
  qel::BoundedText status(32768);
  check(cache.cache_read_file(cache_file, status) == 0, "read");
  check(cache.record_count() == 4, "records read whatever the companion");
  if (!status.empty()) {
    check(status.view().starts_with("Article sizes in "), "the line says why");
    check(cache.sized_record_count() == 0, "ignored whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_reader(bytes);
  fuzz_beside_cache(bytes);
  return 0;
}
