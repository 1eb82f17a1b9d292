/*
 * Computes the running CRC-32 register over a buffer by one of three paths that give the same
 * values. The paths are a byte-at-a-time table, slicing-by-8, and on x86 carry-less-multiply
 * folding in 128-bit or AVX-512 width. crc32Update picks the folding width from processor checks
 * made once at run time. Folding takes the largest 16-byte multiple of the buffer, and the rest
 * goes through slicing-by-8, whose last bytes in turn go through the byte table. Every table path
 * reads the same eight tables, built at compile time.
 */
#include "decode/crc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QEL_CRC_X86 1
#endif

namespace qel {
namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// t[0] is the byte table of the reflected polynomial: eight shift-and-XOR steps for each byte
// value. Each t[s] moves t[s-1] one zero byte further. So t[s][i] is the effect of byte i followed
// by s zero bytes, which lets slicing-by-8 look up eight bytes independently.
constexpr SliceTables makeTables() {
  SliceTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t s = 1; s < 8; ++s) {
    for (std::size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

// constexpr, so the tables are built at compile time and never depend on the order in which
// statics are set up.
constexpr SliceTables kTables = makeTables();

#ifdef QEL_CRC_X86
// kFold512 is the multiplier pair for crc32Fold's 64-byte steps and kFold128 the pair for
// crc32Reduce's 16-byte steps. kFold64 and kBarrett are used only in the last reduction.
// alignas(16) is needed because they are read with aligned loads.
alignas(16) constexpr std::uint64_t kFold512[] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr std::uint64_t kFold128[] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr std::uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr std::uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};
// The two distances for four lanes at once.
alignas(64) constexpr std::uint64_t kFold2048x4[] = {0x011542778a, 0x01322d1430, 0x011542778a,
                                                     0x01322d1430, 0x011542778a, 0x01322d1430,
                                                     0x011542778a, 0x01322d1430};
// kFold512 is repeated in each of the four 128-bit lanes, so fold512 makes the same 64-byte step
// in every lane. alignas(64) is needed for _mm512_load_si512.
alignas(64) constexpr std::uint64_t kFold512x4[] = {0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                                    0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                                    0x0154442bd4, 0x01c6e41596};

// Four 16-byte lanes that each still stand 64 bytes apart, the rest of the buffer (a multiple
// of 16 bytes): folded into one lane, then reduced with Barrett's method.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32Reduce(__m128i x1, __m128i x2,
                                                                   __m128i x3, __m128i x4,
                                                                   const std::uint8_t* buf,
                                                                   std::size_t len) {
  // x1 is folded onto x2, then onto x3, then onto x4, in stream order. Each fold multiplies the
  // low halves (selector 0x00) and the high halves (0x11) separately and XORs both products with
  // the next lane.
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

  // len must be a multiple of 16 here; crc32Update ensures this by masking off the low four bits.
  // Any smaller remainder would not be read.
  while (len >= 16) {
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    buf += 16;
    len -= 16;
  }

  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // The value is the updated register, not inverted. The start value and the final inversion stay
  // with the caller.
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Folds 64-byte blocks with carry-less multiplication. Needs at least 64 bytes and a multiple
// of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32Fold(std::uint32_t crc,
                                                                 const std::uint8_t* buf,
                                                                 std::size_t len) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
  // The running register enters as an XOR into the low 32 bits of the first block, the same place
  // the table paths XOR it into the first bytes.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  buf += 64;
  len -= 64;
  // The four 16-byte lanes are independent within a step, so their multiplies can overlap.
  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
    buf += 64;
    len -= 64;
  }
  // What is left here is 0, 16, 32 or 48 bytes. len starts at 64 or more and as a multiple of 16,
  // and the loop leaves it below 64.
  return crc32Reduce(x1, x2, x3, x4, buf, len);
}

// These functions use AVX-512 instructions. They are reached only after haveWideClmul has returned
// true.
#define QEL_WIDE_TARGET \
  __attribute__((target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse4.1")))

QEL_WIDE_TARGET inline __m512i load512(const std::uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// acc moved forward by the distance k stands for, added to data.
QEL_WIDE_TARGET inline __m512i fold512(__m512i acc, __m512i k, __m512i data) {
  // Immediate 0x96 makes the three-operand logic a plain XOR of both products and data.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
}

// The same with four 64-byte accumulators of 512 bits: 256 bytes a step. Needs at least 256
// bytes and a multiple of 16.
QEL_WIDE_TARGET std::uint32_t crc32FoldWide(std::uint32_t crc, const std::uint8_t* buf,
                                            std::size_t len) {
  // The register is zero-extended into the first 512-bit block, so only the buffer's first four
  // bytes are changed.
  __m512i z0 = _mm512_xor_si512(load512(buf),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = load512(buf + 64);
  __m512i z2 = load512(buf + 128);
  __m512i z3 = load512(buf + 192);
  buf += 256;
  len -= 256;
  // In the main loop each of the four accumulators steps 256 bytes, over the whole width of the
  // other three.
  const __m512i k2048 = _mm512_load_si512(kFold2048x4);
  while (len >= 256) {
    z0 = fold512(z0, k2048, load512(buf));
    z1 = fold512(z1, k2048, load512(buf + 64));
    z2 = fold512(z2, k2048, load512(buf + 128));
    z3 = fold512(z3, k2048, load512(buf + 192));
    buf += 256;
    len -= 256;
  }
  const __m512i k512 = _mm512_load_si512(kFold512x4);
  // The chain merges the accumulators in stream order: z0 moves onto z1, the result onto z2, and
  // that onto z3, leaving one 64-byte accumulator.
  z1 = fold512(z0, k512, z1);
  z2 = fold512(z1, k512, z2);
  z0 = fold512(z2, k512, z3);
  while (len >= 64) {
    z0 = fold512(z0, k512, load512(buf));
    buf += 64;
    len -= 64;
  }
  // The aligned store splits the accumulator into four 16-byte lanes for crc32Reduce. Under 64
  // bytes are left, in multiples of 16.
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, z0);
  return crc32Reduce(lanes[0], lanes[1], lanes[2], lanes[3], buf, len);
}

bool haveWideClmul() {
  // The function-local static makes the processor check run once, and its initialisation is
  // thread-safe.
  static const bool have = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
  return have;
}

bool haveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

const std::array<std::uint32_t, 256>& crc32Table() {
  return kTables[0];
}

std::uint32_t crc32TableUpdate(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Reflected table step: the low byte of crc XORed with the data byte picks the entry. For
  // example, register 0xFFFFFFFF and byte 0x61 pick entry 0x9E, which is XORed with crc shifted
  // right by eight.
  for (std::size_t i = 0; i < size; ++i) crc = kTables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t crc32Slice8Update(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Eight bytes are read as two little-endian words, with a byte swap on big-endian machines. The
  // register is XORed into the first word. Each byte then goes through the table whose index is
  // the number of bytes after it in the block: the first byte uses table 7, the last table 0.
  while (size >= 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  // Fewer than eight bytes are left and go through the byte table.
  return crc32TableUpdate(crc, p, size);
}

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef QEL_CRC_X86
  // Folding is used only for 64 bytes or more. For example, 1000 bytes fold 992 on the wide path
  // (at least 256) with an 8-byte tail. 100 bytes fold 96 with crc32Fold and leave 4. 63 bytes use
  // slicing-by-8 only.
  if (size >= 64 && haveClmul()) {
    const std::size_t folded = size & ~static_cast<std::size_t>(15);
    const auto* p = static_cast<const std::uint8_t*>(data);
    crc = folded >= 256 && haveWideClmul() ? crc32FoldWide(crc, p, folded)
                                           : crc32Fold(crc, p, folded);
    return crc32Slice8Update(crc, p + folded, size - folded);
  }
#endif
  return crc32Slice8Update(crc, data, size);
}

}  // namespace qel
