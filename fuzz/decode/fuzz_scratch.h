// A private scratch directory for decoder fuzzing: every output file lands there and is
// removed after each input, so runs neither fill the disk nor see earlier outputs. Give the
// fuzzer absolute corpus paths: the decoder changes the working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qel::fuzz {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // The decoder changes the working directory; each input starts in the scratch directory.
  void enter() const {
    if (::chdir(path_.c_str()) != 0) std::abort();
  }
  void clean() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
      std::filesystem::remove_all(e.path(), ec);
    }
  }

 private:
  std::string path_;
};

inline Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace qel::fuzz
