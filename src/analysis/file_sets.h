// The file sets of one group: one FileSet per candidate file (M_LIST, in order of first
// appearance), each holding the articles of its parts (P_LIST, in order of arrival).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/part_entry.h"
#include "analysis/string_arena.h"
#include "platform/bounded_text.h"

namespace qel {

// What a set keeps of one PartEntry: its set key, total and split flag live in the set.
struct SetPart {
  std::int32_t part_number = 0;
  std::int32_t line_count = 0;
  std::int32_t article_number = 0;
  std::string_view message_id;
  std::uint32_t bytes = 0;  // 0 when unknown (cached, XHDR or HEAD headers)
};

struct FileSet {
  std::string_view set_key;
  // Display name of the first P_LIST entry (a duplicate that takes its place brings its own).
  std::string_view display_name;
  std::int32_t total = 0;
  bool binary_split = false;
  std::vector<SetPart> parts;  // P_LIST, order of arrival; each part number at most once

  // Highest part number held, so parts arriving in order skip the duplicate search.
  std::int32_t highest_part = 0;
  // Part number -> position in `parts`, built once a set grows large.
  std::unique_ptr<std::unordered_map<std::int32_t, std::uint32_t>> part_index;
};

class FileSets {
 public:
  // Adds a copy of the entry to the first set with its key and total (a piece of a split file:
  // the first set with its key), creating the set when there is none.
  void add_part_to_sets(const PartEntry& entry, int message_level, BoundedText& status,
                        std::FILE* log_file);

  // Frees every set and entry.
  void free_file_sets();

  // M_LIST in order.
  const std::deque<FileSet>& m_list() const { return sets_; }
  std::size_t size() const { return sets_.size(); }
  bool empty() const { return sets_.empty(); }

 private:
  struct KeyTotal {
    std::string_view key;
    std::int32_t total;
    bool operator==(const KeyTotal&) const = default;
  };
  struct KeyTotalHash {
    std::size_t operator()(const KeyTotal& k) const {
      return std::hash<std::string_view>{}(k.key) ^
             (static_cast<std::size_t>(k.total) * 0x9e3779b97f4a7c15ULL);
    }
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::size_t kIndexFrom = 64;

  std::uint32_t find_set(const PartEntry& entry) const;
  std::uint32_t find_part(const FileSet& set, std::int32_t part_number) const;
  void index_part(FileSet& set, std::int32_t part_number, std::uint32_t position);

  std::deque<FileSet> sets_;
  StringArena arena_;
  // Only the first set of a key ever changes its total (pieces of split files join it), so
  // the other sets of that key are found by the total they were created with.
  std::unordered_map<std::string_view, std::uint32_t> first_by_key_;
  std::unordered_map<KeyTotal, std::uint32_t, KeyTotalHash> others_by_key_total_;
};

}  // namespace qel
