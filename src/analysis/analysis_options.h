// What every header parser is given besides its input: the analysis options, the header
// record it builds, and the two narrow views of the header cache it uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qel {

// suffix_mask bits of the twelve built-in file types.
enum SuffixBits : std::uint32_t {
  kSuffixMpg = 1,
  kSuffixJpg = 2,
  kSuffixAvi = 4,
  kSuffixMp3 = 8,
  kSuffixWav = 16,
  kSuffixGif = 32,
  kSuffixMov = 64,
  kSuffixZip = 128,
  kSuffixRar = 256,
  kSuffixWma = 512,
  kSuffixWmv = 1024,
  kSuffixOgg = 2048,
};

struct AnalysisOptions {
  std::uint32_t type_mask = 0;  // suffix_mask
  bool join_binary_split = false;
  std::string user_suf_1;  // compared as entered; empty = unused
  std::string user_suf_2;
  int message_level = 0;
  std::FILE* log_file = nullptr;  // the run log's open file; null = none
};

// What is kept of one article's header. The views point into the parser's input and are
// valid only during the call that delivers them.
struct HeaderLine {
  std::int32_t article_number = 0;
  std::string_view subject;
  std::string_view message_id;
  std::int32_t line_count = 0;
  std::uint32_t bytes = 0;  // the article's size; 0 when unknown
};

// Receives every header fetched from the server (the group's header cache).
class HeaderSink {
 public:
  virtual ~HeaderSink() = default;
  // bytes: the article's size from the overview, 0 when the header source has none.
  virtual void add_header(std::int32_t article_number, std::string_view message_id,
                          std::int32_t line_count, std::string_view subject,
                          std::uint32_t bytes) = 0;
  // The memory the sink's records take, and the error that stopped its spill (0: none).
  virtual std::uint64_t held_bytes() const { return 0; }
  virtual int spill_error() const { return 0; }
};

// Walks the group's cached headers in ascending article order. A record's views stay valid
// until the next call.
class CachedHeaderWalk {
 public:
  virtual ~CachedHeaderWalk() = default;
  // false when there is no (further) record.
  virtual bool first_header(HeaderLine& out) = 0;
  virtual bool next_header(HeaderLine& out) = 0;
};

}  // namespace qel
