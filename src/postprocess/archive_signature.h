// What the first bytes of a file say about it: RAR4, RAR5, 7z or zip, and for RAR the volume
// flags of the main archive header. Reads only the head, so it is cheap on every run file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

enum class ArchiveFormat { none, rar4, rar5, seven_zip, zip, zip_split };

struct ArchiveSignature {
  ArchiveFormat format = ArchiveFormat::none;
  bool volume = false;         // one volume of a multi-volume RAR
  bool first_volume = false;   // known to be the first (RAR4 flag, RAR5 without a number)
  bool new_numbering = false;  // RAR4 volumes named name.partN.rar
  bool solid = false;
  bool encrypted_headers = false;   // RAR headers encrypted
  std::uint64_t volume_number = 0;  // RAR5: 0 for the first volume
};

// Enough bytes for every header this reads.
inline constexpr std::size_t kSignatureHeadSize = 64;

ArchiveSignature read_archive_signature(std::string_view head);

// Reads the head of a regular file (links are not followed); format none when it cannot.
ArchiveSignature read_archive_signature_file(const std::string& path);

}  // namespace qel
