#include "analysis/subject_parts.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/byte_positions.h"
#include "analysis/name_patterns.h"
#include "analysis/text_scan.h"
#include "platform/message_format.h"

namespace qel {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr int kNameRounds = 24;
constexpr std::string_view kRar = ".rar";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool ends_word(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
// A-Z as a-z: the subject is matched as if lowercased, without making a lowercase copy.
char fold(char c) {
  return static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0));
}
// Whether `s` lowercased has `lower_text` at `pos`.
bool folded_at(std::string_view s, std::size_t pos, std::string_view lower_text) {
  if (pos > s.size() || s.size() - pos < lower_text.size()) return false;
  for (std::size_t i = 0; i < lower_text.size(); ++i) {
    if (fold(s[pos + i]) != lower_text[i]) return false;
  }
  return true;
}

// Eight characters at a time: a name is copied twice per header, as shown and as its key.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fULL;

// The last blank or tab in s[0..pos], or 0 when there is none: where a walk back from `pos`
// over the characters of a word stops.
std::size_t back_to_blank(std::string_view s, std::size_t pos) {
  std::size_t end = pos + 1;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end >= 8; end -= 8) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + end - 8, 8);
      const std::uint64_t hits = text_scan::blank_bytes(x);
      if (hits != 0) return end - 8 + static_cast<std::size_t>(63 - std::countl_zero(hits)) / 8;
    }
  }
  while (end > 0) {
    --end;
    if (is_blank(s[end])) return end;
  }
  return 0;
}

// Blanks and tabs as '_'.
std::uint64_t blanks_as_underscores(std::uint64_t x) {
  const std::uint64_t hits = text_scan::blank_bytes(x);
  const std::uint64_t whole = (hits >> 7) * 0xff;
  return (x & ~whole) | (kOnes * '_' & whole);
}

// A-Z as a-z.
std::uint64_t fold8(std::uint64_t x) {
  const std::uint64_t low = x & kLowBits;
  const std::uint64_t from_a = low + kOnes * (0x80 - 'A');  // high bit: at least 'A'
  const std::uint64_t past_z = low + kOnes * (0x7f - 'Z');  // high bit: beyond 'Z'
  const std::uint64_t upper = from_a & ~past_z & ~x & kHighBits;
  return x | (upper >> 2);
}

// The name as shown (blanks as '_') into `shown`, and lowercased into `key`; both hold
// `size` characters already.
void copy_name(const char* from, std::size_t size, char* shown, char* key) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, from + i, 8);
    x = blanks_as_underscores(x);
    std::memcpy(shown + i, &x, 8);
    x = fold8(x);
    std::memcpy(key + i, &x, 8);
  }
  for (; i < size; ++i) {
    const char c = is_blank(from[i]) ? '_' : from[i];
    shown[i] = c;
    key[i] = fold(c);
  }
}

// find() in `s` lowercased.
std::size_t folded_find(std::string_view s, std::string_view text) {
  if (text.size() > s.size()) return npos;
  for (std::size_t at = 0; at + text.size() <= s.size(); ++at) {
    if (folded_at(s, at, text)) return at;
  }
  return npos;
}

// " (%d/%d" (or with "[") at pos, counted like sscanf: -1 when the text ran out before any
// number was read, else the number of numbers read.
int scan_part_count(std::string_view s, std::size_t pos, char open, std::int32_t& n,
                    std::int32_t& m) {
  using text_scan::ReadResult;
  std::size_t i = pos;
  while (i < s.size() && text_scan::is_c_space(s[i])) ++i;
  if (i == s.size()) return -1;
  if (s[i] != open) return 0;
  ++i;
  std::int32_t a = 0;
  const ReadResult first = text_scan::read_int(s, i, a);
  if (first == ReadResult::end) return -1;
  if (first == ReadResult::no_number) return 0;
  if (i == s.size() || s[i] != '/') return 1;
  ++i;
  std::int32_t b = 0;
  if (text_scan::read_int(s, i, b) != ReadResult::number) return 1;
  n = a;
  m = b;
  return 2;
}

// Reads a piece number: digits only, nothing behind them.
bool piece_number(std::string_view digits, std::int32_t& value) {
  if (digits.empty()) return false;
  std::int64_t v = 0;
  for (char c : digits) {
    if (!text_scan::is_digit(c)) return false;
    if (v <= 0x7fffffff) v = v * 10 + (c - '0');
  }
  value = v > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(v);
  return true;
}

void report_out_of_memory(BoundedText& status, std::int32_t part, std::string_view key) {
  status.append(formatText("Out of memory processing part %d in %.*s%s", part,
                           static_cast<int>(key.size()), key.data(), "\r\n"));
}

// `subject` is read as if lowercased: only the set key is lowered, as it is copied.
bool parse_at(std::string_view subject, std::string_view suffix, std::size_t found, bool loose,
              bool join, BoundedText& status, PartEntry& entry) {
  const std::size_t n = subject.size();
  if (found >= n) return false;

  std::size_t word_end = found;
  while (word_end < n && !ends_word(subject[word_end])) ++word_end;

  // The name reaches back over at most 24 words, or to a " re: " or "subject:" marker.
  std::size_t p = back_to_blank(subject, found);
  std::size_t name_start = npos;
  for (int round = 0; round < kNameRounds; ++round) {
    while (p > 0 && is_blank(subject[p])) --p;
    p = back_to_blank(subject, p);
    // Most words begin with neither marker's first character.
    const char first = subject[p];
    if (first == ' ' && folded_at(subject, p, " re: ")) {
      name_start = p + 4;
      break;
    }
    if ((first == 's' || first == 'S') && folded_at(subject, p, "subject:")) {
      name_start = p + 8;
      break;
    }
    if (p == 0) break;  // later rounds would look at the same place
  }
  if (name_start == npos) name_start = p;
  while (name_start < word_end && is_blank(subject[name_start])) ++name_start;
  if (name_start >= word_end) return false;  // only an odd user suffix gets here

  if (!loose && (word_end >= n || !is_blank(subject[word_end]))) return false;

  std::int32_t part = 0;
  std::int32_t total = 0;
  int got = scan_part_count(subject, word_end, '(', part, total);
  if (got == 0) got = scan_part_count(subject, word_end, '[', part, total);
  if (got == 0) {
    std::size_t bracket = word_end;
    while (bracket < n && subject[bracket] != '(' && subject[bracket] != '[') ++bracket;
    if (bracket < n) {
      got = scan_part_count(subject, bracket, '(', part, total);
      if (got == 0) got = scan_part_count(subject, bracket, '[', part, total);
    }
  }
  if (got != 2) {
    if (!loose) return false;
    part = 1;
    total = 1;
  }

  // Overlong names keep their end, where the file name and its suffix are.
  if (word_end - name_start > kMaxNameLength) name_start = word_end - kMaxNameLength;

  try {
    entry.reset();
    entry.part_number = part;
    entry.total = total;
    entry.display_name.resize(word_end - name_start);
    entry.set_key.resize(word_end - name_start);
  } catch (const std::bad_alloc&) {
    entry.reset();
    char key[kMaxNameLength];
    const std::size_t size = word_end - name_start;
    for (std::size_t i = 0; i < size; ++i) key[i] = fold(subject[name_start + i]);
    report_out_of_memory(status, part, {key, size});
    return false;
  }
  copy_name(subject.data() + name_start, word_end - name_start, entry.display_name.data(),
            entry.set_key.data());

  if (join && total == 1) {
    const std::size_t at = entry.set_key.find(suffix);
    if (at != npos) {
      const std::size_t behind = at + suffix.size();
      std::int32_t piece = 0;
      if (behind < entry.set_key.size() && entry.set_key[behind] == '.' &&
          piece_number(std::string_view(entry.set_key).substr(behind + 1), piece) && piece != 0) {
        entry.binary_split = true;
        entry.part_number = piece;
        entry.total = piece;
        entry.set_key.resize(behind);
        entry.display_name.resize(behind);
      }
    }
  }
  return true;
}

// First positions of the built-in suffixes and of the three RAR patterns, from one walk
// over the dots of the subject.
// The three characters behind a dot as one number, for comparing a suffix in one step.
constexpr std::uint32_t suffix_code(char a, char b, char c) {
  return std::uint32_t{static_cast<unsigned char>(a)} << 16 |
         std::uint32_t{static_cast<unsigned char>(b)} << 8 | static_cast<unsigned char>(c);
}

constexpr auto kTypeCodes = [] {
  std::array<std::uint32_t, std::size(kFileTypes)> codes{};
  for (std::size_t t = 0; t < codes.size(); ++t) {
    const std::string_view s = kFileTypes[t].suffix;
    codes[t] = suffix_code(s[1], s[2], s[3]);
  }
  return codes;
}();
static_assert(
    [] {
      for (std::size_t t = 0; t < kTypeCodes.size(); ++t) {
        for (std::size_t u = t + 1; u < kTypeCodes.size(); ++u) {
          if (kTypeCodes[t] == kTypeCodes[u]) return false;
        }
      }
      return true;
    }(),
    "a dot matches at most one built-in suffix");

struct DotScan {
  std::array<std::size_t, std::size(kFileTypes)> first;
  std::size_t rar = npos;

  explicit DotScan(std::string_view s) {
    first.fill(npos);
    std::size_t rar_archive = npos, rar_volume = npos, rar_slv = npos;
    // A suffix is a dot and the three characters behind it.
    const std::size_t n = s.size();
    const std::string_view dots = n >= 4 ? s.substr(0, n - 3) : std::string_view();
    text_scan::for_each_position(dots, '.', [&](std::size_t i) {
      const char a = fold(s[i + 1]), b = fold(s[i + 2]), c = fold(s[i + 3]);
      const std::uint32_t code = suffix_code(a, b, c);
      for (std::size_t t = 0; t < kTypeCodes.size(); ++t) {
        if (kTypeCodes[t] == code) {
          if (first[t] == npos) first[t] = i;
          break;  // the built-in suffixes differ from each other
        }
      }
      if (rar_archive == npos && code == suffix_code('r', 'a', 'r')) rar_archive = i;
      if (rar_volume == npos && (a == 'r' || a == 'p' || a == 's') && text_scan::is_digit(b) &&
          text_scan::is_digit(c))
        rar_volume = i;
      if (rar_slv == npos && code == suffix_code('s', 'l', 'v')) rar_slv = i;
      return true;
    });
    rar = rar_archive != npos ? rar_archive : rar_volume != npos ? rar_volume : rar_slv;
  }
};

}  // namespace

std::optional<std::size_t> match_rar_par_patterns(std::string_view lower_subject) {
  static constexpr std::string_view kPatterns[] = {
      "*.[rR][aA][Rr]*",
      "*.[rRpPsS][0123456789][0123456789]*",
      "*.[sS][lL][vV]*",
  };
  for (std::string_view pattern : kPatterns) {
    if (auto pos = wildcard_match(lower_subject, pattern)) return pos;
  }
  return std::nullopt;
}

bool parse_subject_part(std::string_view lower_subject, std::string_view subject,
                        std::string_view suffix, bool loose, bool join_binary_split,
                        BoundedText& status, PartEntry& entry) {
  if (suffix.empty()) return false;
  std::size_t found = npos;
  if (suffix == kRar) {
    if (auto pos = match_rar_par_patterns(lower_subject)) found = *pos;
  } else {
    found = lower_subject.find(suffix);
  }
  if (found == npos || subject.size() != lower_subject.size()) return false;
  return parse_at(subject, suffix, found, loose, join_binary_split, status, entry);
}

bool match_file_types(std::string_view subject, std::uint32_t type_mask, bool join_binary_split,
                      std::string_view user_suf_1, std::string_view user_suf_2, BoundedText& status,
                      PartEntry& entry) {
  const DotScan scan(subject);
  for (std::size_t t = 0; t < std::size(kFileTypes); ++t) {
    const FileType& type = kFileTypes[t];
    if ((type_mask & type.mask_bit) == 0) continue;
    const std::size_t found = type.suffix == kRar ? scan.rar : scan.first[t];
    if (found != npos &&
        parse_at(subject, type.suffix, found, type.loose, join_binary_split, status, entry))
      return true;
  }
  for (std::string_view suffix : {user_suf_1, user_suf_2}) {
    if (suffix.empty()) continue;
    const std::size_t found = suffix == kRar ? scan.rar : folded_find(subject, suffix);
    if (found != npos && parse_at(subject, suffix, found, true, join_binary_split, status, entry))
      return true;
  }
  return false;
}

}  // namespace qel
