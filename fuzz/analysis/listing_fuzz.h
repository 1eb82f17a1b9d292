// One listing parser (XOVER or XHDR) fed arbitrary data: whole, and in chunks. Without zero
// bytes (which end a chunk wherever it is cut) both must build the same sets.
#pragma once

#include <cstring>

#include "analysis/header_records.h"
#include "fuzz_support.h"

namespace qel::fuzz {

template <bool Xover>
struct ListingRun {
  HeaderAnalysis analysis;
  BoundedText status{256};
  bool first_line = true;
  std::int32_t article = 0;
  AnalysisOptions options;

  int call(std::string_view data) {
    const int r =
        Xover ? analysis.parse_xover_lines(data, first_line, status, article, options, nullptr)
              : analysis.parse_xhdr_lines(data, first_line, status, article, options, nullptr);
    status.clear();
    return r;
  }
  // Feeds one chunk; every reply that ends starts the next one, as a new command would.
  void feed(std::string_view data) {
    int r = call(data);
    while (r == 1) {
      first_line = true;
      r = call({});
    }
  }
};

template <bool Xover>
int fuzz_listing(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const AnalysisOptions options = options_from(bytes[0]);
  Chunker chunker(bytes[1]);
  const std::string_view data(reinterpret_cast<const char*>(bytes + 2), size - 2);

  ListingRun<Xover> whole;
  whole.options = options;
  whole.feed(data);

  ListingRun<Xover> pieces;
  pieces.options = options;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(chunker.next(), data.size() - at);
    pieces.feed(data.substr(at, n));
    at += n;
  }

  const std::string sets = describe(whole.analysis.file_sets());
  if (std::memchr(data.data(), 0, data.size()) == nullptr) {
    check(sets == describe(pieces.analysis.file_sets()), "chunking changed the sets");
    check(whole.article == pieces.article, "chunking changed the article number");
  }
  BoundedText summary(32768);
  const DownloadList list = whole.analysis.list_complete_files(
      options.message_level, (bytes[0] & 0x80) != 0, summary, 32768, true, true, options.log_file);
  (void)describe(list);
  whole.analysis.free_file_sets();
  return 0;
}

}  // namespace qel::fuzz
