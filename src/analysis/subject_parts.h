// Subject part detection: does a subject announce part n of m of a file of a wanted type,
// and which file (its name) is it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/part_entry.h"
#include "platform/bounded_text.h"

namespace qel {

struct FileType {
  std::string_view suffix;
  std::uint32_t mask_bit;
  bool loose;  // a post without a part count is part 1 of 1
};

// The built-in types in the order they are tried.
inline constexpr FileType kFileTypes[] = {
    {".mpg", 1, false},  {".avi", 4, false},  {".jpg", 2, true},    {".mp3", 8, false},
    {".wav", 16, false}, {".gif", 32, true},  {".mov", 64, false},  {".zip", 128, true},
    {".rar", 256, true}, {".wma", 512, true}, {".wmv", 1024, true}, {".ogg", 2048, true},
};

// Longest subject the parsers hand on from XOVER, XHDR and the cache.
inline constexpr std::size_t kMaxSubjectLength = 4095;

// Tries the selected built-in types in table order, then the non-empty user suffixes, and
// stops at the first that yields an entry. The subject is matched as if A-Z were lowercased
// (one pass over its dots, no copy). The entry is written into `entry` (its other fields
// reset); false: none.
bool match_file_types(std::string_view subject, std::uint32_t type_mask, bool join_binary_split,
                      std::string_view user_suf_1, std::string_view user_suf_2, BoundedText& status,
                      PartEntry& entry);

// Detection for one suffix (".rar" is found with the RAR/PAR name patterns), type by type:
// the reference the one-pass detection is checked against. `lower_subject` is `subject` with
// A-Z lowercased (same length).
bool parse_subject_part(std::string_view lower_subject, std::string_view subject,
                        std::string_view suffix, bool loose, bool join_binary_split,
                        BoundedText& status, PartEntry& entry);

// Position of the "." found by the rar, numbered-volume and slv patterns, tried in that order.
std::optional<std::size_t> match_rar_par_patterns(std::string_view lower_subject);

}  // namespace qel
