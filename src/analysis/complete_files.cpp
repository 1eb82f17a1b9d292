#include "analysis/complete_files.h"

#include <cstdio>
#include <new>

namespace qel {

namespace {

int len(std::string_view s) {
  return static_cast<int>(s.size());
}

}  // namespace

bool is_complete(const FileSet& set) {
  std::int32_t count = 0;
  for (const SetPart& part : set.parts) {
    if (part.part_number >= 1 && part.part_number <= set.total) ++count;
  }
  return set.total >= 1 && count == set.total;
}

namespace {

template <class AfterSet>
DownloadList list_sets(const FileSets& sets, int message_level, bool trimming, BoundedText& summary,
                       std::size_t summary_limit, bool use_article_numbers, std::FILE* log_file,
                       AfterSet after_set) {
  DownloadList list;
  // Reserved for the complete sets, so the list does not hold a doubled array at its peak.
  std::size_t complete_count = 0;
  for (const FileSet& set : sets.m_list()) complete_count += is_complete(set) ? 1 : 0;
  try {
    list.reserve(complete_count);
  } catch (const std::bad_alloc&) {
  }
  std::FILE* detail = message_level >= 2 ? log_file : nullptr;
  char line[1024];
  std::size_t index = 0;
  for (const FileSet& set : sets.m_list()) {
    const std::string_view key = set.set_key;
    if (detail != nullptr)
      std::fprintf(detail, "%.*s: total parts = %d%s", len(key), key.data(), set.total, "\r\n");
    // Part numbers are unique within a set, so this counts distinct numbers in 1..total.
    std::int32_t count = 0;
    for (const SetPart& part : set.parts) {
      if (detail != nullptr) {
        const std::string_view id = sets.message_id(part);
        std::fprintf(detail, "     %.*s: is part %d of %.*s%s", len(id), id.data(),
                     part.part_number, len(key), key.data(), "\r\n");
      }
      if (part.part_number >= 1 && part.part_number <= set.total) ++count;
    }
    // A total below 1 announces no part at all: nothing to download, however it was posted.
    const bool complete = set.total >= 1 && count == set.total;

    if (message_level >= 2 || complete) {
      const int n = std::snprintf(line, sizeof line, "     %d of %d: parts found for %.*s %s%s",
                                  count, set.total, len(key), key.data(),
                                  set.binary_split ? "(binary split)" : "", "\r\n");
      const std::string_view text(line, n <= 0 ? 0
                                        : static_cast<std::size_t>(n) < sizeof line
                                            ? static_cast<std::size_t>(n)
                                            : sizeof line - 1);
      // The summary reaches the log through the run's append: written here only when it
      // does not go there, so the log holds each line once.
      if (!trimming && summary.size() + text.size() < summary_limit) {
        summary.append(text);
      } else if (log_file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), log_file);
      }
    }
    if (complete) {
      if (auto entry = build_download_entry(sets, set, use_article_numbers)) {
        try {
          list.push_back(std::move(*entry));
        } catch (const std::bad_alloc&) {
        }
      }
    }
    after_set(index++);
  }
  return list;
}

}  // namespace

DownloadList list_complete_files(const FileSets& sets, int message_level, bool trimming,
                                 BoundedText& summary, std::size_t summary_limit,
                                 bool use_article_numbers, bool /*join_binary_split*/,
                                 std::FILE* log_file) {
  return list_sets(sets, message_level, trimming, summary, summary_limit, use_article_numbers,
                   log_file, [](std::size_t) {});
}

DownloadList list_complete_files_freeing(FileSets& sets, int message_level, bool trimming,
                                         BoundedText& summary, std::size_t summary_limit,
                                         bool use_article_numbers, std::FILE* log_file) {
  sets.release_key_index();
  return list_sets(sets, message_level, trimming, summary, summary_limit, use_article_numbers,
                   log_file, [&sets](std::size_t index) { sets.release_parts(index); });
}

}  // namespace qel
