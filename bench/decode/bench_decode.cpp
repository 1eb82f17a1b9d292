// Decodes the bench data through decodeArticle into a file and prints the decoded MB/s (best
// of the runs). usage: qel_bench_decode yenc|uu|b64 DATADIR OUTDIR RUNS
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/decode_driver.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string text(fs::file_size(p), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Wire text to the lines the news client delivers: no line ends, dot-stuffing undone.
void appendLines(std::string_view text, qel::TextLines& lines) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(0, nl);
    if (line.starts_with("..")) line.remove_prefix(1);
    lines.append(line);
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
}

// Wire text stored as the news client stores a reply: the received bytes in one buffer, each
// line marked in place without its line end and with dot-stuffing undone.
void storeReply(std::string_view text, qel::TextLines& lines) {
  std::memcpy(lines.raw_room(text.size()), text.data(), text.size());
  lines.raw_commit(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::size_t begin = pos;
    std::size_t end = nl;
    if (end > begin && text[end - 1] == '\r') --end;
    if (end - begin >= 2 && text[begin] == '.' && text[begin + 1] == '.') ++begin;
    lines.add_stored_line(begin, end);
    pos = nl + 1;
  }
}

std::vector<qel::TextLines> yencArticles(const fs::path& data) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data / "yenc")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<qel::TextLines> arts;
  for (const auto& f : files) {
    arts.emplace_back();
    storeReply(readAll(f), arts.back());
  }
  return arts;
}

// A long text cut into articles of 5000 lines, optionally after a header block.
std::vector<qel::TextLines> textArticles(const fs::path& file, std::vector<std::string> head) {
  qel::TextLines all;
  for (const auto& h : head) all.append(h);
  appendLines(readAll(file), all);
  std::vector<qel::TextLines> arts;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 5000 == 0) arts.emplace_back();
    arts.back().append(all[i]);
  }
  return arts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s yenc|uu|b64 DATADIR OUTDIR RUNS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path data = fs::absolute(argv[2]);
  const fs::path outDir = fs::absolute(argv[3]);
  const int runs = std::stoi(argv[4]);
  fs::create_directories(outDir);
  fs::current_path(outDir);

  std::vector<qel::TextLines> arts;
  if (mode == "yenc") {
    arts = yencArticles(data);
  } else if (mode == "uu") {
    arts = textArticles(data / "uu.txt", {});
  } else if (mode == "b64") {
    arts = textArticles(data / "b64.txt",
                        {"Content-Type: application/octet-stream; name=\"bench.bin\"",
                         "Content-Transfer-Encoding: base64", ""});
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const fs::path output = outDir / "bench.bin";
  const auto want = fs::file_size(data / "data.bin");
  double best = 1e30;
  qel::BoundedText messages(32768);
  for (int r = 0; r < runs; ++r) {
    fs::remove(output);
    const auto start = std::chrono::steady_clock::now();
    qel::DecodeDriver driver;
    for (const auto& a : arts) {
      if (driver.decodeArticle(&a, outDir.string(), 0, false, false, messages) != 0) break;
      messages.clear();
    }
    driver.decodeArticle(nullptr, "", 0, false, false, messages);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, secs);
  }
  const std::string produced = readAll(output);
  if (produced.size() != want || produced != readAll(data / "data.bin")) {
    std::fprintf(stderr, "%s: output differs (%zu bytes)\n%s", mode.c_str(), produced.size(),
                 messages.str().c_str());
    return 1;
  }
  fs::remove(output);
  std::printf("%.1f\n", static_cast<double>(want) / best / 1e6);
  return 0;
}
