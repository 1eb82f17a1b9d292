#include "par2/md5.h"

#include <openssl/evp.h>

#include <utility>

namespace qel {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  reset();
}

Md5::~Md5() {
  EVP_MD_CTX_free(ctx_);
}

Md5::Md5(Md5&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Md5& Md5::operator=(Md5&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Md5::reset() {
  if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

void Md5::update(const void* data, std::size_t size) {
  if (ctx_ != nullptr && size > 0) EVP_DigestUpdate(ctx_, data, size);
}

Md5Digest Md5::finish() {
  Md5Digest digest{};
  if (ctx_ != nullptr) {
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size()) {
      digest = {};
    }
  }
  reset();
  return digest;
}

Md5Digest md5Of(const void* data, std::size_t size) {
  Md5 md5;
  md5.update(data, size);
  return md5.finish();
}

std::string toHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace qel
