// PAR2 sets made at test time by the real par2 program, and single packets built by hand for
// the inputs a real program never writes (hostile lengths, names and ids).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "par2/md5.h"

namespace qel::test {

// The par2 program on PATH; empty when it is not installed.
std::string par2_program();

// Reproducible bytes that do not compress.
std::string make_data(std::size_t size, std::uint32_t seed);

// Runs "par2 c" in dir over files (already there): main file base + ".par2", recovery_blocks
// blocks spread over recovery_files volumes. Output goes to the test log on failure.
bool create_par2_set(const std::filesystem::path& dir, const std::string& base,
                     const std::vector<std::string>& files, int slice_size, int recovery_blocks,
                     int recovery_files = 1);

// par2's own verdict ("par2 v"): its exit code.
int par2_verify_exit_code(const std::filesystem::path& dir, const std::string& main_par2);

void flip_byte(const std::filesystem::path& file, std::uint64_t offset);

// One packet with its MD5 and length filled in.
std::string make_packet(const Md5Digest& set_id, std::string_view type, std::string_view body);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);
std::string bytes(const Md5Digest& d);

// A whole set in one .par2 built by hand: slice size, and files as (name, contents).
struct HandFile {
  std::string name;
  std::string contents;
};
struct HandSet {
  std::uint64_t slice_size = 1024;
  std::vector<HandFile> files;
  bool with_checksums = true;
  std::string build() const;  // the .par2 bytes
  Md5Digest set_id() const;
  std::string main_body() const;
  static Md5Digest file_id(const HandFile& f);
  std::string description(const HandFile& f) const;
  std::string checksums(const HandFile& f) const;
};

}  // namespace qel::test
