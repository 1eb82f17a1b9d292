// MD5 through OpenSSL's EVP interface, as PAR2 uses it for packets, files and slices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace qel {

using Md5Digest = std::array<std::uint8_t, 16>;

// One running MD5. A context that could not be made (out of memory) yields all-zero digests,
// which match no real data.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&& other) noexcept;
  Md5& operator=(Md5&& other) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of everything given since the start or the last reset; starts over after.
  Md5Digest finish();
  void reset();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

Md5Digest md5Of(const void* data, std::size_t size);

// Lower-case hexadecimal, for messages and tests.
std::string toHex(const Md5Digest& digest);

}  // namespace qel
