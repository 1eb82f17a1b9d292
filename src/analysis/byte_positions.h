// The places of one byte value in a short text, sixteen bytes a step: splitting a header line
// at its tabs or walking a subject's dots this way costs less than a memchr call per place.
#pragma once

#include <bit>
#include <cstddef>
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

}  // namespace qel::text_scan
