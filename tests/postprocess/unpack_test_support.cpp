#include "postprocess/unpack_test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel::test {

std::string uu_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(kSourceDir) / "tests/postprocess/data" / name);
  std::string line, out;
  bool body = false;
  while (std::getline(in, line)) {
    if (line.rfind("begin ", 0) == 0) {
      body = true;
      continue;
    }
    if (!body || line == "end") continue;
    if (line.empty()) continue;
    const int count = (line[0] - ' ') & 0x3f;
    std::string bytes;
    for (std::size_t i = 1; static_cast<int>(bytes.size()) < count; i += 4) {
      int c[4];
      for (int k = 0; k < 4; ++k) {
        c[k] = i + k < line.size() ? (line[i + k] - ' ') & 0x3f : 0;
      }
      bytes += static_cast<char>((c[0] << 2) | (c[1] >> 4));
      bytes += static_cast<char>(((c[1] & 0xf) << 4) | (c[2] >> 2));
      bytes += static_cast<char>(((c[2] & 0x3) << 6) | c[3]);
    }
    out += bytes.substr(0, static_cast<std::size_t>(count));
  }
  return out;
}

std::vector<std::string> write_volumes(const std::filesystem::path& dir,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::string>& bytes) {
  for (std::size_t i = 0; i < names.size() && i < bytes.size(); ++i) {
    write_file(dir / names[i], bytes[i]);
  }
  return names;
}

int run_in(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto relative = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      tree[relative] = read_file(it->path());
    }
  }
  return tree;
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::test
