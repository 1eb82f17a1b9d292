#include "postprocess/par2_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "decode/file_io.h"
#include "par2/directory_files.h"
#include "par2/par2_names.h"
#include "platform/message_format.h"

namespace qel {

namespace {

// "<file>.<n>" with n a number without leading zeros.
bool isBackupOf(const std::string& name, const std::string& file) {
  if (file.empty() || name.size() < file.size() + 2 || !name.starts_with(file) ||
      name[file.size()] != '.') {
    return false;
  }
  const std::string_view number = std::string_view(name).substr(file.size() + 1);
  if (number.size() > 9 || number.front() == '0') return false;
  return std::all_of(number.begin(), number.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::vector<std::string> list_par2_leftovers(const std::string& directory,
                                             const std::string& set_base,
                                             const std::vector<std::string>& set_files) {
  std::vector<std::string> out;
  DirectoryFiles dir;
  if (dir.open(directory) != 0) return out;
  for (const auto& [name, size] : dir.files()) {
    const auto parsed = parse_par2_file_name(name);
    bool leftover = parsed && parsed->base == set_base;
    for (const auto& f : set_files) leftover = leftover || isBackupOf(name, f);
    if (leftover) out.push_back(name);
  }
  return out;
}

int remove_par2_leftovers(const std::string& directory, const std::vector<std::string>& names,
                          BoundedText& status) {
  FileHandle dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    const int error = errno;
    status.append(formatText("PAR2 cleanup: cannot open %s (%s)\r\n", directory.c_str(),
                             systemErrorText(error).c_str()));
    return -1;
  }
  int removed = 0;
  bool failed = false;
  for (const auto& name : names) {
    struct stat st;
    if (!isPlainFileName(name) ||
        ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      status.append(formatText("PAR2 cleanup: %s left alone\r\n", par2OutputName(name).c_str()));
      failed = true;
      continue;
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
      const int error = errno;
      status.append(formatText("PAR2 cleanup: cannot remove %s (%s)\r\n", name.c_str(),
                               systemErrorText(error).c_str()));
      failed = true;
      continue;
    }
    ++removed;
  }
  return failed ? -1 : removed;
}

}  // namespace qel
