#include "par2/set_builder.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "par2/par2_format.h"
#include "par2/par2_names.h"
#include "platform/message_format.h"

namespace qel {

std::uint64_t Par2Set::total_slices() const {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    if (f.in_recovery_set) total += f.slice_count;
  }
  return total;
}

const Par2FileEntry* Par2Set::find_by_safe_name(std::string_view name) const {
  for (const auto& f : files) {
    if (!f.safe_name.empty() && f.safe_name == name) return &f;
  }
  return nullptr;
}

void Par2SetBuilder::keep(Bodies& bodies, std::span<const std::uint8_t> body) {
  if (bodies.first.empty()) {
    bodies.first.assign(body.begin(), body.end());
  } else if (!std::equal(body.begin(), body.end(), bodies.first.begin(), bodies.first.end())) {
    bodies.conflict = true;
  }
}

void Par2SetBuilder::add(const Par2Packet& packet) {
  PerSet& set = sets_[packet.set_id];
  ++set.packets;
  const auto body = packet.body;
  switch (packet.type) {
    case Par2PacketType::Main:
      if (set.main.first.empty() && !body.empty()) main_order_.push_back(packet.set_id);
      keep(set.main, body);
      break;
    case Par2PacketType::FileDesc:
      if (body.size() >= 16) keep(set.descriptions[readBytes<16>(body.data())], body);
      break;
    case Par2PacketType::Ifsc:
      if (body.size() >= 16) keep(set.checksums[readBytes<16>(body.data())], body);
      break;
    case Par2PacketType::RecoverySlice:
      if (body.size() >= 4) set.recovery.emplace(readLe32(body.data()), packet.slice_data_size);
      break;
    case Par2PacketType::Creator:
      // An empty body has no data pointer to measure.
      if (set.creator.empty() && !body.empty()) {
        const auto* text = reinterpret_cast<const char*>(body.data());
        set.creator.assign(text, strnlen(text, std::min<std::size_t>(body.size(), 256)));
      }
      break;
    case Par2PacketType::Unknown:
      break;
  }
}

namespace {

void line(BoundedText& status, std::string_view label, const std::string& text) {
  status.append(
      formatText("%.*s: %s\r\n", static_cast<int>(label.size()), label.data(), text.c_str()));
}

// Names as the log shows them: at most 200 bytes, control characters escaped.
std::string printable(std::string_view name) {
  return printableName(name.substr(0, 200));
}

}  // namespace

int Par2SetBuilder::finish(Par2Set& out, std::string_view label, BoundedText& status) const {
  out = Par2Set{};
  // The set id is the MD5 of the main packet's body: a main packet that disagrees is not one.
  const PerSet* chosen = nullptr;
  for (const Md5Digest& id : main_order_) {
    const PerSet& candidate = sets_.at(id);
    if (md5Of(candidate.main.first.data(), candidate.main.first.size()) != id) {
      line(status, label, "main packet whose set id does not match its body left out");
      continue;
    }
    chosen = &candidate;
    out.set_id = id;
    break;
  }
  if (chosen == nullptr) {
    line(status, label, "no main packet found; not a usable PAR2 set");
    return -1;
  }
  std::uint64_t others = 0;
  for (const auto& [id, set] : sets_) {
    if (id != out.set_id) others += set.packets;
  }
  if (others > 0) {
    line(status, label,
         formatText("%llu packets of another recovery set left out",
                    static_cast<unsigned long long>(others)));
  }
  if (chosen->main.conflict) {
    line(status, label, "two different main packets for one set; not a usable PAR2 set");
    return -1;
  }

  const auto& main = chosen->main.first;
  if (main.size() < 12 || (main.size() - 12) % 16 != 0) {
    line(status, label, "main packet of a wrong size; not a usable PAR2 set");
    return -1;
  }
  out.slice_size = readLe64(main.data());
  const std::uint64_t recoveryFiles = readLe32(main.data() + 8);
  const std::uint64_t listed = (main.size() - 12) / 16;
  if (out.slice_size == 0 || out.slice_size % 4 != 0 || out.slice_size > kPar2MaxSliceSize) {
    line(status, label,
         formatText("slice size %llu is not usable",
                    static_cast<unsigned long long>(out.slice_size)));
    return -1;
  }
  if (recoveryFiles > listed) {
    line(status, label, "main packet counts more files than it lists; not a usable PAR2 set");
    return -1;
  }

  std::set<Md5Digest> seenIds;
  std::set<std::string> seenNames;
  int result = 0;
  for (std::uint64_t i = 0; i < listed; ++i) {
    Par2FileEntry entry;
    entry.file_id = readBytes<16>(main.data() + 12 + 16 * i);
    entry.in_recovery_set = i < recoveryFiles;
    if (!seenIds.insert(entry.file_id).second) {
      line(status, label, "a file id is listed twice; not a usable PAR2 set");
      return -1;
    }
    const auto desc = chosen->descriptions.find(entry.file_id);
    if (desc == chosen->descriptions.end()) {
      line(status, label, "no description of file " + toHex(entry.file_id));
      result = -1;
      continue;
    }
    const auto& body = desc->second.first;
    if (desc->second.conflict || body.size() < 56) {
      line(status, label, "damaged or conflicting description of file " + toHex(entry.file_id));
      result = -1;
      continue;
    }
    entry.md5_full = readBytes<16>(body.data() + 16);
    entry.md5_16k = readBytes<16>(body.data() + 32);
    entry.length = readLe64(body.data() + 48);
    const auto* nameBytes = reinterpret_cast<const char*>(body.data() + 56);
    entry.name.assign(nameBytes, strnlen(nameBytes, body.size() - 56));
    if (entry.length > kPar2MaxFileLength) {
      line(status, label, "file length out of range for " + printable(entry.name));
      result = -1;
      continue;
    }
    entry.slice_count = (entry.length + out.slice_size - 1) / out.slice_size;
    entry.safe_name = par2OutputName(entry.name);
    if (entry.safe_name.empty()) {
      line(status, label, "file name refused: \"" + printable(entry.name) + "\"");
    } else if (!seenNames.insert(entry.safe_name).second) {
      line(status, label, "file name given twice: \"" + printable(entry.name) + "\"");
      entry.safe_name.clear();
    } else if (entry.safe_name != entry.name) {
      line(status, label,
           "file name \"" + printable(entry.name) + "\" is used as \"" + entry.safe_name + "\"");
    }

    const auto sums = chosen->checksums.find(entry.file_id);
    if (sums != chosen->checksums.end()) {
      const auto& s = sums->second.first;
      const std::uint64_t count = (s.size() - 16) / 20;
      if (sums->second.conflict || (s.size() - 16) % 20 != 0 || count != entry.slice_count) {
        line(status, label, "slice checksums of " + printable(entry.name) + " left out");
      } else {
        entry.slices.resize(count);
        for (std::uint64_t k = 0; k < count; ++k) {
          entry.slices[k].md5 = readBytes<16>(s.data() + 16 + 20 * k);
          entry.slices[k].crc32 = readLe32(s.data() + 32 + 20 * k);
        }
      }
    }
    out.files.push_back(std::move(entry));
  }

  std::uint64_t strangers = 0;
  for (const auto& [fileId, bodies] : chosen->descriptions) {
    if (seenIds.count(fileId) == 0) ++strangers;
  }
  if (strangers > 0) {
    line(status, label,
         formatText("%llu descriptions of files outside the set left out",
                    static_cast<unsigned long long>(strangers)));
  }

  std::uint64_t wrongSize = 0;
  for (const auto& [exponent, size] : chosen->recovery) {
    if (size == out.slice_size) {
      out.recovery_exponents.push_back(exponent);
    } else {
      ++wrongSize;
    }
  }
  if (wrongSize > 0) {
    line(status, label,
         formatText("%llu recovery slices of a wrong size left out",
                    static_cast<unsigned long long>(wrongSize)));
  }
  out.creator = chosen->creator;
  return result;
}

}  // namespace qel
