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
#include "analysis/spill_file.h"
#include "analysis/string_arena.h"
#include "platform/bounded_text.h"

namespace qel {

// What a set keeps of one PartEntry: its set key, total and split flag live in the set; its
// message-id and article size in the sets' detail file (FileSets::message_id, FileSets::bytes).
// Sixteen bytes, held for every part of a group.
struct SetPart {
  std::int32_t part_number = 0;
  std::int32_t line_count = 0;
  std::int32_t article_number = 0;
  std::uint32_t detail = 0;  // where the message-id and size are, in 8-byte units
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
  // Once no part is added any more: frees the index that finds a set by its key.
  void release_key_index();
  // Frees the parts of the set at `index` (its key and name stay).
  void release_parts(std::size_t index);

  // A part's message-id ("ZZZZZZ" for XHDR headers) and article size (0 when unknown). The
  // view is valid until the next add or lookup.
  std::string_view message_id(const SetPart& part) const;
  std::uint32_t bytes(const SetPart& part) const;

  // Where the details of the parts are written (empty: the system's temporary directory);
  // taken only while no detail is held.
  void set_detail_directory(const std::string& directory) {
    if (details_.size() == 0 && directory != details_.where()) details_.set_directory(directory);
  }
  // Writing the details failed (ENOSPC for a full disk): parts are no longer added. 0 while
  // all is well.
  int detail_error() const { return details_.error(); }
  const std::string& detail_directory() const { return details_.where(); }
  // Memory the sets hold (their parts, keys and indexes; not the details on disk).
  std::uint64_t held_bytes() const { return held_ + details_.memory_bytes(); }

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
  static constexpr std::int32_t kReserveParts = 64;
  // About what a set's entry in the key index costs.
  static constexpr std::size_t kIndexEntryBytes = 48;

  // The set of the entry, whose key hashes to `hash`; the first set of its key in `first`.
  std::uint32_t find_set(const PartEntry& entry, std::uint32_t hash, std::uint32_t& first) const;
  std::uint32_t find_part(const FileSet& set, std::int32_t part_number) const;
  void index_part(FileSet& set, std::int32_t part_number, std::uint32_t position);

  // Stores the message-id and size of a part: its detail index, or false when the detail
  // file cannot take it.
  bool store_detail(std::string_view message_id, std::uint32_t bytes, std::uint32_t& detail);

  std::deque<FileSet> sets_;
  StringArena arena_;
  mutable SpillFile details_;
  std::uint64_t held_ = 0;
  // Only the first set of a key ever changes its total (pieces of split files join it), so
  // the other sets of that key are found by the total they were created with.
  // The first set of each key, by open addressing over the key's hash: eight bytes a slot, at
  // most half of them used, no allocation per set. A slot keeps its key's hash, so a probe
  // past another key and a doubling of the slots never touch the sets or their keys.
  struct KeySlot {
    std::uint32_t index = kNone;
    std::uint32_t hash = 0;
  };
  static std::uint32_t key_hash(std::string_view key);
  std::uint32_t find_first(std::string_view key, std::uint32_t hash) const;
  void index_first(std::uint32_t index, std::uint32_t hash);
  void place_first(KeySlot slot);
  std::vector<KeySlot> key_slots_;
  std::size_t key_count_ = 0;
  std::unordered_map<KeyTotal, std::uint32_t, KeyTotalHash> others_by_key_total_;
};

}  // namespace qel
