// The logic of the download list's trim list: row texts in the three orders, the rows a
// dialog shows with the entry behind each, its buttons, its find, and the marks it sets.
// The dialog itself belongs to a front end and only draws this.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/download_entry.h"
#include "settings/profile_store.h"

namespace qel {

enum TrimOrder { kOrderDate = 0, kOrderSize = 1, kOrderTitle = 2 };

// The row of one entry: "%5d %4d Parts  %4d Lines   %s" (Date), "%4d Parts  %4d Lines   %s"
// (Size) or "%s (( %4d Parts  %4d Lines))" (Title). Empty for an entry that is not shown or
// whose text lacks a name or a line total.
std::string format_trim_row(const DownloadEntry& entry, int order, int sequence);

// Shown entries (kept and not done) from index `from` to the end.
int count_kept_entries(const DownloadList& list, std::size_t from = 0);

// The rows of the shown entries, numbered in list order and sorted by their whole text with
// ASCII case ignored, as the trim list shows them.
std::vector<std::string> trim_rows(const DownloadList& list, int order);
// The same rows handed to `row` one by one, in that order, for printing a long list: they are
// held as one block of text, not a string and a lowered key each.
void visit_trim_rows(const DownloadList& list, int order,
                     const std::function<void(std::string_view)>& row);

// Every entry kept again (done entries stay done).
void reset_keep_marks(DownloadList& list);

// The order kept in `trimlist_order`; a value outside 0..2 reads as Date.
int load_trim_order(const ProfileStore& store);
void save_trim_order(ProfileStore& store, int order);

// Delete Selected and Keep Selected take at most this many selected rows into account, the
// first in row order; for Keep Selected a selected row beyond them counts as not selected.
inline constexpr std::size_t kTrimSelectionCap = 2500;

struct TrimRow {
  std::string text;
  std::size_t entry = 0;  // index of the row's own entry in the download list
  std::string key;        // the text with ASCII letters lowered: sorting and Find
};

// What a button did.
struct TrimAction {
  bool changed = false;  // marks changed: the rows were rebuilt and the selection is gone
  std::string message;   // non-empty: show it in a message box (the button needs a selection)
};

// What one press of find-next did.
struct TrimFindResult {
  std::optional<std::size_t> row;  // the hit: scroll it to the top and add it to the selection
  std::string status;              // the status field's new text (cleared, or passed the end)
  std::string message;             // non-empty: show "%s not found" in a message box
};

// One showing of the trim list over a download list it does not own. Rows are kept sorted by
// their text with ASCII case ignored; every row refers to its own entry, so two files of one
// name are told apart. Selections are given as row indices into rows(); indices out of range
// are ignored. Only the entries' keep marks change, never the list itself.
class TrimList {
 public:
  TrimList(DownloadList& list, int order);

  int order() const { return order_; }
  // Date, Size or Title (0..2; anything else is Date); rebuilds the rows.
  void set_order(int order);

  const std::vector<TrimRow>& rows() const { return rows_; }
  std::size_t row_count() const { return rows_.size(); }
  const std::string& row_text(std::size_t row) const { return rows_[row].text; }
  std::size_t entry_of_row(std::size_t row) const { return rows_[row].entry; }

  // The rows again from the list's marks (the list may have changed since they were built).
  void rebuild();

  TrimAction delete_selected(std::span<const std::size_t> selected);
  TrimAction keep_selected(std::span<const std::size_t> selected);
  // Every pending entry kept again; entries the download dealt with stay hidden.
  void reset();

  // Find-next with the find box's text (up to 100 characters are used) and its match case.
  TrimFindResult find_next(std::string_view text, bool match_case);
  // The Find button while the box is open, or the box closed: the next find starts at row 0.
  void reset_find() { last_found_ = std::nullopt; }
  std::optional<std::size_t> last_found_row() const { return last_found_; }

  // OK with `selected_count` rows selected: true when kTrimCloseQuestion must be asked first
  // (No keeps the dialog open).
  static bool ok_needs_confirmation(std::size_t selected_count) { return selected_count > 0; }
  // The dialog closes with OK: the order is written to `trimlist_order`.
  void accept(ProfileStore& store) const { save_trim_order(store, order_); }
  // kTrimCancelQuestion answered Yes: every removal undone, the order not saved; the dialog
  // closes with Cancel.
  void cancel() { reset(); }

 private:
  // Marks the rows selected (or, with `keep`, those not selected) as removed.
  TrimAction remove_rows(std::span<const std::size_t> selected, bool keep,
                         std::string_view none_selected);

  DownloadList& list_;
  int order_ = kOrderDate;
  std::vector<TrimRow> rows_;
  std::optional<std::size_t> last_found_;
};

}  // namespace qel
