// HEAD replies fed whole and in chunks through collect_head_response and
// parse_head_response; without zero bytes both must see the same replies.
#include <cstring>

#include "analysis/header_records.h"
#include "fuzz_support.h"

namespace {

struct HeadRun {
  qel::HeaderAnalysis analysis;
  qel::BoundedText status{256};
  std::int32_t completed = 0;
  qel::AnalysisOptions options;
  std::string events;

  void feed(std::string_view data) {
    for (;;) {
      qel::TextLines lines;
      const qel::HeadOutcome outcome =
          analysis.collect_head_response(data, status, completed, lines);
      data = {};
      if (outcome == qel::HeadOutcome::pending) break;
      events += std::to_string(static_cast<int>(outcome)) + " " + std::to_string(completed) + " " +
                status.str() + "\n";
      status.clear();
      for (std::string_view l : lines) {
        qel::fuzz::check(l.size() <= qel::TextLines::kMaxLine, "HEAD line too long");
        events += std::string(l) + "\n";
      }
      if (outcome == qel::HeadOutcome::complete)
        analysis.parse_head_response(lines, completed, options, status, nullptr);
      status.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const qel::AnalysisOptions options = qel::fuzz::options_from(bytes[0]);
  qel::fuzz::Chunker chunker(bytes[1]);
  const std::string_view data(reinterpret_cast<const char*>(bytes + 2), size - 2);

  HeadRun whole;
  whole.options = options;
  whole.feed(data);

  HeadRun pieces;
  pieces.options = options;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(chunker.next(), data.size() - at);
    pieces.feed(data.substr(at, n));
    at += n;
  }
  if (std::memchr(data.data(), 0, data.size()) == nullptr) {
    qel::fuzz::check(whole.events == pieces.events, "chunking changed the replies");
    qel::fuzz::check(qel::fuzz::describe(whole.analysis.file_sets()) ==
                         qel::fuzz::describe(pieces.analysis.file_sets()),
                     "chunking changed the sets");
  }
  return 0;
}
