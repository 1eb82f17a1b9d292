// The fixed parts of the PAR2 packet format: the header, the packet types and the
// little-endian fields every body is made of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qel {

inline constexpr std::string_view kPar2Magic{"PAR2\0PKT", 8};
// Magic (8), length (8), packet MD5 (16), recovery set id (16), type (16).
inline constexpr std::size_t kPar2HeaderSize = 64;
// The packet MD5 covers everything from the recovery set id on.
inline constexpr std::size_t kPar2HashedFrom = 32;

inline constexpr std::string_view kPar2TypeMain{"PAR 2.0\0Main\0\0\0\0", 16};
inline constexpr std::string_view kPar2TypeFileDesc{"PAR 2.0\0FileDesc", 16};
inline constexpr std::string_view kPar2TypeIfsc{"PAR 2.0\0IFSC\0\0\0\0", 16};
inline constexpr std::string_view kPar2TypeRecovery{"PAR 2.0\0RecvSlic", 16};
inline constexpr std::string_view kPar2TypeCreator{"PAR 2.0\0Creator\0", 16};

// The 16k hash of a file description covers at most this many leading bytes.
inline constexpr std::uint64_t kPar2HashPrefix = 16384;

inline std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t readLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(readLe32(p)) | static_cast<std::uint64_t>(readLe32(p + 4))
                                                       << 32;
}

template <std::size_t N>
std::array<std::uint8_t, N> readBytes(const std::uint8_t* p) {
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), p, N);
  return out;
}

}  // namespace qel
