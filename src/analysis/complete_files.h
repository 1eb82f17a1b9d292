// The download list of a group: every complete file set, in the order the files first
// appeared, reported in the log and the summary.
#pragma once

#include <cstddef>
#include <cstdio>

#include "analysis/download_entry.h"
#include "analysis/file_sets.h"
#include "platform/bounded_text.h"

namespace qel {

// Every part number from 1 to the set's total has an entry, and the total is at least 1.
bool is_complete(const FileSet& set);

// A set is complete when every part number from 1 to its total has an entry (a total of 0
// or below needs none). `join_binary_split` is accepted for the caller's symmetry, unused.
DownloadList list_complete_files(const FileSets& sets, int message_level, bool trimming,
                                 BoundedText& summary, std::size_t summary_limit,
                                 bool use_article_numbers, bool join_binary_split,
                                 std::FILE* log_file);
// The same for a caller done with the sets: each set's parts are freed once its entry is
// made, so the list grows into the room they leave instead of beside them.
DownloadList list_complete_files_freeing(FileSets& sets, int message_level, bool trimming,
                                         BoundedText& summary, std::size_t summary_limit,
                                         bool use_article_numbers, std::FILE* log_file);

}  // namespace qel
