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

namespace {

constexpr int kLines = 1000000;
constexpr std::size_t kChunk = 4096;

// ---- data ----

struct FileSpec {
  std::string name;  // the subject around the part count
  int kind = 0;
  int total = 0;
  int next = 1;
  int lines = 0;
  int missing = 0;  // a part that never arrives, 0 for none
};

class Generator {
 public:
  std::string make() {
    std::string out;
    out.reserve(static_cast<std::size_t>(kLines) * 300);
    out += "224 Overview information follows\r\n";
    std::vector<FileSpec> active(24);
    for (auto& f : active) f = new_file();
    std::vector<std::pair<std::size_t, int>> emitted;  // (active slot, part) for duplicates
    for (int article = 1; article <= kLines; ++article) {
      const int roll = pick(100);
      if (roll < 5) {
        line(out, article, noise_subject(), 8 + pick(40));
        continue;
      }
      FileSpec& f = active[static_cast<std::size_t>(pick(static_cast<int>(active.size())))];
      if (roll < 7 && f.next > 1) {
        line(out, article, subject(f, 1 + pick(f.next - 1)), f.lines);  // a part posted again
        continue;
      }
      if (f.next == f.missing) ++f.next;
      if (f.next <= f.total) line(out, article, subject(f, f.next), f.lines + pick(3));
      if (++f.next > f.total) f = new_file();
    }
    out += ".\r\n";
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  std::string word() {
    static const char* words[] = {"Holiday", "Beach",   "Summer", "Mountain", "Live",  "Concert",
                                  "Family",  "Wedding", "Party",  "Garden",   "River", "City",
                                  "Night",   "Sunset",  "Trip",   "Album",    "Remix", "Session"};
    return words[pick(static_cast<int>(std::size(words)))];
  }

  FileSpec new_file() {
    FileSpec f;
    f.kind = pick(10);
    const int id = ++serial_;
    const int many = 2 + pick(49);
    switch (f.kind) {
      case 0:
      case 1:  // single pictures, some too small to keep
        f.name = word() + " " + word() + " " + std::to_string(id) + ".jpg";
        f.total = 1;
        f.lines = pick(10) == 0 ? 40 + pick(50) : 200 + pick(3000);
        break;
      case 3:  // a picture in parts, counted with brackets
        f.name = word() + "_" + std::to_string(id) + ".JPG [%d/%d]";
        f.total = 2 + pick(5);
        f.lines = 3000;
        break;
      case 2:
      case 4:  // yEnc power post of rar volumes
        f.name = "[" + std::to_string(id) + "]-[FULL]-[#a.b.test@EFNet]-[ " + word() + "." +
                 word() + ".720p ]-[" + std::to_string(1 + pick(40)) + "/40] - \"" + word() +
                 std::to_string(id) + ".r" + std::to_string(10 + pick(80)) + "\" yEnc (%d/%d)";
        f.total = many;
        f.lines = 3000 + pick(100);
        break;
      case 5:  // music
        f.name =
            word() + " - " + word() + " - " + std::to_string(id) + " - " + word() + ".mp3 (%d/%d)";
        f.total = many / 4 + 2;
        f.lines = 2500;
        break;
      case 6:  // video in parts
        f.name = "Re: " + word() + " " + word() + " " + std::to_string(id) + ".avi (%d/%d)";
        f.total = many;
        f.lines = 4000;
        break;
      case 7:  // pieces of a split file, one article each
        f.name = word() + std::to_string(id) + ".avi.%03d (1/1)";
        f.total = 2 + pick(20);
        f.lines = 5000;
        break;
      case 8:  // zip
        f.name = "\"" + word() + std::to_string(id) + ".zip\" yEnc (%d/%d)";
        f.total = many;
        f.lines = 3000;
        break;
      default:  // a type nobody asked for
        f.name = word() + std::to_string(id) + ".vol03+04.par2 (%d/%d)";
        f.total = many / 8 + 1;
        f.lines = 3000;
        break;
    }
    if (f.total > 2 && pick(12) == 0) f.missing = 1 + pick(f.total);
    return f;
  }

  std::string subject(const FileSpec& f, int part) {
    char buf[512];
    if (f.kind == 7) {
      std::snprintf(buf, sizeof buf, f.name.c_str(), part);
    } else if (f.name.find('%') == std::string::npos) {
      return f.name;
    } else {
      std::snprintf(buf, sizeof buf, f.name.c_str(), part, f.total);
    }
    return buf;
  }

  std::string noise_subject() {
    return "Re: " + word() + " " + word() + " - anyone have part " + std::to_string(pick(60)) + "?";
  }

  void line(std::string& out, int article, const std::string& subject, int lines) {
    char buf[1024];
    const int poster = pick(500);
    const int n = std::snprintf(
        buf, sizeof buf,
        "%d\t%s\tPoster %d <poster%d@example.com>\tSun, 13 Dec 2026 %02d:%02d:%02d -0000 "
        "(UTC)\t<part%dof%d.%08x@powerpost.example>\t\t%d\t%d\tXref: news.example.com "
        "alt.binaries.test:%d\r\n",
        article, subject.c_str(), poster, poster, pick(24), pick(60), pick(60), article, lines,
        static_cast<unsigned>(rng_()), lines * 130 + 600, lines, article);
    out.append(buf, static_cast<std::size_t>(n));
  }

  std::mt19937_64 rng_{20261213};
  int serial_ = 0;
};

// ---- measuring ----

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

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
  const std::string data = Generator().make();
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
