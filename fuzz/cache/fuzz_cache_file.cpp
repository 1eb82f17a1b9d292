// The header cache's readers on arbitrary bytes: the input as one record line, read like the
// "%d %s %d %n" scan it stands for; as the fields of a record made and read back; and as a
// cache file, read, walked, saved and read again, which must give the same records, and cut
// below its middle record.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cache/header_cache.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// A private directory for the cache files of this process, removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qel-fuzz-cache-XXXXXX").string();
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

// Digit runs longer than nine could overflow "%d", whose result is then undefined.
bool fits_scanf(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '\0') return false;
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return false;
  }
  return true;
}

void fuzz_record(std::string_view text) {
  qel::CachedHeader h;
  const int r = qel::read_cache_record(text, h);
  check(r == 0 || r == 1, "record result");
  if (r == 1) {
    check(!h.message_id.empty(), "empty message-id word");
    for (const char c : h.message_id)
      check(!std::isspace(static_cast<unsigned char>(c)), "blank in word");
    check(h.subject.data() + h.subject.size() == text.data() + text.size(), "subject is the rest");
  }
  if (!fits_scanf(text)) return;
  const std::string copy(text);
  std::string word(copy.size() + 1, '\0');
  int number = 0, lines = 0, rest = -1;
  const int items = std::sscanf(copy.c_str(), "%d %s %d %n", &number, word.data(), &lines, &rest);
  check((items == 3) == (r == 1), "read like the scan pattern");
  if (r == 1) {
    check(h.article_number == number, "article number");
    check(h.message_id == word.c_str(), "message-id");
    check(h.line_count == lines, "line count");
    if (rest >= 0) check(h.subject == text.substr(static_cast<std::size_t>(rest)), "subject");
  }
}

bool c_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A record made from fields reads back as those fields, line breaks turned into blanks.
void fuzz_format(std::string_view bytes) {
  if (bytes.size() < 8) return;
  std::int32_t number = 0, lines = 0;
  std::memcpy(&number, bytes.data(), 4);
  std::memcpy(&lines, bytes.data() + 4, 4);
  const std::string_view rest = bytes.substr(8);
  const std::size_t tab = std::min(rest.find('\t'), rest.size());
  const std::string_view id = rest.substr(0, tab);
  const std::string_view subject = rest.substr(std::min(tab + 1, rest.size()));
  const std::string line = qel::format_cache_record(number, id, lines, subject);
  check(line.size() <= qel::kCacheLineMax, "record cut");
  check(line.find_first_of("\r\n") == std::string::npos, "line break in a record");
  std::string blanked(subject);
  for (char& c : blanked) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const bool word = !id.empty() && std::none_of(id.begin(), id.end(), c_space);
  const bool whole = line.size() < qel::kCacheLineMax;
  if (!word || !whole || (!blanked.empty() && c_space(blanked.front()))) return;
  qel::CachedHeader h;
  check(qel::read_cache_record(line, h) == 1, "record reads back");
  check(h.article_number == number && h.message_id == id && h.line_count == lines &&
            h.subject == blanked,
        "fields read back");
}

using Walked = std::vector<std::tuple<std::int32_t, std::string, std::int32_t, std::string>>;

Walked walk(qel::HeaderCache& cache) {
  Walked out;
  qel::CachedHeader h;
  std::int64_t previous = INT64_MIN;
  for (int r = cache.cache_first_record(h); r == 0; r = cache.cache_next_record(h)) {
    check(h.article_number > previous, "walk ascends");
    previous = h.article_number;
    check(h.message_id.size() + h.subject.size() < qel::kCacheLineMax, "record length");
    out.emplace_back(h.article_number, h.message_id, h.line_count, h.subject);
  }
  check(out.size() <= cache.record_count(), "walk count");
  return out;
}

void fuzz_file(std::string_view bytes) {
  const std::string file = scratch().path() + "/" + std::string(qel::kCacheFilePrefix) + "s_g";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    check(f != nullptr, "write input");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    check(std::fclose(f) == 0, "close input");
  }
  qel::HeaderCache cache;
  cache.settings.cache_enabled = 1;
  cache.settings.cache_directory = scratch().path();
  qel::BoundedText status(32768);
  check(cache.cache_read_file(file, status) == 0, "read");
  const std::size_t count = cache.record_count();
  if (count > 0) {
    check(cache.cache_lowest_article() <= cache.cache_highest_article(), "lowest <= highest");
  }
  const Walked first = walk(cache);

  check(cache.cache_save(status) == static_cast<int>(count), "save count");
  check(cache.record_count() == 0, "empty after save");
  check(cache.cache_read_file(file, status) == 0, "read again");
  check(cache.record_count() == count, "same count after a round trip");
  check(walk(cache) == first, "same records after a round trip");
  // The group's first article moved up to the middle record: those below it go.
  if (!first.empty()) {
    const std::int32_t from = std::get<0>(first[first.size() / 2]);
    cache.cache_drop_below(from);
    Walked kept;
    for (const auto& record : first) {
      if (std::get<0>(record) >= from) kept.push_back(record);
    }
    check(cache.record_count() == kept.size(), "count after a cut");
    check(walk(cache) == kept, "records after a cut");
  }
  ::unlink(file.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = bytes.find('\n');
  fuzz_record(bytes.substr(0, lf));
  fuzz_format(bytes);
  fuzz_file(bytes);
  return 0;
}
