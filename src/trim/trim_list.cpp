#include "trim/trim_list.h"

#include <algorithm>
#include <cstdio>

namespace qel {

std::string format_trim_row(const DownloadEntry& entry, int order, int sequence) {
  if (!entry.shown() || !entry.has_line_total()) return {};
  const int parts = static_cast<int>(entry.token_count());
  const long long lines = entry.line_total();
  const std::string_view name = entry.name();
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
