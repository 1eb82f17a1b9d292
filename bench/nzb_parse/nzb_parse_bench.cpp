// Reads a generated NZB (files of 1 to 200 segments, message-ids as posting tools make them)
// with read_nzb_bytes, beside a bare expat loop over the same 64 KiB chunks that only counts
// elements: the least any expat-based reader must do. Then reads a 1,000,000-segment NZB
// from a file and reports the peak memory per segment beyond what the process held before.
#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "common/process_memory.h"
#include "nzb/nzb_reader.h"

namespace {

constexpr std::size_t kSpeedSegments = 100000;
constexpr std::size_t kMemorySegments = 1000000;
constexpr std::size_t kChunk = 64 * 1024;

// Appends NZB text for `segments` segments to `out`, handing full pieces to `flush`.
template <typename Flush>
void generate(std::size_t segments, std::string& out, Flush flush) {
  std::mt19937 rng(12345);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
      "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
      " <head>\n  <meta type=\"title\">Bench &amp; Co</meta>\n </head>\n";
  std::size_t done = 0;
  for (int file = 1; done < segments; ++file) {
    const std::size_t parts = std::min<std::size_t>(segments - done, 1 + rng() % 200);
    out += " <file poster=\"Poster &lt;poster@example.invalid&gt;\" date=\"" +
           std::to_string(1700000000 + file) + "\" subject=\"[" + std::to_string(file) +
           "/9999] - &quot;Some.Release.Name.2023.1080p.part" + std::to_string(file) +
           ".rar&quot; yEnc (1/" + std::to_string(parts) +
           ")\">\n"
           "  <groups>\n   <group>alt.binaries.test</group>\n"
           "   <group>alt.binaries.misc</group>\n  </groups>\n  <segments>\n";
    for (std::size_t p = 1; p <= parts; ++p) {
      std::string token;
      for (int i = 0; i < 16; ++i) token += alphabet[rng() % 62];
      out += "   <segment bytes=\"" + std::to_string(739000 + rng() % 2000) + "\" number=\"" +
             std::to_string(p) + "\">part" + std::to_string(p) + "of" + std::to_string(parts) +
             "." + token + "@powerpost2000AA.local</segment>\n";
      if (out.size() > (1 << 20)) flush(out);
    }
    done += parts;
    out += "  </segments>\n </file>\n";
  }
  out += "</nzb>\n";
  flush(out);
}

// CPU time of this thread: on a shared machine, other work does not count against either side.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_since(double start) {
  return cpu_seconds() - start;
}

double run_ours(const std::string& data, std::size_t& segments) {
  const double start = cpu_seconds();
  qel::NzbDocument doc;
  std::string status;
  if (qel::read_nzb_bytes(data, "bench.nzb", doc, status) != 0) {
    std::fprintf(stderr, "%s", status.c_str());
    std::exit(1);
  }
  const double s = seconds_since(start);
  segments = 0;
  for (const auto& f : doc.files) segments += f.segments.size();
  return s;
}

void XMLCALL count_start(void* n, const XML_Char*, const XML_Char**) {
  ++*static_cast<std::size_t*>(n);
}
void XMLCALL count_end(void*, const XML_Char*) {}

double run_reference(const std::string& data, std::size_t& elements) {
  const double start = cpu_seconds();
  elements = 0;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(parser, count_start, count_end);
  for (std::size_t off = 0; off < data.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - off);
    if (XML_Parse(parser, data.data() + off, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      std::exit(1);
    }
  }
  XML_Parse(parser, nullptr, 0, XML_TRUE);
  XML_ParserFree(parser);
  return seconds_since(start);
}

// The peak memory of reading a 1,000,000-segment NZB from a file, in bytes per segment.
double peak_bytes_per_segment(bool& peak_reset, long& resident_kib, double& megabytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("qel-nzb-bench-" + std::to_string(::getpid()) + ".nzb"))
                               .string();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::exit(1);
    std::string out;
    generate(kMemorySegments, out, [f](std::string& piece) {
      std::fwrite(piece.data(), 1, piece.size(), f);
      piece.clear();
    });
    std::fclose(f);
  }
  megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  const long before = qel::bench::status_kib("RssAnon:");
  peak_reset = qel::bench::reset_peak();
  const long rss_before = qel::bench::status_kib("VmRSS:");
  qel::NzbDocument doc;
  std::string status;
  const int r = qel::read_nzb_file(path, doc, status);
  std::filesystem::remove(path);
  if (r != 0) {
    std::fprintf(stderr, "%s", status.c_str());
    std::exit(1);
  }
  resident_kib = qel::bench::status_kib("RssAnon:") - before;
  const long peak = qel::bench::status_kib("VmHWM:");
  return static_cast<double>(std::max(0L, peak - rss_before)) * 1024.0 / kMemorySegments;
}

}  // namespace

int main() {
  // Memory first, while the process is small.
  bool peak_reset = false;
  long resident_kib = 0;
  double megabytes = 0;
  const double per_segment = peak_bytes_per_segment(peak_reset, resident_kib, megabytes);

  std::string data;
  generate(kSpeedSegments, data, [](std::string&) {});
  double best_ours = 1e9, best_ref = 1e9;
  std::size_t segments = 0, elements = 0;
  for (int i = 0; i < 7; ++i) {
    best_ours = std::min(best_ours, run_ours(data, segments));
    best_ref = std::min(best_ref, run_reference(data, elements));
  }
  const double ours_rate = static_cast<double>(segments) / best_ours;
  const double ref_rate = static_cast<double>(kSpeedSegments) / best_ref;
  std::printf("input: %zu segments, %.1f MB, %zu elements\n", segments,
              static_cast<double>(data.size()) / 1e6, elements);
  std::printf(
      "memory: %zu segments (%.0f MB file): peak %.0f bytes per segment (goal <= 150)%s, "
      "resident after %.0f bytes per segment\n",
      kMemorySegments, megabytes, per_segment, peak_reset ? "" : " (peak not reset: upper bound)",
      static_cast<double>(resident_kib) * 1024.0 / kMemorySegments);
  std::printf("parse: %.1f MB/s ours, %.1f MB/s expat count loop (goal ratio >= 0.7)\n",
              static_cast<double>(data.size()) / best_ours / 1e6,
              static_cast<double>(data.size()) / best_ref / 1e6);
  std::printf(
      "bench nzb_parse: ours %.0f segments/s, expat count loop %.0f segments/s, ratio %.3f\n",
      ours_rate, ref_rate, ours_rate / ref_rate);
  return 0;
}
