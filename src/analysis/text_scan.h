// Small readers that behave like the C library's decimal conversions on a string_view,
// without reading past its end and without overflow (values saturate), and ASCII lowercasing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qel::text_scan {

inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

enum class ReadResult { end, no_number, number };

// "%d" at `pos`: white space, an optional sign, digits. `pos` moves behind what was read.
inline ReadResult read_int(std::string_view s, std::size_t& pos, std::int32_t& value) {
  std::size_t i = pos;
  while (i < s.size() && is_c_space(s[i])) ++i;
  if (i == s.size()) return ReadResult::end;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
    if (i == s.size()) return ReadResult::end;
  }
  if (!is_digit(s[i])) return ReadResult::no_number;
  std::int64_t v = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  while (i < s.size() && is_digit(s[i])) {
    if (v < kLimit) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (negative) {
    v = -v;
    if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
  } else if (v > std::numeric_limits<std::int32_t>::max()) {
    v = std::numeric_limits<std::int32_t>::max();
  }
  value = static_cast<std::int32_t>(v);
  pos = i;
  return ReadResult::number;
}

// atoi: the leading decimal number, 0 when there is none.
inline std::int32_t leading_int(std::string_view s) {
  std::size_t pos = 0;
  std::int32_t v = 0;
  return read_int(s, pos, v) == ReadResult::number ? v : 0;
}

// The ASCII letters A to Z lowercased, every other byte as it is.
inline char ascii_lower(char c) {
  return static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0));
}

// Lowercases the ASCII letters A to Z of `in` into `out` (same length).
inline void ascii_lower(std::string_view in, std::string& out) {
  out.resize(in.size());
  char* o = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) o[i] = ascii_lower(in[i]);
}

// `a` before `b` with ASCII case ignored: their lowercased bytes compared unsigned, as the
// lowercased strings compare.
inline bool ascii_iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char p, char q) {
    return static_cast<unsigned char>(ascii_lower(p)) < static_cast<unsigned char>(ascii_lower(q));
  });
}

inline bool iequals_ascii(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_b[i]) return false;
  }
  return true;
}

}  // namespace qel::text_scan
