// Reading the keyword lines of yEnc ("=ybegin ", "=ypart ", "=yend "): keys are found by
// plain substring search, numbers are read like atoi (leading blanks, a sign, digits; no
// digits give 0) but held in 64 bits and saturated instead of overflowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The text up to the first NUL: keyword lines are read as C texts.
std::string_view cutAtNul(std::string_view text);

// The text after the first occurrence of key, or nothing.
std::optional<std::string_view> findKey(std::string_view text, std::string_view key);
// The same, for a key that starts the line or follows a blank: "crc32=" is not found inside
// "pcrc32=".
std::optional<std::string_view> findWordKey(std::string_view text, std::string_view key);

std::int64_t readDecimal(std::string_view text);

// Hexadecimal digits up to the first other character; the low 32 bits of their value.
std::uint32_t readHex(std::string_view text);

// The characters that may not stand in an output name; control characters neither.
inline constexpr std::string_view kForbiddenNameChars = "/\\:*?\"<>|\r\n";

inline bool isControlChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
inline bool isForbiddenNameChar(char c) {
  return isControlChar(c) || kForbiddenNameChars.find(c) != std::string_view::npos;
}

// Each forbidden character replaced by "_".
std::string replaceForbidden(std::string_view name);

// Names that would not be a file of the target directory even without a separator.
inline bool isRefusedName(std::string_view name) {
  return name.empty() || name == "." || name == "..";
}

}  // namespace qel
