#include "decode/yenc_data.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QEL_YENC_X86 1
#endif

namespace qel {
namespace {

inline std::size_t decodeTail(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* o,
                              std::uint8_t* start) {
  while (in < end) {
    std::uint8_t c = *in++;
    if (c == '=') {
      if (in == end) break;
      c = static_cast<std::uint8_t>(*in++ - 64);
    }
    *o++ = static_cast<std::uint8_t>(c - 42);
  }
  return static_cast<std::size_t>(o - start);
}

#ifdef QEL_YENC_X86
// A block without "=" is stored at once; at an "=" the bytes before it are kept, the escape
// is decoded by hand and the next block starts right after it.
__attribute__((target("avx2"))) std::size_t decodeAvx2(const std::uint8_t* in, std::size_t n,
                                                       std::uint8_t* out) {
  const std::uint8_t* end = in + n;
  std::uint8_t* o = out;
  const __m256i eq = _mm256_set1_epi8('=');
  const __m256i k42 = _mm256_set1_epi8(42);
  while (end - in >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_sub_epi8(v, k42));
    if (mask == 0) {
      in += 32;
      o += 32;
      continue;
    }
    const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
    in += at;
    o += at;
    if (in + 1 < end) {
      *o++ = static_cast<std::uint8_t>(in[1] - 106);
      in += 2;
    } else {
      in += 1;
    }
  }
  if (end - in >= 16) {
    const __m128i eq16 = _mm_set1_epi8('=');
    const __m128i k42x = _mm_set1_epi8(42);
    while (end - in >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq16)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, k42x));
      if (mask == 0) {
        in += 16;
        o += 16;
        continue;
      }
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      in += at;
      o += at;
      if (in + 1 < end) {
        *o++ = static_cast<std::uint8_t>(in[1] - 106);
        in += 2;
      } else {
        in += 1;
      }
    }
  }
  return decodeTail(in, end, o, out);
}

__attribute__((target("sse2"))) std::size_t decodeSse2(const std::uint8_t* in, std::size_t n,
                                                       std::uint8_t* out) {
  const std::uint8_t* end = in + n;
  std::uint8_t* o = out;
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i k42 = _mm_set1_epi8(42);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, k42));
    if (mask == 0) {
      in += 16;
      o += 16;
      continue;
    }
    const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
    in += at;
    o += at;
    if (in + 1 < end) {
      *o++ = static_cast<std::uint8_t>(in[1] - 106);
      in += 2;
    } else {
      in += 1;
    }
  }
  return decodeTail(in, end, o, out);
}

enum class Kernel { Scalar, Sse2, Avx2 };

Kernel pickKernel() {
  static const Kernel kernel = __builtin_cpu_supports("avx2")   ? Kernel::Avx2
                               : __builtin_cpu_supports("sse2") ? Kernel::Sse2
                                                                : Kernel::Scalar;
  return kernel;
}
#endif

}  // namespace

std::size_t yencDecodeLineScalar(std::string_view line, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(line.data());
  return decodeTail(in, in + line.size(), out, out);
}

std::size_t yencDecodeLine(std::string_view line, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(line.data());
#ifdef QEL_YENC_X86
  switch (pickKernel()) {
    case Kernel::Avx2:
      return decodeAvx2(in, line.size(), out);
    case Kernel::Sse2:
      return decodeSse2(in, line.size(), out);
    case Kernel::Scalar:
      break;
  }
#endif
  return decodeTail(in, in + line.size(), out, out);
}

std::size_t yencDecodeLineUsing(std::string_view kernel, std::string_view line, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(line.data());
#ifdef QEL_YENC_X86
  if (kernel == "avx2" && __builtin_cpu_supports("avx2")) return decodeAvx2(in, line.size(), out);
  if (kernel == "sse2" && __builtin_cpu_supports("sse2")) return decodeSse2(in, line.size(), out);
#else
  (void)kernel;
#endif
  return decodeTail(in, in + line.size(), out, out);
}

const char* yencDecodeKernel() {
#ifdef QEL_YENC_X86
  switch (pickKernel()) {
    case Kernel::Avx2:
      return "avx2";
    case Kernel::Sse2:
      return "sse2";
    case Kernel::Scalar:
      break;
  }
#endif
  return "scalar";
}

}  // namespace qel
