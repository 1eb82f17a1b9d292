// Hashes a file as it is written, so that verifying an intact set afterwards reads nothing
// again: the decoder feeds the bytes it writes, in order, and hands the result on through
// KnownHashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "par2/md5.h"

namespace qel {

// The hashes PAR2 keeps of a whole file.
struct Par2FileHash {
  std::uint64_t length = 0;
  Md5Digest md5_full{};
  Md5Digest md5_16k{};
};

class StreamHasher {
 public:
  // The next bytes of the file.
  void append(const void* data, std::size_t size);
  // Bytes written at an offset. Only bytes that continue the file give a whole-file MD5: a
  // gap or a rewrite makes the hasher give up (finish then gives nothing).
  void write_at(std::uint64_t offset, const void* data, std::size_t size);
  bool valid() const { return valid_; }
  std::uint64_t length() const { return length_; }
  // The hashes of everything given, or nothing when it gave up; starts over after.
  std::optional<Par2FileHash> finish();

 private:
  Md5 full_;
  Md5 prefix_;
  std::uint64_t length_ = 0;
  bool valid_ = true;
};

// Hashes taken while files were written, by their names in the target directory. A hash is
// used only while the file still has the length it had.
class KnownHashes {
 public:
  void add(const std::string& name, const Par2FileHash& hash) { hashes_[name] = hash; }
  void remove(const std::string& name) { hashes_.erase(name); }
  const Par2FileHash* find(std::string_view name) const;
  std::size_t size() const { return hashes_.size(); }

 private:
  std::map<std::string, Par2FileHash, std::less<>> hashes_;
};

}  // namespace qel
