// Name patterns on arbitrary text: the matcher must agree with a plain recursive reading of
// the rules wherever that reference is cheap enough to run.
#include <optional>

#include "analysis/name_patterns.h"
#include "analysis/subject_parts.h"
#include "fuzz_support.h"

namespace {

std::optional<std::size_t> walk(std::string_view text, std::size_t t, std::string_view pat,
                                std::size_t p) {
  while (p < pat.size()) {
    const char c = pat[p];
    if (c == '*') {
      if (p + 1 == pat.size()) return t;
      for (std::size_t q = text.find(pat[p + 1], t); q != std::string_view::npos;
           q = text.find(pat[p + 1], q + 1)) {
        if (walk(text, q, pat, p + 1)) return q;
      }
      return std::nullopt;
    }
    if (c == '?') {
      if (t >= text.size()) return std::nullopt;
      ++t;
      ++p;
    } else if (c == '[') {
      const auto behind = qel::match_char_class(text, t, pat, p, nullptr);
      if (!behind) return std::nullopt;
      ++t;
      p = *behind;
    } else if (c == '\\') {
      if (p + 1 == pat.size()) {
        ++p;
      } else {
        if (t >= text.size() || text[t] != pat[p + 1]) return std::nullopt;
        ++t;
        p += 2;
      }
    } else {
      if (t >= text.size() || text[t] != c) return std::nullopt;
      ++t;
      ++p;
    }
  }
  if (t == text.size()) return t;
  return std::nullopt;
}

std::optional<std::size_t> reference(std::string_view text, std::string_view pat) {
  if (pat.find_first_of("*?[") == std::string_view::npos) {
    if (text == pat) return 0;
    return std::nullopt;
  }
  return walk(text, 0, pat, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t pattern_size = std::min<std::size_t>(bytes[0], size - 1);
  const std::string_view pattern(reinterpret_cast<const char*>(bytes + 1), pattern_size);
  const std::string_view text(reinterpret_cast<const char*>(bytes + 1 + pattern_size),
                              size - 1 - pattern_size);
  const auto got = qel::wildcard_match(text, pattern, nullptr);
  if (got) qel::fuzz::check(*got <= text.size(), "position outside the text");
  std::size_t stars = 0;
  for (char c : pattern) stars += c == '*';
  if (stars <= 3 && text.size() <= 64)
    qel::fuzz::check(got == reference(text, pattern), "differs from the recursive reading");
  (void)qel::match_rar_par_patterns(text);
  return 0;
}
