// Writes small stored (uncompressed) RAR4 and RAR5 archives for the tests, single or in
// volumes: no free tool writes RAR, and libarchive's own samples hold no RAR4 volumes. Only
// what the tests need: files, directories, symbolic links, the volume, solid and
// encryption flags. Real RAR output is covered by the samples in data/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel::test {

struct RarItem {
  enum class Type { file, directory, symlink };
  std::string name;
  std::string data;  // the file's bytes, or the link's target
  Type type = Type::file;
  bool encrypted = false;  // flag only: the data stays plain
};

struct RarLayout {
  int version = 5;              // 4 or 5
  std::size_t volume_data = 0;  // data bytes per volume; 0: one volume
  bool new_numbering = true;    // RAR4: name.partN.rar rather than name.rar, name.r00
  bool solid = false;
  bool encrypted_headers = false;
};

// The volumes' bytes, in order.
std::vector<std::string> make_rar(const std::vector<RarItem>& items, const RarLayout& layout);

}  // namespace qel::test
