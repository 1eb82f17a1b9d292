#include "postprocess/entry_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qel {

namespace {

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

int safe_entry_path(std::string_view name, std::string& relative, std::string& reason) {
  relative.clear();
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      reason = "control character in the name";
      return -1;
    }
  }
  if (text.empty()) {
    reason = "empty name";
    return -1;
  }
  if (text[0] == '/' || (text.size() >= 2 && text[1] == ':')) {
    reason = "absolute path";
    return -1;
  }
  for (const std::string_view part : split_parts(text)) {
    if (part == "..") {
      reason = "path climbs out with \"..\"";
      return -1;
    }
    if (!relative.empty()) relative += '/';
    relative.append(part);
  }
  if (relative.empty()) {
    reason = "empty name";
    return -1;
  }
  return 0;
}

bool link_target_inside(const std::string& relative, std::string_view target) {
  if (target.empty() || target[0] == '/' || (target.size() >= 2 && target[1] == ':')) {
    return false;
  }
  std::string text(target);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Depth of the directory holding the link, then walk the target from there. The walk is
  // textual, so ".." may only lead: after a name it would climb out of whatever that name is,
  // and a name may be a link made earlier (a/L -> ../.. then p -> a/L/../../etc/passwd).
  long depth = static_cast<long>(split_parts(relative).size()) - 1;
  bool named = false;
  for (const std::string_view part : split_parts(text)) {
    if (part == "..") {
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

int check_parent_directories(const std::string& dir, const std::string& relative,
                             std::string& reason) {
  const auto parts = split_parts(relative);
  std::string path = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path += '/';
    path.append(parts[i]);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) {
      reason = "path goes through the symbolic link " + path.substr(dir.size() + 1);
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      reason = "path goes through the file " + path.substr(dir.size() + 1);
      return -1;
    }
  }
  return 0;
}

int make_parent_directories(const std::string& dir, const std::string& relative,
                            std::vector<std::string>& created, std::string& reason) {
  if (check_parent_directories(dir, relative, reason) != 0) return -1;
  const auto parts = split_parts(relative);
  std::string path = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path += '/';
    path.append(parts[i]);
    if (::mkdir(path.c_str(), 0755) == 0) {
      created.push_back(path);
      continue;
    }
    const int err = errno;
    struct stat st;
    if (err != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      reason = "cannot create the directory " + path.substr(dir.size() + 1) + " (" +
               std::strerror(err) + ")";
      errno = err;
      return -1;
    }
  }
  return 0;
}

}  // namespace qel
