// Unpacks every archive set among the files of a directory, as the run does after its
// downloads, and prints the wall time in seconds. The caller clears the output between runs.
// usage: qel_bench_unpack DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "postprocess/find_archive_sets.h"
#include "postprocess/unpack_set.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  const auto start = std::chrono::steady_clock::now();
  const auto sets = qel::find_archive_sets(dir, files);
  if (sets.empty()) {
    std::fprintf(stderr, "no archive set in %s\n", dir.c_str());
    return 1;
  }
  int failed = 0;
  std::string status;
  for (const auto& set : sets) {
    qel::UnpackResult result;
    if (qel::unpack_set(dir, set, {}, result, status) != 0) ++failed;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (failed != 0) {
    std::fputs(status.c_str(), stderr);
    return 1;
  }
  std::printf("%.6f\n", took.count());
  return 0;
}
