// An NZB in memory: the files to fetch by message-id, with their groups and segments. A
// segment is kept small (its message-id lives in the document's arena), so a million of
// them stay within a hundred-odd megabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/string_arena.h"

namespace qel {

struct NzbSegment {
  std::uint32_t number = 0;  // 1-based part number
  std::uint32_t bytes = 0;
  // Without the angle brackets; the text lives in NzbDocument::arena.
  std::string_view message_id;
};

struct NzbFile {
  std::string poster;
  std::string subject;
  std::int64_t date = 0;  // Unix time
  std::vector<std::string> groups;
  std::vector<NzbSegment> segments;  // sorted by number, duplicates dropped
  // A gap in the numbers 1..max, or a segment refused: the file can be fetched as far as it
  // goes but never counts as complete.
  bool incomplete = false;
};

// Movable, not copyable: the segments point into the arena.
struct NzbDocument {
  std::vector<std::pair<std::string, std::string>> meta;  // (type, value) in file order
  std::vector<NzbFile> files;
  StringArena arena;

  // The value of the first meta element of that type.
  std::optional<std::string> meta_value(std::string_view type) const;
};

}  // namespace qel
