#include "run/nzb_list.h"

#include <charconv>

#include "decode/yenc_keywords.h"
#include "run/nzb_out.h"

namespace qel {

namespace {

// Yenc posts put the name in quotes; the last quoted text wins over "[1/5]"-style prefixes.
std::string_view quoted_name(std::string_view subject) {
  const std::size_t close = subject.rfind('"');
  if (close == std::string_view::npos || close == 0) return {};
  const std::size_t open = subject.rfind('"', close - 1);
  if (open == std::string_view::npos) return {};
  return subject.substr(open + 1, close - open - 1);
}

// The last blank-separated word holding a dot that is neither its first nor its last character.
std::string_view dotted_word(std::string_view subject) {
  std::string_view found;
  std::size_t i = 0;
  while (i < subject.size()) {
    while (i < subject.size() && subject[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < subject.size() && subject[i] != ' ') ++i;
    const std::string_view word = subject.substr(start, i - start);
    const std::size_t dot = word.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < word.size()) found = word;
  }
  return found;
}

}  // namespace

std::string nzb_display_name(const NzbFile& file, std::size_t number) {
  std::string_view name = quoted_name(file.subject);
  if (name.empty()) name = dotted_word(file.subject);
  std::string shown = replaceForbidden(name.substr(0, 255));
  // The entry's text keeps the name behind its last blank.
  for (char& c : shown) {
    if (c == ' ' || c == '\t') c = '_';
  }
  if (isRefusedName(shown) || shown.find_first_not_of('_') == std::string::npos) {
    shown = "nzb-file-" + std::to_string(number);
  }
  return shown;
}

NzbDownloadList nzb_download_list(const std::vector<NzbDocument>& documents) {
  NzbDownloadList out;
  std::size_t number = 0;
  for (const NzbDocument& doc : documents) {
    for (const NzbFile& file : doc.files) {
      ++number;
      if (file.segments.empty()) continue;
      std::string text = "  ";
      std::uint64_t bytes = 0;
      for (const NzbSegment& segment : file.segments) {
        text += '<';
        text += segment.message_id;
        text += "> ";
        bytes += segment.bytes;
      }
      // Lines as a yEnc post of 128-byte lines would have them: only the progress bar uses it.
      const std::uint64_t lines = bytes / kYencLineBytes + file.segments.size();
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, lines).ptr;
      text += ' ';
      text.append(digits, end);
      text += ' ';
      text += nzb_display_name(file, number);
      out.list.emplace_back(std::move(text));
      out.incomplete.push_back(file.incomplete);
    }
  }
  return out;
}

}  // namespace qel
