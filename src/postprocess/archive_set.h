// An archive found among a run's files: its kind and its volumes in reading order.
#pragma once

#include <string>
#include <vector>

namespace qel {

enum class ArchiveKind { rar, seven_zip, zip };

struct ArchiveSet {
  ArchiveKind kind = ArchiveKind::rar;
  // The first volume's file name, as the user knows the set.
  std::string display_name;
  // File names inside the target directory, in the order libarchive must read them.
  std::vector<std::string> volumes;
  // Volumes the numbering calls for that the run did not produce (expected names).
  std::vector<std::string> missing;
  // A RAR whose headers are encrypted: nothing in it can be read without the password.
  bool encrypted_headers = false;
};

inline const char* archive_kind_name(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::rar:
      return "RAR";
    case ArchiveKind::seven_zip:
      return "7z";
    case ArchiveKind::zip:
      return "zip";
  }
  return "";
}

}  // namespace qel
