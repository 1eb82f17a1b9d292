/*
 * Decodes uuencoded text, where each character carries six bits as its code minus 32, so four
 * characters make three bytes. A data line begins with a count character giving its byte count;
 * its groups are decoded straight into space reserved in a BufferedWriter and only count bytes are
 * committed. isUuBeginLine checks a begin line much as scanf would with "begin %lo %s" and reports
 * where the name begins.
 */
#include "decode/uudecode.h"

#include <cstdint>
#include <cstring>

namespace qel {
namespace {

inline unsigned value(char c) {
  // The mask wraps codes, so '`' (96) gives 64 & 63 = 0, the same as a space.
  return (static_cast<unsigned char>(c) - 32u) & 63u;
}

inline void decodeGroup(const char* g, std::uint8_t* o) {
  const unsigned a = value(g[0]), b = value(g[1]), c = value(g[2]), d = value(g[3]);
  o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  o[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
  o[2] = static_cast<std::uint8_t>((c << 6) | d);
}

// scanf's white space.
inline bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void uuDecodeGroup(const char* group, BufferedWriter& out, int count) {
  if (count <= 0) return;
  std::uint8_t bytes[3];
  decodeGroup(group, bytes);
  out.write(bytes, static_cast<std::size_t>(count > 3 ? 3 : count));
}

bool isUuBeginLine(std::string_view line, std::size_t* nameStart) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  if (line.substr(0, 6) != "begin ") return false;
  // Starting at the space after "begin" lets the loop skip it with any further white space.
  std::size_t i = 5;
  while (i < line.size() && isSpace(line[i])) ++i;
  // A sign is accepted, as scanf's %lo does.
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
  // Only octal digits count: "begin 644 x" reads the mode 644, while "begin x" fails.
  if (i == digits) return false;
  const std::size_t modeEnd = i;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i >= line.size()) return false;  // no word after the mode
  if (nameStart != nullptr) {
    std::size_t n = modeEnd;
    while (n < line.size() && isBlank(line[n])) ++n;
    *nameStart = n;
  }
  return true;
}

bool uuDecodeLine(std::string_view line, BufferedWriter& out) {
  if (line.empty()) return false;
  const std::size_t n = value(line[0]);
  const std::size_t have = line.size() - 1;
  // n is at most 63 because of the mask.
  if (n == 0 || have < n) return false;
  // With count 'M', n is 45 and need is (45 + 2) / 3 * 4 = 60 characters.
  const std::size_t need = (n + 2) / 3 * 4;
  const char* p = line.data() + 1;
  char padded[96];  // 4 * ceil(63 / 3) = 84 characters at most
  if (have < need) {
    std::memcpy(padded, p, have);
    // Missing characters are filled with spaces, which decode to 0.
    std::memset(padded + have, ' ', need - have);
    p = padded;
  }
  // Groups write whole triples, so up to two bytes beyond n are reserved: n = 4 decodes two groups
  // into 6 bytes and commits 4.
  std::uint8_t* o = out.reserve(n + 3);
  for (std::size_t k = 0; k < need; k += 4, o += 3) decodeGroup(p + k, o);
  out.commit(n);
  return true;
}

}  // namespace qel
