/*
 * Decodes yEnc data lines with a byte loop and three x86 vector forms (SSE2, AVX2, AVX-512) that
 * give the same bytes, and picks one form per processor at run time. Each vector form works on
 * fixed blocks: it treats every "=" as an escape, lowers the byte after it by 64 more, and
 * squeezes the escapes out. When that rule would be wrong for a block, it hands the block to the
 * byte loop. The lines loops wrap each form so that many lines of a TextLines decode in one call;
 * the public functions choose a form by processor or by name, and off x86 they always use the byte
 * loop.
 */
#include "decode/yenc_data.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QEL_YENC_X86 1
#endif

namespace qel {
namespace {

// The byte loop. carry is set while an "=" waits for the character it escapes; at the end of
// a line a waiting "=" simply gives nothing.
inline std::size_t decodeBytes(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* o,
                               unsigned& carry) {
  // The result is the distance o moved, so an "=" that ends the input adds nothing and leaves
  // carry at 1 for the caller to keep or drop.
  std::uint8_t* const start = o;
  for (; in < end; ++in) {
    const std::uint8_t c = *in;
    if (carry) {
      *o++ = static_cast<std::uint8_t>(c - 106);
      carry = 0;
    } else if (c == '=') {
      carry = 1;
    } else {
      *o++ = static_cast<std::uint8_t>(c - 42);
    }
  }
  return static_cast<std::size_t>(o - start);
}

#ifdef QEL_YENC_X86
// For each 8-bit mask of escape positions, the shuffle that packs the other bytes together.
constexpr std::array<std::array<std::uint8_t, 8>, 256> makePackTable() {
  // Entry m lists, in order, the positions 0..7 whose bit in m is clear, then fills the rest with
  // 0x80, which a byte shuffle turns into zero. Example: m = 0b00000101 gives 1, 3, 4, 5, 6, 7,
  // 0x80, 0x80.
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int b = 0; b < 8; ++b) {
      if (!(m & (1 << b))) t[m][k++] = static_cast<std::uint8_t>(b);
    }
    for (; k < 8; ++k) t[m][k] = 0x80;
  }
  return t;
}
// Built at compile time; the AVX2 form loads two of these 8-byte rows for each 16-byte lane.
alignas(64) constexpr auto kPack = makePackTable();

// Two escapes in a row ("==") or an escaped "=" at a block start need the byte loop.
inline bool needsByteLoop(std::uint64_t m, unsigned carry) {
  // The vector forms drop every "=" and lower the byte after it, which is wrong when an "=" is
  // itself escaped. m & (m << 1) finds an "=" right after another, and carry & m finds one at
  // position 0 after an "=" that ended the previous block. Example: m = 0b0110 gives 0b0100, so
  // the block goes to the byte loop.
  return (m & (m << 1)) || (carry & m);
}

// Blocks of 64 bytes: the escaped bytes are adjusted under a mask and the escapes are
// squeezed out with one compress.
[[gnu::always_inline]] inline
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) std::size_t
    avx512Body(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::uint8_t* const end = in + n;
  std::uint8_t* o = out;
  unsigned carry = 0;
  const __m512i eq = _mm512_set1_epi8('=');
  const __m512i k42 = _mm512_set1_epi8(42);
  const __m512i k64 = _mm512_set1_epi8(64);
  while (in < end) {
    // The last block may be short; the mask limits the load and the "=" search to the bytes that
    // exist, and the masked load zeroes the rest.
    const std::size_t len = static_cast<std::size_t>(end - in) < 64 ? end - in : 64;
    const __mmask64 valid = len == 64 ? ~0ULL : (1ULL << len) - 1;
    __m512i v = _mm512_maskz_loadu_epi8(valid, in);
    const std::uint64_t m = _mm512_mask_cmpeq_epi8_mask(valid, v, eq);
    // The byte loop updates carry itself, so the next block still knows whether its first byte is
    // escaped.
    if (needsByteLoop(m, carry)) {
      o += decodeBytes(in, in + len, o, carry);
      in += len;
      continue;
    }
    // Bit i is set when byte i follows an "=": either from this block's mask shifted up one, or
    // bit 0 from an "=" at the end of the previous block. Bit 63 of m falls off here and comes
    // back through carry.
    const std::uint64_t escaped = (m << 1) | carry;
    v = _mm512_sub_epi8(v, k42);
    v = _mm512_mask_sub_epi8(v, escaped, v, k64);
    const std::uint64_t keep = ~m & valid;
    // The compress keeps the bytes that are not "=" in order and zeroes the rest, but the store
    // always writes all 64 bytes; this is why the output needs kYencDecodeSlack past the line's
    // length.
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
    o += __builtin_popcountll(keep);
    // Bit len - 1 of m is the block's last byte, and an "=" there escapes the first byte of the
    // next block. After the last block the carry is dropped, so a trailing "=" gives nothing.
    carry = static_cast<unsigned>((m >> (len - 1)) & 1);
    in += len;
  }
  return static_cast<std::size_t>(o - out);
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) std::size_t decodeAvx512(
    const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  return avx512Body(in, n, out);
}

// Blocks of 32 bytes: escaped bytes adjusted through the shifted "=" mask, escapes packed out
// with byte shuffles of 8-byte quarters.
[[gnu::always_inline]] inline __attribute__((target("avx2,popcnt"))) std::size_t avx2Body(
    const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::uint8_t* const end = in + n;
  std::uint8_t* o = out;
  unsigned carry = 0;
  const __m256i eq = _mm256_set1_epi8('=');
  const __m256i k42 = _mm256_set1_epi8(42);
  const __m256i k64 = _mm256_set1_epi8(64);
  const __m128i k8 = _mm_set1_epi8(8);
  const auto pack = [&](unsigned lo, unsigned hi) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack[lo].data())),
        _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack[hi].data())), k8));
  };
  // Only whole 32-byte blocks go through here; the remainder goes to the byte loop at the end,
  // with the carry left by the last block.
  while (end - in >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i e = _mm256_cmpeq_epi8(v, eq);
    const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(e));
    // No "=" and no escape carried in: every byte is just lowered by 42.
    if (m == 0 && carry == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_sub_epi8(v, k42));
      in += 32;
      o += 32;
      continue;
    }
    if (needsByteLoop(m, carry)) {
      o += decodeBytes(in, in + 32, o, carry);
      in += 32;
      continue;
    }
    // Shifts the "=" mask up one byte across the whole register. The permute puts zero below the
    // low lane and the low lane below the high lane, so the alignr moves byte 15 of the low lane
    // into byte 0 of the high lane. Byte 0 then takes the carry.
    __m256i prev = _mm256_alignr_epi8(e, _mm256_permute2x128_si256(e, e, 0x08), 15);
    prev = _mm256_or_si256(prev, _mm256_zextsi128_si256(_mm_cvtsi32_si128(carry ? 0xFF : 0)));
    // Each byte drops 42, and 64 more where the byte before it is an "=".
    v = _mm256_sub_epi8(_mm256_sub_epi8(v, k42), _mm256_and_si256(prev, k64));
    const unsigned m0 = m & 0xFF, m1 = (m >> 8) & 0xFF, m2 = (m >> 16) & 0xFF, m3 = m >> 24;
    // pshufb works inside each 16-byte lane, so each lane packs its two 8-byte quarters
    // separately. pack() adds 8 to the upper quarter's indices, and a 0x80 entry stays above 0x7F
    // after that, so it still gives zero.
    const __m256i c = _mm256_shuffle_epi8(v, _mm256_set_m128i(pack(m2, m3), pack(m0, m1)));
    const __m128i c0 = _mm256_castsi256_si128(c);
    const __m128i c1 = _mm256_extracti128_si256(c, 1);
    // Each store writes a full 8 bytes but o moves only by the kept count, so the next quarter
    // overwrites the zeros; at most 8 bytes past the final o are touched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), c0);
    o += 8 - __builtin_popcount(m0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_srli_si128(c0, 8));
    o += 8 - __builtin_popcount(m1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), c1);
    o += 8 - __builtin_popcount(m2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_srli_si128(c1, 8));
    o += 8 - __builtin_popcount(m3);
    // Bit 31 is the block's last byte; an "=" there escapes the first byte of the next block or of
    // the tail.
    carry = m >> 31;
    in += 32;
  }
  o += decodeBytes(in, end, o, carry);
  return static_cast<std::size_t>(o - out);
}

__attribute__((target("avx2,popcnt"))) std::size_t decodeAvx2(const std::uint8_t* in, std::size_t n,
                                                              std::uint8_t* out) {
  return avx2Body(in, n, out);
}

// Baseline x86-64: a block without "=" is stored at once; at an "=" the bytes before it are
// kept, the escape is decoded by hand and the next block starts right after it.
[[gnu::always_inline]] inline __attribute__((target("sse2"))) std::size_t sse2Body(
    const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const std::uint8_t* const end = in + n;
  std::uint8_t* o = out;
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i k42 = _mm_set1_epi8(42);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)));
    // Stores the whole lowered block before knowing whether it has an "="; the bytes from the "="
    // on are overwritten by the later steps.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, k42));
    if (mask == 0) {
      in += 16;
      o += 16;
      continue;
    }
    // Only the first "=" is handled per block. The bytes before it are already right, the escape
    // and its character become one byte, and the next load starts after them. Example: an "=" at
    // position 5 keeps 5 bytes, writes one, and resumes at position 7.
    const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
    in += at;
    o += at;
    // in[1] may lie in the next 16 bytes; the check only needs it to lie before end. An "=" that
    // is the line's last byte is skipped and gives nothing.
    if (in + 1 < end) {
      *o++ = static_cast<std::uint8_t>(in[1] - 106);
      in += 2;
    } else {
      in += 1;
    }
  }
  // Every escape in the loop above is consumed together with its character, or dropped at the
  // line's end, so the tail starts with no carry.
  unsigned carry = 0;
  o += decodeBytes(in, end, o, carry);
  return static_cast<std::size_t>(o - out);
}

__attribute__((target("sse2"))) std::size_t decodeSse2(const std::uint8_t* in, std::size_t n,
                                                       std::uint8_t* out) {
  return sse2Body(in, n, out);
}

// The lines loop around one line loop: the loop is inlined, so a line costs no call of its own.
#define QEL_YENC_LINES_LOOP(name, attributes, decodeLine)                                        \
  attributes YencLinesDecoded name(const TextLines& lines, std::size_t i, std::uint8_t* out,     \
                                   std::size_t room, std::size_t enough) {                       \
    std::size_t o = 0;                                                                           \
    for (const std::size_t count = lines.size(); i < count && o < enough; ++i) {                 \
      const std::string_view line = lines[i];                                                    \
      if (line.starts_with("=yend ") || line.size() + kYencDecodeSlack > room - o) break;        \
      o += decodeLine(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), out + o); \
    }                                                                                            \
    return {i, o};                                                                               \
  }

// Each form gets its own lines loop compiled with its target attribute, which lets the
// always_inline line body be inlined into it. The enough limit is checked before each line, so a
// call can go past it by up to one line's bytes: with enough at 100 and lines that decode to 128
// bytes, one line is taken and 128 bytes are returned.
QEL_YENC_LINES_LOOP(linesAvx512,
                    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))),
                    avx512Body)
QEL_YENC_LINES_LOOP(linesAvx2, __attribute__((target("avx2,popcnt"))), avx2Body)
QEL_YENC_LINES_LOOP(linesSse2, __attribute__((target("sse2"))), sse2Body)

enum class Kernel { Scalar, Sse2, Avx2, Avx512 };

// The AVX-512 form needs all four of these extensions, not just the foundation set.
bool haveAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
}

Kernel pickKernel() {
  // A function-local static, so the processor is asked once and later calls only read the result;
  // the widest form available wins.
  static const Kernel kernel = haveAvx512()                     ? Kernel::Avx512
                               : __builtin_cpu_supports("avx2") ? Kernel::Avx2
                               : __builtin_cpu_supports("sse2") ? Kernel::Sse2
                                                                : Kernel::Scalar;
  return kernel;
}

std::size_t decodeWith(Kernel kernel, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  // Scalar, and any other value, falls through to the byte loop below.
  switch (kernel) {
    case Kernel::Avx512:
      return decodeAvx512(in, n, out);
    case Kernel::Avx2:
      return decodeAvx2(in, n, out);
    case Kernel::Sse2:
      return decodeSse2(in, n, out);
    case Kernel::Scalar:
      break;
  }
  unsigned carry = 0;
  return decodeBytes(in, in + n, out, carry);
}
#endif

// Wraps the byte loop in the vector forms' signature so the lines loop macro can take it; the
// carry left at the line's end is dropped.
std::size_t decodeScalar(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  unsigned carry = 0;
  return decodeBytes(in, in + n, out, carry);
}

QEL_YENC_LINES_LOOP(linesScalar, , decodeScalar)
#undef QEL_YENC_LINES_LOOP

#ifdef QEL_YENC_X86
// The named form when this processor has it, else the byte loop.
Kernel namedKernel(std::string_view kernel) {
  // An unknown name, "scalar", or a form this processor lacks all give the byte loop, so tests can
  // ask for every form on any machine.
  if (kernel == "avx512" && haveAvx512()) return Kernel::Avx512;
  if (kernel == "avx2" && __builtin_cpu_supports("avx2")) return Kernel::Avx2;
  if (kernel == "sse2" && __builtin_cpu_supports("sse2")) return Kernel::Sse2;
  return Kernel::Scalar;
}

// Maps a form to its lines loop; Scalar and any other value get the byte loop's.
YencLinesLoop linesFor(Kernel kernel) {
  switch (kernel) {
    case Kernel::Avx512:
      return linesAvx512;
    case Kernel::Avx2:
      return linesAvx2;
    case Kernel::Sse2:
      return linesSse2;
    case Kernel::Scalar:
      break;
  }
  return linesScalar;
}
#endif

}  // namespace

// On x86, the lines loop of the widest form the processor has; elsewhere the byte loop's.
YencLinesLoop yencLinesLoop() {
#ifdef QEL_YENC_X86
  return linesFor(pickKernel());
#else
  return linesScalar;
#endif
}

YencLinesLoop yencLinesLoopUsing(std::string_view kernel) {
#ifdef QEL_YENC_X86
  return linesFor(namedKernel(kernel));
#else
  (void)kernel;
  return linesScalar;
#endif
}

// Starts with no carry, so a trailing "=" gives nothing.
std::size_t yencDecodeLineScalar(std::string_view line, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(line.data());
  unsigned carry = 0;
  return decodeBytes(in, in + line.size(), out, carry);
}

// pickKernel is cheap after its first call, so choosing a form per line costs only a read and a
// switch.
std::size_t yencDecodeLine(std::string_view line, std::uint8_t* out) {
#ifdef QEL_YENC_X86
  return decodeWith(pickKernel(), reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                    out);
#else
  return yencDecodeLineScalar(line, out);
#endif
}

std::size_t yencDecodeLineUsing(std::string_view kernel, std::string_view line, std::uint8_t* out) {
#ifdef QEL_YENC_X86
  return decodeWith(namedKernel(kernel), reinterpret_cast<const std::uint8_t*>(line.data()),
                    line.size(), out);
#else
  (void)kernel;
  return yencDecodeLineScalar(line, out);
#endif
}

}  // namespace qel
