// The places of one byte value in a short text, sixteen bytes a step: splitting a header line
// at its tabs or walking a subject's dots this way costs less than a memchr call per place.
// And the blanks among eight bytes at once, for the walks over names and token lists.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::text_scan {

// Calls visit(position) for each `byte` in `text`, first to last, until visit returns false.
template <class Visit>
void for_each_position(std::string_view text, char byte, Visit&& visit) {
  const char* const base = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    while (hits != 0) {
      if (!visit(i + static_cast<std::size_t>(std::countr_zero(hits)))) return;
      hits &= hits - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    if (base[i] == byte && !visit(i)) return;
  }
}

// 0x80 in each byte of x that is c, 0 in the others (no carries between bytes).
inline std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fULL;
  const std::uint64_t t = x ^ (kOnes * c);
  return ~(((t & kLowBits) + kLowBits) | t) & ~kLowBits;
}

// 0x80 in each byte of x that is a blank or a tab.
inline std::uint64_t blank_bytes(std::uint64_t x) {
  return bytes_equal(x, ' ') | bytes_equal(x, '\t');
}

}  // namespace qel::text_scan
