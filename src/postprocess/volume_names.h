// The naming schemes of archive volumes: name.part01.rar; name.rar, name.r00, ... name.s00;
// name.7z and name.7z.001; name.zip and name.z01 ... with name.zip last.
#pragma once

#include <string>
#include <string_view>

namespace qel {

enum class VolumeScheme { none, rar_part, rar_old, seven_zip, seven_zip_split, zip, zip_split };

struct VolumeName {
  VolumeScheme scheme = VolumeScheme::none;
  // Everything before the volume suffix ("name" of name.part01.rar, name.r00, name.7z.001).
  std::string base;
  // Reading order within the scheme: rar_part and the splits count from 1, rar_old's .rar is
  // 0 and .r00 is 1; zip's .zNN are NN and the closing .zip has none (0).
  unsigned index = 0;
  // Digits in the number as written (name.part001.rar: 3), to name a missing volume.
  unsigned width = 0;
  // Whether the suffix was written in capitals (NAME.R00), to name a missing volume.
  bool upper = false;
};

// Reads the name's volume suffix (case does not matter); scheme none for other names.
VolumeName parse_volume_name(std::string_view file_name);

// The file name of the volume with this index in the scheme of `like`.
std::string volume_file_name(const VolumeName& like, unsigned index);

}  // namespace qel
