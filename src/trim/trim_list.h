// The logic of the download list's trim list: row texts in the three orders, the count of
// kept files, and the marks the trim list sets. The dialog itself belongs to a front end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/download_entry.h"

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

// Every entry kept again (done entries stay done).
void reset_keep_marks(DownloadList& list);

}  // namespace qel
