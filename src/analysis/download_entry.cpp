#include "analysis/download_entry.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

#include "analysis/byte_positions.h"
#include "analysis/file_sets.h"
#include "analysis/text_scan.h"

namespace qel {

namespace {

bool is_token_gap(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

DownloadEntry::DownloadEntry(std::string text) : text_(std::move(text)) {
  if (text_.size() < 2) text_.resize(2, ' ');
  const std::size_t last = text_.rfind(' ');
  if (last != npos && last >= 2) {
    name_blank_ = last;
    const std::size_t before = last > 2 ? text_.rfind(' ', last - 1) : npos;
    if (before != npos && before >= 2) total_blank_ = before;
  }
}

std::string_view DownloadEntry::c_text() const {
  const std::size_t zero = text_.find('\0');
  return std::string_view(text_).substr(0, zero);
}

std::string_view DownloadEntry::name() const {
  if (name_blank_ == npos) return {};
  return std::string_view(text_).substr(name_blank_ + 1);
}

std::int64_t DownloadEntry::line_total() const {
  if (total_blank_ == npos) return 0;
  const std::string_view digits =
      std::string_view(text_).substr(total_blank_ + 1, name_blank_ - total_blank_ - 1);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() ? value : 0;
}

std::string_view DownloadEntry::token_text() const {
  // Without a line total the tokens run up to the name.
  const std::size_t end = total_blank_ != npos ? total_blank_ : name_blank_;
  if (end == npos) return {};
  return std::string_view(text_).substr(2, end - 2);
}

std::vector<std::string_view> DownloadEntry::tokens() const {
  std::vector<std::string_view> out;
  const std::string_view s = token_text();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_token_gap(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_token_gap(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::size_t DownloadEntry::token_count() const {
  // Token starts, eight characters at a time: a character that is no gap, behind one that is
  // (or at the start). A printed list counts the tokens of every entry.
  const std::string_view s = token_text();
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t count = 0;
  std::uint64_t gap_before = 0x80;  // the place before the first character counts as a gap
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      const std::uint64_t gaps = text_scan::blank_bytes(x);
      const std::uint64_t starts = ~gaps & kHigh & ((gaps << 8) | gap_before);
      // One bit a byte at most: the bytes' sum, without a popcount call on a generic build.
      count += static_cast<std::size_t>(((starts >> 7) * kOnes) >> 56);
      gap_before = (gaps >> 56) & 0x80;
    }
  }
  bool in_token = i > 0 && gap_before == 0;
  for (; i < s.size(); ++i) {
    const bool gap = is_token_gap(s[i]);
    if (!gap && !in_token) ++count;
    in_token = !gap;
  }
  return count;
}

std::vector<const SetPart*> parts_in_part_order(const FileSet& set) {
  std::vector<const SetPart*> order;
  parts_in_part_order(set, order);
  return order;
}

void parts_in_part_order(const FileSet& set, std::vector<const SetPart*>& order) {
  order.clear();
  order.reserve(set.parts.size());
  for (const SetPart& part : set.parts) {
    if (part.part_number >= 1 && part.part_number <= set.total) order.push_back(&part);
  }
  const auto by_number = [](const SetPart* a, const SetPart* b) {
    return a->part_number < b->part_number;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_number))
    std::sort(order.begin(), order.end(), by_number);
}

std::optional<DownloadEntry> build_download_entry(const FileSets& sets, const FileSet& set,
                                                  bool use_article_numbers) {
  try {
    // One list for every set a thread lists, rather than one allocated and freed a set.
    thread_local std::vector<const SetPart*> order;
    parts_in_part_order(set, order);

    // The exact length first: a group's list holds a text per file, and room to spare in each
    // adds up.
    char number[24];
    std::size_t size = 2 + 1 + 1 + set.display_name.size();
    std::int64_t total_lines = 0;
    // Without a message-id the number is the only way to the article.
    const auto by_number = [&](const SetPart& part) {
      return part.article_number != 0 && (use_article_numbers || sets.message_id(part).empty());
    };
    for (const SetPart* part : order) {
      if (by_number(*part)) {
        size += 2 + static_cast<std::size_t>(
                        std::to_chars(number, number + sizeof number, part->article_number).ptr -
                        number);
      } else {
        size += 1 + sets.message_id(*part).size();
      }
      total_lines += part->line_count;
    }
    size += static_cast<std::size_t>(
        std::to_chars(number, number + sizeof number, total_lines).ptr - number);
    std::string text;
    text.reserve(size);
    text += ' ';
    text += set.binary_split ? '*' : ' ';
    std::int64_t lines = 0;
    for (const SetPart* part : order) {
      if (by_number(*part)) {
        const auto end = std::to_chars(number, number + sizeof number, part->article_number).ptr;
        text += ' ';
        text.append(number, end);
      } else {
        text += sets.message_id(*part);
      }
      text += ' ';
      lines += part->line_count;
    }
    const auto end = std::to_chars(number, number + sizeof number, lines).ptr;
    text += ' ';
    text.append(number, end);
    text += ' ';
    text += set.display_name;
    return DownloadEntry(std::move(text));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace qel
