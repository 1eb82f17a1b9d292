#include "trim/trim_list.h"

#include <algorithm>
#include <cstdio>

#include "settings/run_settings.h"
#include "trim/trim_texts.h"

namespace qel {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

int valid_order(int order) {
  return order >= kOrderDate && order <= kOrderTitle ? order : 0;
}

// The shown entries' rows in list order, then sorted by text with ASCII case ignored; equal
// texts keep list order. Each row is lowered once, not at every comparison.
std::vector<TrimRow> build_rows(const DownloadList& list, int order) {
  std::vector<TrimRow> rows;
  std::vector<std::string> keys;
  int sequence = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].shown()) continue;
    std::string text = format_trim_row(list[i], order, ++sequence);
    if (text.empty()) continue;
    std::string key(text);
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    keys.push_back(std::move(key));
    rows.push_back({std::move(text), i});
  }
  std::vector<std::size_t> by_key(rows.size());
  for (std::size_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
  std::stable_sort(by_key.begin(), by_key.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<TrimRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : by_key) sorted.push_back(std::move(rows[i]));
  return sorted;
}

// The part of a row that find searches: for Date and Size from 7 characters behind the first
// "Lines" (the blank before the name included), for Title the text before " ((".
std::string_view find_part(std::string_view row, int order) {
  if (order == kOrderTitle) return row.substr(0, row.find(" (("));
  const std::size_t lines = row.find("Lines");
  if (lines == std::string_view::npos) return row;
  return row.substr(std::min(row.size(), lines + 7));
}

// The first `kTrimSelectionCap` valid selected rows in row order, as flags over the rows.
std::vector<bool> capped_selection(std::span<const std::size_t> selected, std::size_t rows) {
  std::vector<std::size_t> sorted;
  sorted.reserve(selected.size());
  for (std::size_t row : selected) {
    if (row < rows) sorted.push_back(row);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() > kTrimSelectionCap) sorted.resize(kTrimSelectionCap);
  std::vector<bool> flags(rows, false);
  for (std::size_t row : sorted) flags[row] = true;
  return flags;
}

}  // namespace

std::string format_trim_row(const DownloadEntry& entry, int order, int sequence) {
  if (!entry.shown() || !entry.has_line_total()) return {};
  const int parts = static_cast<int>(entry.token_count());
  const long long lines = entry.line_total();
  const std::string name_text(entry.name());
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
  std::vector<std::string> texts;
  for (auto& row : build_rows(list, order)) texts.push_back(std::move(row.text));
  return texts;
}

void reset_keep_marks(DownloadList& list) {
  for (auto& entry : list) entry.set_kept(true);
}

int load_trim_order(const ProfileStore& store) {
  return valid_order(store.get_int(kMainSection, "trimlist_order", kOrderDate));
}

void save_trim_order(ProfileStore& store, int order) {
  store.set_int(kMainSection, "trimlist_order", valid_order(order));
}

TrimList::TrimList(DownloadList& list, int order) : list_(list), order_(valid_order(order)) {
  rebuild();
}

void TrimList::set_order(int order) {
  order_ = valid_order(order);
  rebuild();
}

void TrimList::rebuild() {
  rows_ = build_rows(list_, order_);
}

TrimAction TrimList::delete_selected(std::span<const std::size_t> selected) {
  const std::vector<bool> flags = capped_selection(selected, rows_.size());
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) {
    return {false, std::string(kTrimSelectToDelete)};
  }
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (flags[row]) list_[rows_[row].entry].set_kept(false);
  }
  rebuild();
  return {true, {}};
}

TrimAction TrimList::keep_selected(std::span<const std::size_t> selected) {
  const std::vector<bool> flags = capped_selection(selected, rows_.size());
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) {
    return {false, std::string(kTrimSelectToKeep)};
  }
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (!flags[row]) list_[rows_[row].entry].set_kept(false);
  }
  rebuild();
  return {true, {}};
}

void TrimList::reset() {
  reset_keep_marks(list_);
  rebuild();
}

TrimFindResult TrimList::find_next(std::string_view text, bool match_case) {
  TrimFindResult result;
  std::string needle(text.substr(0, kTrimFindTextMax));
  if (!match_case) std::transform(needle.begin(), needle.end(), needle.begin(), ascii_lower);

  const auto hit = [&](std::size_t row) {
    const std::string_view part = find_part(rows_[row].text, order_);
    if (match_case) return part.find(needle) != std::string_view::npos;
    std::string lowered(part);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered.find(needle) != std::string::npos;
  };
  const auto found = [&](std::size_t row) {
    last_found_ = row;
    result.row = row;
    return result;
  };

  const std::size_t n = rows_.size();
  if (!last_found_) {
    for (std::size_t row = 0; row < n; ++row) {
      if (hit(row)) return found(row);
    }
  } else {
    // From the row after the previous hit to the end, then from the top round to the
    // previous hit itself.
    const std::size_t previous = *last_found_;
    for (std::size_t row = previous + 1; row < n; ++row) {
      if (hit(row)) return found(row);
    }
    result.status = std::string(kTrimPassedEnd);
    for (std::size_t row = 0; row <= previous && row < n; ++row) {
      if (hit(row)) return found(row);
    }
  }
  result.message = trim_not_found_text(text.substr(0, kTrimFindTextMax));
  return result;
}

}  // namespace qel
