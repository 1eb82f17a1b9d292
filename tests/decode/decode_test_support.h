// Helpers for the decoder tests: fixture articles as line lists, the working directory kept.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/text_line.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel::test {

inline std::filesystem::path decodeFixture(const std::string& relative) {
  return std::filesystem::path(kSourceDir) / "tests/decode/fixtures" / relative;
}

// Splits text at LF (a final LF ends the last line, it does not start another).
inline TextLines linesOf(std::string_view text) {
  TextLines lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.append(text);
      break;
    }
    lines.append(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// An article of fixtures/articles, whole (ARTICLE) or from its body on (BODY).
inline TextLines fixtureArticle(const std::string& name, bool bodyOnly = false) {
  std::string text = read_file(decodeFixture("articles/" + name));
  if (bodyOnly) {
    const std::size_t blank = text.find("\n\n");
    if (blank != std::string::npos) text.erase(0, blank + 2);
  }
  return linesOf(text);
}

inline std::string fixtureFile(const std::string& name) {
  return read_file(decodeFixture("files/" + name));
}

// The driver changes the working directory; each test gets the old one back.
class CwdGuard {
 public:
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

// Names in a directory, sorted.
inline std::vector<std::string> listDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::test

#include "decode/decode_driver.h"

namespace qel::test {

// One download-list entry through the driver, with every message kept.
struct DriverRun {
  DecodeDriver driver;
  BoundedText messages{32768};
  std::string log;
  int level = 0;
  bool join = false;
  bool keep = false;

  int article(const TextLines& lines, const std::string& dir) {
    const int rc = driver.decodeArticle(&lines, dir, level, join, keep, messages);
    log += messages.str();
    messages.clear();
    return rc;
  }
  int finish() {
    const int rc = driver.decodeArticle(nullptr, "", level, false, false, messages);
    log += messages.str();
    messages.clear();
    return rc;
  }
};

// Lines with one line replaced (a way to damage a real encoder's article).
inline TextLines replaceLine(const TextLines& lines, std::size_t index, std::string_view with) {
  TextLines out;
  for (std::size_t i = 0; i < lines.size(); ++i) out.append(i == index ? with : lines[i]);
  return out;
}

// The index of the first line that begins with prefix.
inline std::size_t findLine(const TextLines& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

inline TextLines concat(std::initializer_list<const TextLines*> parts) {
  TextLines out;
  for (const TextLines* p : parts) {
    for (auto line : *p) out.append(line);
  }
  return out;
}

}  // namespace qel::test
