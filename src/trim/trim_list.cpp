#include "trim/trim_list.h"

#include <algorithm>
#include <charconv>

#include "analysis/text_scan.h"
#include "settings/run_settings.h"
#include "trim/trim_texts.h"

namespace qel {
namespace {

int valid_order(int order) {
  return order >= kOrderDate && order <= kOrderTitle ? order : 0;
}

// The shown entries' rows in list order, then sorted by text with ASCII case ignored; equal
// texts keep list order. Each row is lowered once, not at every comparison or search.
std::vector<TrimRow> build_rows(const DownloadList& list, int order) {
  std::vector<TrimRow> rows;
  int sequence = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].shown()) continue;
    std::string text = format_trim_row(list[i], order, ++sequence);
    if (text.empty()) continue;
    std::string key;
    text_scan::ascii_lower(text, key);
    rows.push_back({std::move(text), i, std::move(key)});
  }
  // The lowered keys compare as text_scan::ascii_iless compares the texts.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TrimRow& a, const TrimRow& b) { return a.key < b.key; });
  return rows;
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

// printf's "%*lld": right-aligned in `width` characters, a wider number whole. A list of half a
// million files is printed row by row, and printf's parsing of its format would be most of it.
void append_padded(std::string& out, long long value, std::size_t width) {
  char digits[24];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto size = static_cast<std::size_t>(end - digits);
  if (size < width) out.append(width - size, ' ');
  out.append(digits, size);
}

// format_trim_row's text added to `out`; false (nothing added) for an entry without a row.
bool append_trim_row(std::string& out, const DownloadEntry& entry, int order, int sequence) {
  if (!entry.shown() || !entry.has_line_total()) return false;
  const auto parts = static_cast<long long>(entry.token_count());
  const long long lines = entry.line_total();
  const std::string_view name = entry.name();
  const auto counts = [&] {
    append_padded(out, parts, 4);
    out += " Parts  ";
    append_padded(out, lines, 4);
  };
  switch (order) {
    case kOrderSize:
      counts();
      out += " Lines   ";
      out += name;
      break;
    case kOrderTitle:
      out += name;
      out += " (( ";
      counts();
      out += " Lines))";
      break;
    default:
      append_padded(out, sequence, 5);
      out += ' ';
      counts();
      out += " Lines   ";
      out += name;
      break;
  }
  return true;
}

}  // namespace

std::string format_trim_row(const DownloadEntry& entry, int order, int sequence) {
  std::string row;
  append_trim_row(row, entry, order, sequence);
  return row;
}

int count_kept_entries(const DownloadList& list, std::size_t from) {
  int count = 0;
  for (std::size_t i = from; i < list.size(); ++i) count += list[i].shown() ? 1 : 0;
  return count;
}

std::vector<std::string> trim_rows(const DownloadList& list, int order) {
  std::vector<std::string> texts;
  visit_trim_rows(list, order, [&texts](std::string_view row) { texts.emplace_back(row); });
  return texts;
}

void visit_trim_rows(const DownloadList& list, int order,
                     const std::function<void(std::string_view)>& row) {
  // Room for every row up front (its name and at most the fixed fields), so neither the block
  // nor the row starts are copied while they grow.
  std::size_t room = 0;
  std::size_t shown = 0;
  for (const DownloadEntry& entry : list) {
    if (!entry.shown()) continue;
    room += entry.name().size() + 64;
    ++shown;
  }
  std::string block;
  block.reserve(room);
  std::vector<std::size_t> starts;
  starts.reserve(shown + 1);
  int sequence = 0;
  for (const DownloadEntry& entry : list) {
    if (!entry.shown()) continue;
    const std::size_t start = block.size();
    if (append_trim_row(block, entry, order, ++sequence)) starts.push_back(start);
  }
  starts.push_back(block.size());
  const auto text_of = [&](std::size_t i) {
    return std::string_view(block).substr(starts[i], starts[i + 1] - starts[i]);
  };
  // In build_rows' order: case ignored, list order kept among equals.
  std::vector<std::size_t> order_of(starts.size() - 1);
  for (std::size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) {
    return text_scan::ascii_iless(text_of(a), text_of(b));
  };
  // Rows that lead with their sequence number are in order already.
  if (!std::is_sorted(order_of.begin(), order_of.end(), before))
    std::stable_sort(order_of.begin(), order_of.end(), before);
  for (const std::size_t i : order_of) row(text_of(i));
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
  return remove_rows(selected, false, kTrimSelectToDelete);
}

TrimAction TrimList::keep_selected(std::span<const std::size_t> selected) {
  return remove_rows(selected, true, kTrimSelectToKeep);
}

TrimAction TrimList::remove_rows(std::span<const std::size_t> selected, bool keep,
                                 std::string_view none_selected) {
  const std::vector<bool> flags = capped_selection(selected, rows_.size());
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) {
    return {false, std::string(none_selected)};
  }
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (flags[row] != keep) list_[rows_[row].entry].set_kept(false);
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
  if (!match_case) text_scan::ascii_lower(std::string(needle), needle);

  // The key has the text's length: the part found in the text is at the same place in it.
  const auto hit = [&](std::size_t row) {
    const TrimRow& r = rows_[row];
    std::string_view part = find_part(r.text, order_);
    if (!match_case) {
      part = std::string_view(r.key).substr(static_cast<std::size_t>(part.data() - r.text.data()),
                                            part.size());
    }
    return part.find(needle) != std::string_view::npos;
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
