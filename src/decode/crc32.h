// CRC-32 of IEEE 802.3 in its reflected form (polynomial 0xEDB88320). The running value is
// the register: it starts at 0xFFFFFFFF and the checksum is its inversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

// The standard table of the polynomial.
const std::array<std::uint32_t, 256>& crc32Table();

// One table step per byte: the reference form.
std::uint32_t crc32TableUpdate(std::uint32_t crc, const void* data, std::size_t size);

// Same values, fast: carry-less multiply folding where the processor has it, else slicing-by-8.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

// The portable fast form alone, for tests.
std::uint32_t crc32Slice8Update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace qel
