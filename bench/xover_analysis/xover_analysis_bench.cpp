// Feeds a million generated XOVER lines (about 50,000 files of 1 to 50 parts, mixed types,
// (n/m) and [n/m] counts, split pieces, duplicates and noise) in 4096-byte chunks through
// parse_xover_lines into file sets, then lists the complete files. Reports lines per second
// beside a plain line-splitting loop over the same chunks, and the peak memory per header
// beyond the input.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/header_records.h"
#include "common/process_memory.h"
#include "common/xover_generator.h"

namespace {

constexpr int kLines = 1000000;
constexpr std::size_t kChunk = 4096;

// ---- measuring ----

using qel::bench::reset_peak;
using qel::bench::status_kib;

struct Result {
  double seconds = 0;
  std::size_t sets = 0;
  std::size_t files = 0;
};

Result run_ours(const std::string& data) {
  qel::AnalysisOptions options;
  options.type_mask = 0xfff;
  options.join_binary_split = true;
  const auto start = std::chrono::steady_clock::now();
  qel::HeaderAnalysis analysis;
  qel::BoundedText status(256);
  bool first_line = true;
  std::int32_t article = 0;
  for (std::size_t off = 0; off < data.size(); off += kChunk) {
    const std::string_view chunk(data.data() + off, std::min(kChunk, data.size() - off));
    analysis.parse_xover_lines(chunk, first_line, status, article, options, nullptr);
    status.clear();
  }
  qel::BoundedText summary(32768);
  const qel::DownloadList list =
      analysis.list_complete_files(0, false, summary, 32768, true, true, nullptr);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.sets = analysis.file_sets().size();
  r.files = list.size();
  return r;
}

// The least any line parser must do: find every line end, joining lines split by chunks.
double run_reference(const std::string& data, std::size_t& lines) {
  const auto start = std::chrono::steady_clock::now();
  std::string partial;
  lines = 0;
  std::size_t longest = 0;
  for (std::size_t off = 0; off < data.size(); off += kChunk) {
    const char* p = data.data() + off;
    const char* end = p + std::min(kChunk, data.size() - off);
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (nl == nullptr) {
        partial.append(p, end);
        break;
      }
      const std::size_t size = partial.size() + static_cast<std::size_t>(nl - p);
      longest = std::max(longest, size);
      partial.clear();
      ++lines;
      p = nl + 1;
    }
  }
  if (longest == 0) lines = 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string data = qel::bench::Generator().make(kLines);
  const long rss_before = status_kib("VmRSS:");
  const bool peak_reset = reset_peak();

  Result first = run_ours(data);
  const long peak = status_kib("VmHWM:");
  const double bytes_per_header =
      static_cast<double>(std::max(0L, peak - rss_before)) * 1024.0 / kLines;

  double best_ours = first.seconds;
  double best_ref = 1e9;
  std::size_t ref_lines = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) best_ours = std::min(best_ours, run_ours(data).seconds);
    best_ref = std::min(best_ref, run_reference(data, ref_lines));
  }

  const double ours_rate = kLines / best_ours;
  const double ref_rate = static_cast<double>(ref_lines) / best_ref;
  std::printf("input: %d XOVER lines, %.1f MB; %zu file sets, %zu complete files\n", kLines,
              static_cast<double>(data.size()) / 1e6, first.sets, first.files);
  std::printf("peak memory beyond the input: %.0f bytes per header (goal < 300)%s\n",
              bytes_per_header, peak_reset ? "" : " (peak not reset: upper bound)");
  std::printf("analysis: %.0f lines/s (goal >= 1000000)\n", ours_rate);
  std::printf("bench xover_analysis: ours %.0f lines/s, line split %.0f lines/s, ratio %.3f\n",
              ours_rate, ref_rate, ours_rate / ref_rate);
  return 0;
}
