// Realistic XOVER listings for the benchmarks: about one file per twenty articles, of 1 to 50
// parts, mixed types, (n/m) and [n/m] counts, split pieces, reposted parts, missing parts,
// noise and types nobody asked for. Seeded, so every run gets the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qel::bench {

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
  // "224 ..." status line, `lines` overview lines for articles 1..lines, the "." line.
  std::string make(int lines) {
    std::string out;
    out.reserve(static_cast<std::size_t>(lines) * 300);
    out += "224 Overview information follows\r\n";
    stream(lines, out, [](std::string&) {});
    out += ".\r\n";
    return out;
  }

  // The overview lines alone, for articles 1..lines, appended to `out`; `flush(out)` is called
  // whenever `out` holds more than a few megabytes (it may empty it), so listings larger than
  // memory can go to a file.
  template <class Flush>
  void stream(int lines, std::string& out, Flush&& flush) {
    constexpr std::size_t kFlushAt = std::size_t{4} << 20;
    std::vector<FileSpec> active(24);
    for (auto& f : active) f = new_file();
    std::vector<std::pair<std::size_t, int>> emitted;  // (active slot, part) for duplicates
    for (int article = 1; article <= lines; ++article) {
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
      if (out.size() > kFlushAt) flush(out);
    }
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

}  // namespace qel::bench
