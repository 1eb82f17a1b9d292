#include "par2/par2_names.h"

#include <cctype>

#include "decode/yenc_keywords.h"

namespace qel {

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the usual file systems
constexpr std::size_t kMaxDigits = 9;

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  const std::string_view end = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != tail[i]) return false;
  }
  return true;
}

// Digits that end just before 'end' in text: their value and where they start.
std::optional<std::pair<std::uint64_t, std::size_t>> digitsBefore(std::string_view text,
                                                                  std::size_t end) {
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
  if (begin == end || end - begin > kMaxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i)
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return std::make_pair(value, begin);
}

}  // namespace

std::optional<Par2FileName> parse_par2_file_name(std::string_view name) {
  if (!endsWithNoCase(name, ".par2")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 5);
  Par2FileName out;
  out.base.assign(stem);
  // ".volNN+MM" at the end of the stem makes a volume.
  if (const auto count = digitsBefore(stem, stem.size());
      count && count->second > 0 && stem[count->second - 1] == '+') {
    if (const auto first = digitsBefore(stem, count->second - 1);
        first && endsWithNoCase(stem.substr(0, first->second), ".vol")) {
      out.is_volume = true;
      out.first_block = first->first;
      out.block_count = count->first;
      out.base.assign(stem.substr(0, first->second - 4));
    }
  }
  if (out.base.empty()) return std::nullopt;
  return out;
}

std::string par2OutputName(std::string_view name) {
  std::string safe = replaceForbidden(name);
  if (isRefusedName(safe) || safe.size() > kMaxNameBytes) return {};
  return safe;
}

bool isPlainFileName(std::string_view name) {
  if (isRefusedName(name) || name.size() > kMaxNameBytes || name.front() == '-') return false;
  for (const char c : name) {
    if (isForbiddenNameChar(c)) return false;
  }
  return true;
}

}  // namespace qel
