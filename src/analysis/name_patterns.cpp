#include "analysis/name_patterns.h"

#include <bitset>

namespace qel {

std::optional<std::size_t> match_char_class(std::string_view text, std::size_t text_pos,
                                            std::string_view pattern, std::size_t class_pos,
                                            std::FILE* err) {
  std::bitset<256> members;
  std::size_t i = class_pos + 1;
  bool first = true;
  unsigned prev = 0;
  bool closed = false;
  while (i < pattern.size()) {
    const auto ch = static_cast<unsigned char>(pattern[i]);
    if (ch == ']') {
      closed = true;
      break;
    }
    if (ch == '-' && first) {
      members.set(ch);
      prev = ch;
      ++i;
    } else if (ch == '-') {
      // The character before was added already; the range starts behind it.
      if (i + 1 >= pattern.size()) {
        i = pattern.size();
        break;
      }
      const auto end = static_cast<unsigned char>(pattern[i + 1]);
      for (unsigned c = prev + 1; c <= end; ++c) members.set(c);
      prev = end;
      i += 2;
    } else if (ch == '\\') {
      if (i + 1 >= pattern.size()) {
        i = pattern.size();
        break;
      }
      prev = static_cast<unsigned char>(pattern[i + 1]);
      members.set(prev);
      i += 2;
    } else {
      members.set(ch);
      prev = ch;
      ++i;
    }
    first = false;
  }
  if (!closed) {
    if (err != nullptr) std::fputs("Bad pattern no closing ]\n", err);
    return std::nullopt;
  }
  if (text_pos >= text.size()) return std::nullopt;
  if (!members.test(static_cast<unsigned char>(text[text_pos]))) return std::nullopt;
  return i + 1;
}

std::optional<std::size_t> wildcard_match(std::string_view text, std::string_view pattern,
                                          std::FILE* err) {
  if (pattern.find_first_of("*?[") == std::string_view::npos) {
    if (text == pattern) return 0;
    return std::nullopt;
  }

  // A "*X" tries the occurrences of X in order. Once a later "*" is reached, the earlier
  // star's choice is final: the later star can only do worse from a later start. So one
  // back-tracking point (the latest star) is enough, which keeps the match polynomial.
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star_p = npos;  // pattern position of the latest star's literal
  std::size_t star_q = 0;     // text position of its current occurrence
  int stars = 0;
  std::size_t first_star_result = 0;

  const auto result = [&](std::size_t pos) -> std::optional<std::size_t> {
    return stars > 0 ? first_star_result : pos;
  };

  for (;;) {
    bool ok = true;
    if (p == pattern.size()) {
      if (t == text.size()) return result(t);
      ok = false;
    } else {
      const char c = pattern[p];
      if (c == '*') {
        if (p + 1 == pattern.size()) return result(t);
        const std::size_t q = text.find(pattern[p + 1], t);
        if (q == npos) return std::nullopt;
        ++stars;
        if (stars == 1) first_star_result = q;
        star_p = p + 1;
        star_q = q;
        t = q;
        p = p + 1;
        continue;
      }
      if (c == '?') {
        if (t < text.size()) {
          ++t;
          ++p;
        } else {
          ok = false;
        }
      } else if (c == '[') {
        const auto behind = match_char_class(text, t, pattern, p, err);
        if (behind) {
          ++t;
          p = *behind;
        } else {
          ok = false;
        }
      } else if (c == '\\') {
        if (p + 1 == pattern.size()) {
          ++p;  // a trailing backslash is ignored
        } else if (t < text.size() && text[t] == pattern[p + 1]) {
          ++t;
          p += 2;
        } else {
          ok = false;
        }
      } else if (t < text.size() && text[t] == c) {
        ++t;
        ++p;
      } else {
        ok = false;
      }
    }
    if (ok) continue;
    if (star_p == npos) return std::nullopt;
    const std::size_t q = text.find(pattern[star_p], star_q + 1);
    if (q == npos) return std::nullopt;
    star_q = q;
    if (stars == 1) first_star_result = q;
    t = q;
    p = star_p;
  }
}

}  // namespace qel
