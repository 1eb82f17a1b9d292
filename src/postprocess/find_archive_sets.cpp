#include "postprocess/find_archive_sets.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "postprocess/archive_signature.h"
#include "postprocess/entry_path.h"
#include "postprocess/volume_names.h"

namespace qel {

namespace {

struct Member {
  std::string file;
  VolumeName name;
  ArchiveSignature sig;
};

// Volumes of one set: the same base and scheme family.
struct Group {
  std::vector<Member> members;
};

ArchiveKind kind_of(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::seven_zip:
      return ArchiveKind::seven_zip;
    case ArchiveFormat::zip:
    case ArchiveFormat::zip_split:
      return ArchiveKind::zip;
    default:
      return ArchiveKind::rar;
  }
}

bool is_rar(ArchiveFormat format) {
  return format == ArchiveFormat::rar4 || format == ArchiveFormat::rar5;
}

ArchiveSet single(const Member& m) {
  ArchiveSet set;
  set.kind = kind_of(m.sig.format);
  set.display_name = m.file;
  set.volumes = {m.file};
  set.encrypted_headers = m.sig.encrypted_headers;
  return set;
}

// Volumes first_index .. the highest present, in order; the gaps named as missing.
ArchiveSet numbered_set(ArchiveKind kind, std::vector<Member>& members, unsigned first_index) {
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name.index < b.name.index; });
  ArchiveSet set;
  set.kind = kind;
  const VolumeName& like = members.front().name;
  set.display_name = volume_file_name(like, first_index);
  std::size_t next = 0;
  for (unsigned index = first_index; index <= members.back().name.index; ++index) {
    if (next < members.size() && members[next].name.index == index) {
      set.volumes.push_back(members[next].file);
      set.encrypted_headers = set.encrypted_headers || members[next].sig.encrypted_headers;
      ++next;
    } else {
      set.missing.push_back(volume_file_name(like, index));
    }
  }
  return set;
}

}  // namespace

std::vector<ArchiveSet> find_archive_sets(const std::string& dir,
                                          const std::vector<std::string>& run_files) {
  std::vector<ArchiveSet> sets;
  // Key: family ("rar_part", "rar_old", "7z", "zip") and base name.
  std::map<std::pair<std::string, std::string>, Group> groups;
  std::set<std::string> seen;
  for (const std::string& file : run_files) {
    // Only clean names below dir: a run's list never reaches outside it.
    std::string clean, why;
    if (safe_entry_path(file, clean, why) != 0 || clean != file || !seen.insert(file).second) {
      continue;
    }
    Member m{file, parse_volume_name(file), {}};
    if (m.name.scheme == VolumeScheme::none) continue;
    m.sig = read_archive_signature_file(dir + "/" + file);
    switch (m.name.scheme) {
      case VolumeScheme::rar_part:
      case VolumeScheme::rar_old:
      case VolumeScheme::seven_zip:
        if (is_rar(m.sig.format) && (m.sig.volume || m.sig.encrypted_headers) &&
            m.name.scheme != VolumeScheme::seven_zip) {
          const char* family = m.name.scheme == VolumeScheme::rar_part ? "rar_part" : "rar_old";
          groups[{family, m.name.base}].members.push_back(std::move(m));
        } else if (m.sig.format != ArchiveFormat::none &&
                   m.sig.format != ArchiveFormat::zip_split) {
          sets.push_back(single(m));  // a whole archive, whatever its name says
        }
        break;
      case VolumeScheme::seven_zip_split:
        // Only the first piece carries the signature; the rest are its bytes.
        if (m.name.index != 1 || m.sig.format == ArchiveFormat::seven_zip) {
          groups[{"7z", m.name.base}].members.push_back(std::move(m));
        }
        break;
      case VolumeScheme::zip:
      case VolumeScheme::zip_split:
        groups[{"zip", m.name.base}].members.push_back(std::move(m));
        break;
      case VolumeScheme::none:
        break;
    }
  }

  for (auto& [key, group] : groups) {
    auto& members = group.members;
    const std::string& family = key.first;
    if (family == "rar_part") {
      sets.push_back(numbered_set(ArchiveKind::rar, members, 1));
    } else if (family == "rar_old") {
      sets.push_back(numbered_set(ArchiveKind::rar, members, 0));
    } else if (family == "7z") {
      const bool has_first = std::any_of(members.begin(), members.end(),
                                         [](const Member& m) { return m.name.index == 1; });
      if (has_first || members.size() > 1) {
        sets.push_back(numbered_set(ArchiveKind::seven_zip, members, 1));
      }
    } else {  // zip: name.z01 .. name.zNN then name.zip, or a lone name.zip
      const auto last = std::find_if(members.begin(), members.end(), [](const Member& m) {
        return m.name.scheme == VolumeScheme::zip;
      });
      std::vector<Member> pieces;
      for (const Member& m : members) {
        if (m.name.scheme == VolumeScheme::zip_split) pieces.push_back(m);
      }
      if (pieces.empty()) {
        if (last != members.end() && last->sig.format != ArchiveFormat::none &&
            last->sig.format != ArchiveFormat::zip_split) {
          sets.push_back(single(*last));
        }
        continue;
      }
      const auto first = std::find_if(pieces.begin(), pieces.end(),
                                      [](const Member& m) { return m.name.index == 1; });
      if (first != pieces.end() && first->sig.format != ArchiveFormat::zip_split &&
          first->sig.format != ArchiveFormat::zip) {
        continue;  // not the start of a split zip
      }
      ArchiveSet set = numbered_set(ArchiveKind::zip, pieces, 1);
      VolumeName closing = pieces.front().name;
      closing.scheme = VolumeScheme::zip;
      set.display_name = volume_file_name(closing, 0);
      if (last != members.end()) {
        set.volumes.push_back(last->file);
      } else {
        set.missing.push_back(set.display_name);
      }
      sets.push_back(std::move(set));
    }
  }
  std::sort(sets.begin(), sets.end(), [](const ArchiveSet& a, const ArchiveSet& b) {
    return a.display_name < b.display_name;
  });
  return sets;
}

}  // namespace qel
