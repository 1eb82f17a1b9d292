// Verifying an intact set, timed: "full" reads and hashes every file; "known" first hashes the
// files as a download would while writing them (not timed), then verifies with those hashes.
// Prints the best wall time of the runs in seconds.
// usage: qel_bench_par2_verify full|known DIR MAIN_PAR2 [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "par2/read_set.h"
#include "par2/verify_set.h"

namespace {

// What the decoder does: feed the hasher the bytes it writes, in order.
qel::KnownHashes hashAsWritten(const qel::Par2Set& set, const std::string& dir) {
  qel::KnownHashes known;
  std::vector<char> buffer(1 << 20);
  for (const auto& f : set.files) {
    std::ifstream in(dir + "/" + f.safe_name, std::ios::binary);
    qel::StreamHasher hasher;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      hasher.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (auto hash = hasher.finish()) known.add(f.safe_name, *hash);
  }
  return known;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s full|known DIR MAIN_PAR2 [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  qel::Par2Set set;
  qel::BoundedText status(32768);
  if (qel::read_par2_set({dir + "/" + argv[3]}, set, status) != 0) {
    std::fprintf(stderr, "%s", status.str().c_str());
    return 1;
  }
  qel::KnownHashes known;
  qel::VerifyOptions options;
  if (mode == "known") {
    known = hashAsWritten(set, dir);
    options.known = &known;
  }
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    qel::VerifyResult result;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = qel::verify_set(set, dir, options, result, status);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (rc != 0 || !result.all_intact()) {
      std::fprintf(stderr, "verification failed:\n%s", status.str().c_str());
      return 1;
    }
    best = std::min(best, took.count());
  }
  std::printf("%.6f\n", best);
  return 0;
}
