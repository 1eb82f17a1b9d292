#include "trim/trim_list.h"

#include <algorithm>
#include <cstdio>

namespace qel {

std::string format_trim_row(const DownloadEntry& entry, int order, int sequence) {
  if (!entry.shown()) return {};
  std::string_view text = entry.c_text();
  const std::size_t name_blank = text.rfind(' ');
  if (name_blank == std::string_view::npos) return {};
  const std::string_view name = text.substr(name_blank + 1);
  text = text.substr(0, name_blank);
  const std::size_t total_blank = text.rfind(' ');
  if (total_blank == std::string_view::npos) return {};
  long long lines = 0;
  {
    const std::string total(text.substr(total_blank + 1));
    std::sscanf(total.c_str(), "%lld", &lines);
  }
  text = text.substr(0, total_blank);
  int parts = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start && text.substr(start, i - start) != "*") ++parts;
  }
  const std::string name_text(name);
  char buf[96];
  std::string row;
  switch (order) {
    case kOrderSize:
      std::snprintf(buf, sizeof buf, "%4d Parts  %4lld Lines   ", parts, lines);
      row = buf + name_text;
      break;
    case kOrderTitle:
      std::snprintf(buf, sizeof buf, " (( %4d Parts  %4lld Lines))", parts, lines);
      row = name_text + buf;
      break;
    default:
      std::snprintf(buf, sizeof buf, "%5d %4d Parts  %4lld Lines   ", sequence, parts, lines);
      row = buf + name_text;
      break;
  }
  return row;
}

int count_kept_entries(const DownloadList& list, std::size_t from) {
  int count = 0;
  for (std::size_t i = from; i < list.size(); ++i) count += list[i].shown() ? 1 : 0;
  return count;
}

std::vector<std::string> trim_rows(const DownloadList& list, int order) {
  std::vector<std::string> rows;
  int sequence = 0;
  for (const auto& entry : list) {
    if (!entry.shown()) continue;
    std::string row = format_trim_row(entry, order, ++sequence);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::stable_sort(rows.begin(), rows.end(), [&](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
  });
  return rows;
}

void reset_keep_marks(DownloadList& list) {
  for (auto& entry : list) entry.set_kept(true);
}

}  // namespace qel
