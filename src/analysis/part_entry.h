// One article that carries one part of a wanted file, as subject part detection finds it and
// the header parsers complete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// Longest message-id, set key and display name kept.
inline constexpr std::size_t kMaxNameLength = 255;

struct PartEntry {
  std::int32_t part_number = 0;  // n of (n/m); the piece number of a split file; 0 for (0/m)
  std::int32_t total = 0;        // m of (n/m); the piece number of a split file
  bool binary_split = false;     // a numbered piece (name.ext.001 ...) of a split file
  std::int32_t line_count = 0;
  std::int32_t article_number = 0;
  std::uint32_t bytes = 0;   // the article's size from the overview; 0 when unknown
  std::string message_id;    // "ZZZZZZ" for XHDR headers
  std::string set_key;       // lowercased name, blanks and tabs as "_"
  std::string display_name;  // the same name in the subject's own case

  // Back to all fields zero; keeps the strings' memory for reuse.
  void reset() {
    part_number = total = line_count = article_number = 0;
    bytes = 0;
    binary_split = false;
    message_id.clear();
    set_key.clear();
    display_name.clear();
  }
};

}  // namespace qel
