// Decoding of one yEnc data line: each character gives one byte, "=" takes the next
// character instead less 64, then 42 is subtracted, all modulo 256. A lone "=" at the end of
// the line gives nothing (there is no character after it to read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nntp/text_line.h"

namespace qel {

// Bytes the output must have beyond the line's length: the vector loops store whole blocks.
inline constexpr std::size_t kYencDecodeSlack = 64;

// Decodes the line into out (room for line.size() + kYencDecodeSlack bytes); the byte count.
std::size_t yencDecodeLine(std::string_view line, std::uint8_t* out);

// What a lines loop did: the index of the first line it did not take, and the bytes written.
struct YencLinesDecoded {
  std::size_t next = 0;
  std::size_t bytes = 0;
};

// Decodes lines[index], lines[index + 1], ... each as yencDecodeLine does, into out (room bytes)
// in one call: up to the first line that starts with "=yend ", the first that would not leave
// kYencDecodeSlack of the room, or the first after `enough` bytes were written.
using YencLinesLoop = YencLinesDecoded (*)(const TextLines& lines, std::size_t index,
                                           std::uint8_t* out, std::size_t room, std::size_t enough);
// The lines loop of this processor's loop.
YencLinesLoop yencLinesLoop();
// The lines loop around the named loop (as yencDecodeLineUsing), for tests.
YencLinesLoop yencLinesLoopUsing(std::string_view kernel);

// The byte loop alone, for tests and for processors without the vector forms.
std::size_t yencDecodeLineScalar(std::string_view line, std::uint8_t* out);

// Decodes with the named loop ("avx512", "avx2", "sse2", "scalar") when this processor has it, else
// with the byte loop; lets tests cover every form.
std::size_t yencDecodeLineUsing(std::string_view kernel, std::string_view line, std::uint8_t* out);

}  // namespace qel
