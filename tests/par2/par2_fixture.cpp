#include "par2/par2_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>

#include "decode/crc32.h"
#include "par2/par2_format.h"
#include "platform/child_process.h"

namespace qel::test {

std::string par2_program() {
  const char* path = std::getenv("PATH");
  return find_program_on_path("par2", path != nullptr ? path : "/usr/bin:/bin");
}

std::string make_data(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

namespace {

int runPar2(const std::filesystem::path& dir, const std::vector<std::string>& args,
            bool showFailure) {
  ChildProcessOptions options;
  options.program = par2_program();
  options.arguments = args;
  options.working_directory = dir.string();
  options.timeout = std::chrono::seconds(120);
  std::string output;
  options.on_line = [&output](std::string_view line) {
    if (output.size() < 8000) output.append(line).append("\n");
  };
  ChildProcessResult result;
  if (run_child_process(options, result) != 0) return -1;
  if (showFailure && result.exit_code != 0) std::cerr << "par2 said:\n" << output;
  return result.exit_code;
}

}  // namespace

bool create_par2_set(const std::filesystem::path& dir, const std::string& base,
                     const std::vector<std::string>& files, int slice_size, int recovery_blocks,
                     int recovery_files) {
  if (par2_program().empty()) {
    ADD_FAILURE() << "the par2 program is not installed (scripts/install-deps.sh)";
    return false;
  }
  std::vector<std::string> args{"c", "-q", "-q", "-s" + std::to_string(slice_size),
                                "-c" + std::to_string(recovery_blocks)};
  if (recovery_blocks > 0) args.push_back("-n" + std::to_string(recovery_files));
  args.push_back("--");
  args.push_back(base + ".par2");
  args.insert(args.end(), files.begin(), files.end());
  return runPar2(dir, args, true) == 0;
}

int par2_verify_exit_code(const std::filesystem::path& dir, const std::string& main_par2) {
  return runPar2(dir, {"v", "-q", "--", main_par2}, false);
}

void flip_byte(const std::filesystem::path& file, std::uint64_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x5A));
}

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::string bytes(const Md5Digest& d) {
  return std::string(d.begin(), d.end());
}

std::string make_packet(const Md5Digest& set_id, std::string_view type, std::string_view body) {
  const std::string hashed = bytes(set_id) + std::string(type) + std::string(body);
  const std::string hash = bytes(md5Of(hashed.data(), hashed.size()));
  return std::string(kPar2Magic) + le64(kPar2HeaderSize + body.size()) + hash + hashed;
}

Md5Digest HandSet::file_id(const HandFile& f) {
  const std::string prefix = f.contents.substr(0, 16384);
  const std::string hashed =
      bytes(md5Of(prefix.data(), prefix.size())) + le64(f.contents.size()) + f.name;
  return md5Of(hashed.data(), hashed.size());
}

std::string HandSet::main_body() const {
  std::string body = le64(slice_size) + le32(static_cast<std::uint32_t>(files.size()));
  std::vector<Md5Digest> ids;
  for (const auto& f : files) ids.push_back(file_id(f));
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) body += bytes(id);
  return body;
}

Md5Digest HandSet::set_id() const {
  const std::string body = main_body();
  return md5Of(body.data(), body.size());
}

std::string HandSet::description(const HandFile& f) const {
  const std::string prefix = f.contents.substr(0, 16384);
  std::string name = f.name;
  while (name.size() % 4 != 0) name += '\0';
  return bytes(file_id(f)) + bytes(md5Of(f.contents.data(), f.contents.size())) +
         bytes(md5Of(prefix.data(), prefix.size())) + le64(f.contents.size()) + name;
}

std::string HandSet::checksums(const HandFile& f) const {
  std::string body = bytes(file_id(f));
  for (std::size_t at = 0; at < f.contents.size(); at += slice_size) {
    std::string slice = f.contents.substr(at, slice_size);
    slice.resize(slice_size, '\0');
    body += bytes(md5Of(slice.data(), slice.size()));
    body += le32(crc32Update(kCrc32Start, slice.data(), slice.size()) ^ kCrc32Start);
  }
  return body;
}

std::string HandSet::build() const {
  const Md5Digest id = set_id();
  std::string out = make_packet(id, kPar2TypeMain, main_body());
  for (const auto& f : files) {
    out += make_packet(id, kPar2TypeFileDesc, description(f));
    if (with_checksums) out += make_packet(id, kPar2TypeIfsc, checksums(f));
  }
  return out;
}

}  // namespace qel::test
