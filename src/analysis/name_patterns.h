// Shell-style name patterns ("*", "?", "[...]", "\" escapes) that report where a text matched,
// which the RAR/PAR detection needs. Comparison is case-sensitive.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace qel {

// The match position, or none. For a pattern that begins with "*" and a literal character,
// the position is where the rest of the pattern starts to match; for a pattern without "*"
// it is the end of the text; a pattern without "*", "?" and "[" must equal the text and
// gives 0. A class without its closing "]" is reported on `err` (when not null).
std::optional<std::size_t> wildcard_match(std::string_view text, std::string_view pattern,
                                          std::FILE* err = stderr);

// Tests the character at `text_pos` against the class that starts at the "[" at
// `class_pos`: the pattern position behind the closing "]" when it is a member, else none.
// There is no negation; "-" first is a member, "a-c" a range, "\" makes the next one a member.
std::optional<std::size_t> match_char_class(std::string_view text, std::size_t text_pos,
                                            std::string_view pattern, std::size_t class_pos,
                                            std::FILE* err = stderr);

}  // namespace qel
