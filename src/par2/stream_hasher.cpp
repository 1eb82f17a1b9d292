#include "par2/stream_hasher.h"

#include <algorithm>

#include "par2/par2_format.h"

namespace qel {

void StreamHasher::append(const void* data, std::size_t size) {
  if (!valid_ || size == 0) return;
  if (length_ < kPar2HashPrefix) {
    prefix_.update(
        data, static_cast<std::size_t>(std::min<std::uint64_t>(size, kPar2HashPrefix - length_)));
  }
  full_.update(data, size);
  length_ += size;
}

void StreamHasher::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (offset != length_) {
    valid_ = false;
    return;
  }
  append(data, size);
}

std::optional<Par2FileHash> StreamHasher::finish() {
  std::optional<Par2FileHash> out;
  if (valid_) {
    out.emplace();
    out->length = length_;
    out->md5_full = full_.finish();
    out->md5_16k = prefix_.finish();
  } else {
    full_.reset();
    prefix_.reset();
  }
  length_ = 0;
  valid_ = true;
  return out;
}

const Par2FileHash* KnownHashes::find(std::string_view name) const {
  const auto it = hashes_.find(name);
  return it == hashes_.end() ? nullptr : &it->second;
}

}  // namespace qel
