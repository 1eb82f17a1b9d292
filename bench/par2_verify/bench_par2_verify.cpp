// Verifying an intact set after a download, timed. The set's files are made the way a run
// makes them: yEnc articles (from a generator of our own) decoded into the directory by the
// decode driver, with the run's output list watching the writes.
//   write DIR FILES MEGABYTES   makes part01.rar ... through the decoder (nothing hashed)
//   full DIR MAIN_PAR2 [RUNS]   reads the set and verifies it, reading and hashing every file
//   decoded DIR MAIN_PAR2 [RUNS]
//                               makes the files again through the decoder with the run's hook
//                               (not timed), then reads the set and verifies it with the hashes
//                               taken while they were written, as the run does after its downloads
// full and decoded print the best wall time of the runs in seconds.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/crc32.h"
#include "decode/decode_driver.h"
#include "par2/read_set.h"
#include "par2/verify_set.h"
#include "platform/message_format.h"
#include "run/run_outputs.h"

namespace {

constexpr std::size_t kPartSize = 700000;
constexpr std::size_t kLineLength = 128;

std::string partName(int i) {
  return qel::formatText("part%02d.rar", i);
}

// The same bytes for the same name every time.
std::vector<std::uint8_t> fileBytes(const std::string& name, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t x = 0xcbf29ce484222325ull;
  for (const char c : name) x = (x ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      out[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
  }
  return out;
}

// One yEnc part as the lines a news client hands the decoder.
void encodePart(const std::string& name, const std::vector<std::uint8_t>& data, int part, int total,
                std::size_t begin, std::size_t end, qel::TextLines& lines) {
  lines.append(qel::formatText("=ybegin part=%d total=%d line=%zu size=%zu name=%s", part, total,
                               kLineLength, data.size(), name.c_str()));
  lines.append(qel::formatText("=ypart begin=%zu end=%zu", begin + 1, end));
  std::string line;
  for (std::size_t i = begin; i < end; ++i) {
    const auto o = static_cast<std::uint8_t>(data[i] + 42);
    const bool edge = line.empty() || i + 1 == end || line.size() + 1 >= kLineLength;
    if (o == 0 || o == '\n' || o == '\r' || o == '=' || (edge && (o == ' ' || o == '\t')) ||
        (line.empty() && o == '.')) {
      line += '=';
      line += static_cast<char>(o + 64);
    } else {
      line += static_cast<char>(o);
    }
    if (line.size() >= kLineLength) {
      lines.append(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.append(line);
  const std::uint32_t crc =
      qel::crc32Update(qel::kCrc32Start, data.data() + begin, end - begin) ^ qel::kCrc32Start;
  lines.append(qel::formatText("=yend size=%zu part=%d pcrc32=%08x", end - begin, part, crc));
}

// Makes the files through the decoder; with outputs, the run's hook sees every write.
int decodeFiles(const std::string& dir, const std::vector<std::string>& names,
                const std::vector<std::size_t>& sizes, qel::RunOutputs* outputs) {
  qel::DecodeDriver decoder;
  decoder.setOutputObserver(outputs);
  qel::BoundedText messages(32768);
  for (std::size_t f = 0; f < names.size(); ++f) {
    ::unlink((dir + "/" + names[f]).c_str());
    const std::vector<std::uint8_t> data = fileBytes(names[f], sizes[f]);
    const int total = static_cast<int>((data.size() + kPartSize - 1) / kPartSize);
    for (int p = 0; p < total; ++p) {
      qel::TextLines lines;
      const std::size_t begin = static_cast<std::size_t>(p) * kPartSize;
      encodePart(names[f], data, p + 1, total, begin, std::min(data.size(), begin + kPartSize),
                 lines);
      decoder.decodeArticle(&lines, dir, 1, false, true, messages);
    }
    decoder.decodeArticle(nullptr, dir, 1, false, true, messages);
    for (const auto& out : decoder.takeOutputs()) {
      if (out.corrupt) {
        std::fprintf(stderr, "decoding %s failed:\n%s", names[f].c_str(), messages.str().c_str());
        return -1;
      }
      if (outputs != nullptr) outputs->add(out.name, out.goodName, names[f]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s write DIR FILES MEGABYTES | full|decoded DIR MAIN_PAR2 [RUNS]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  if (mode == "write") {
    const int files = std::atoi(argv[3]);
    const std::size_t per = static_cast<std::size_t>(std::atoll(argc > 4 ? argv[4] : "1024")) *
                            1024 * 1024 / static_cast<std::size_t>(files);
    std::vector<std::string> names;
    for (int i = 1; i <= files; ++i) names.push_back(partName(i));
    return decodeFiles(dir, names, std::vector<std::size_t>(names.size(), per), nullptr) == 0 ? 0
                                                                                              : 1;
  }
  const std::string index = dir + "/" + argv[3];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  qel::BoundedText status(32768);
  qel::RunOutputs outputs;
  qel::VerifyOptions options;
  if (mode == "decoded") {
    qel::Par2Set set;
    if (qel::read_par2_set({index}, set, status) != 0) {
      std::fprintf(stderr, "%s", status.str().c_str());
      return 1;
    }
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    for (const auto& f : set.files) {
      names.push_back(f.safe_name);
      sizes.push_back(static_cast<std::size_t>(f.length));
    }
    if (decodeFiles(dir, names, sizes, &outputs) != 0) return 1;
    if (outputs.known_hashes().size() != names.size()) {
      std::fprintf(stderr, "the decoder's hook hashed %zu of %zu files\n",
                   outputs.known_hashes().size(), names.size());
      return 1;
    }
    options.known = &outputs.known_hashes();
  }
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    // What the run does after its downloads: the index read, then the files verified.
    const auto t0 = std::chrono::steady_clock::now();
    qel::Par2Set set;
    qel::VerifyResult result;
    const int rc = qel::read_par2_set({index}, set, status) == 0
                       ? qel::verify_set(set, dir, options, result, status)
                       : -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (rc != 0 || !result.all_intact()) {
      std::fprintf(stderr, "verification failed:\n%s", status.str().c_str());
      return 1;
    }
    if (mode == "decoded" && result.bytes_read != 0) {
      std::fprintf(stderr, "verification read %llu bytes again\n",
                   static_cast<unsigned long long>(result.bytes_read));
      return 1;
    }
    best = std::min(best, took.count());
  }
  std::printf("%.6f\n", best);
  return 0;
}
