// Shared pieces of the header analysis fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_options.h"
#include "analysis/download_entry.h"
#include "analysis/file_sets.h"

namespace qel::fuzz {

// The log file the parsers write their detail to.
inline std::FILE* null_log() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

inline AnalysisOptions options_from(std::uint8_t selector) {
  AnalysisOptions o;
  o.type_mask = (selector & 1) != 0 ? 0xfffu : (0x155u << (selector >> 7));
  o.join_binary_split = (selector & 2) != 0;
  if ((selector & 4) != 0) o.user_suf_1 = ".pdf";
  if ((selector & 8) != 0) o.user_suf_2 = ".rar";
  o.message_level = (selector >> 4) & 3;
  o.log_file = (selector & 0x40) != 0 ? null_log() : nullptr;
  return o;
}

// Chunk sizes from a seed: small and large ones mixed.
class Chunker {
 public:
  explicit Chunker(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    const std::uint32_t r = state_ >> 16;
    return (r & 3) == 0 ? 1 + (r >> 2) % 4096 : 1 + (r >> 2) % 9;
  }

 private:
  std::uint32_t state_;
};

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

inline std::string describe(const FileSets& sets) {
  std::ostringstream os;
  for (const FileSet& set : sets.m_list()) {
    check(set.set_key.size() <= 255, "set key length");
    os << set.set_key << "|" << set.display_name << "|" << set.total << "|" << set.binary_split
       << ":";
    for (const SetPart& p : set.parts)
      os << " " << p.part_number << "/" << p.article_number << "/" << p.line_count << "/"
         << sets.message_id(p);
    os << "\n";
  }
  return os.str();
}

inline std::string describe(const DownloadList& list) {
  std::string out;
  for (const DownloadEntry& e : list) {
    out += e.text();
    out += '\n';
    (void)e.tokens();
    (void)e.line_total();
  }
  return out;
}

}  // namespace qel::fuzz
