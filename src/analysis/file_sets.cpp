/*
 * Groups header part entries into file sets. add_part_to_sets finds the entry's set by key, and by
 * total when the key has more than one set, and creates the set when there is none. It writes the
 * part's message-id and byte count to an append-only detail spill and keeps the other fields
 * inline, replacing any earlier part with the same number. The first set of each key is found
 * through an open-addressing table of hash and index slots. Later sets of that key are found
 * through a map keyed by key and creation total. held_ estimates the memory held and follows every
 * growth and release.
 */
#include "analysis/file_sets.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/message_format.h"

namespace qel {

namespace {

int len(std::string_view s) {
  return static_cast<int>(s.size());
}

}  // namespace

std::uint32_t FileSets::key_hash(std::string_view key) {
  // Eight bytes a step, mixed by multiplication; the final mix spreads them over the slots.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
  }
  std::uint64_t w = 0;
  // A tail of 1 to 7 bytes lands in a zeroed word; a key whose length is a multiple of 8, or an
  // empty key, leaves w at zero.
  if (i < key.size()) std::memcpy(&w, key.data() + i, key.size() - i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
  // Folds the high half into the low one so both halves of the 64-bit state affect the slot
  // chosen.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Linear probing ends because index_first keeps at most half the slots used, so an empty slot is
// always reached.
std::uint32_t FileSets::find_first(std::string_view key, std::uint32_t hash) const {
  if (key_slots_.empty()) return kNone;
  // The mask works only because the slot count starts at 64 and only ever doubles, keeping it a
  // power of two.
  const std::size_t mask = key_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const KeySlot slot = key_slots_[i];
    if (slot.index == kNone) return kNone;
    // The stored hash is compared first, so probing past other keys never reads their sets or key
    // text.
    if (slot.hash == hash && sets_[slot.index].set_key == key) return slot.index;
  }
}

void FileSets::index_first(std::uint32_t index, std::uint32_t hash) {
  // Grows before the insert would pass half full: with 64 slots and 32 keys, (32 + 1) * 2 = 66 >
  // 64, so the 33rd key doubles the table to 128.
  if ((key_count_ + 1) * 2 > key_slots_.size()) {
    std::vector<KeySlot> old(std::max<std::size_t>(64, key_slots_.size() * 2));
    // After the swap, key_slots_ is the new empty table and old holds the previous slots to be
    // placed again.
    old.swap(key_slots_);
    held_ += (key_slots_.size() - old.size()) * sizeof(KeySlot);
    for (const KeySlot moved : old) {
      // Slots are placed again by their stored hash, without rehashing any key.
      if (moved.index != kNone) place_first(moved);
    }
  }
  place_first(KeySlot{index, hash});
  ++key_count_;
}

// Does no duplicate check: a slot is placed only for the first set of a key, or when moving
// existing slots.
void FileSets::place_first(KeySlot slot) {
  const std::size_t mask = key_slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (key_slots_[i].index != kNone) i = (i + 1) & mask;
  key_slots_[i] = slot;
}

std::uint32_t FileSets::find_set(const PartEntry& entry, std::uint32_t hash,
                                 std::uint32_t& first) const {
  first = find_first(entry.set_key, hash);
  if (first == kNone) return kNone;
  // Pieces of a split file always join the first set of their key, whatever total they announce.
  if (entry.binary_split || sets_[first].total == entry.total) return first;
  // An empty map means the key has only its first set, so the second lookup and its hashing are
  // skipped.
  if (others_by_key_total_.empty()) return kNone;
  const auto other = others_by_key_total_.find(KeyTotal{entry.set_key, entry.total});
  return other == others_by_key_total_.end() ? kNone : other->second;
}

std::uint32_t FileSets::find_part(const FileSet& set, std::int32_t part_number) const {
  if (set.parts.empty()) return kNone;
  if (set.part_index) {
    const auto it = set.part_index->find(part_number);
    return it == set.part_index->end() ? kNone : it->second;
  }
  // A part numbered above every held part cannot be a duplicate, so parts arriving in ascending
  // order skip the scan.
  if (part_number > set.highest_part) return kNone;
  for (std::size_t i = 0; i < set.parts.size(); ++i) {
    if (set.parts[i].part_number == part_number) return static_cast<std::uint32_t>(i);
  }
  return kNone;
}

// Called after the push_back; once 64 parts are held, the map is built from all of them, including
// the new one.
void FileSets::index_part(FileSet& set, std::int32_t part_number, std::uint32_t position) {
  if (set.part_index) {
    set.part_index->emplace(part_number, position);
  } else if (set.parts.size() >= kIndexFrom) {
    set.part_index = std::make_unique<std::unordered_map<std::int32_t, std::uint32_t>>();
    set.part_index->reserve(set.parts.size() * 2);
    for (std::size_t i = 0; i < set.parts.size(); ++i)
      set.part_index->emplace(set.parts[i].part_number, static_cast<std::uint32_t>(i));
  }
}

// A detail: u32 size, u16 length, the message-id, padded to 8 bytes.
constexpr std::size_t kDetailHead = 6;
constexpr std::size_t kDetailAlign = 8;

bool FileSets::store_detail(std::string_view message_id, std::uint32_t bytes,
                            std::uint32_t& detail) {
  char entry[kDetailHead + kMaxNameLength + kDetailAlign];
  const auto length = static_cast<std::uint16_t>(message_id.size());
  std::memcpy(entry, &bytes, 4);
  std::memcpy(entry + 4, &length, 2);
  std::memcpy(entry + kDetailHead, message_id.data(), message_id.size());
  std::size_t size = kDetailHead + message_id.size();
  // Example: a 20-byte id gives 6 + 20 = 26 bytes, padded to 32 with 6 zero bytes, so every record
  // starts on an 8-byte boundary.
  const std::size_t padded = (size + kDetailAlign - 1) / kDetailAlign * kDetailAlign;
  std::memset(entry + size, 0, padded - size);
  const std::uint64_t at = details_.append({entry, padded});
  // The offset is stored in 8-byte units in 32 bits, so the detail file can address up to 2^32 * 8
  // bytes, which is 32 GiB.
  if (at == UINT64_MAX || at / kDetailAlign > UINT32_MAX) return false;
  detail = static_cast<std::uint32_t>(at / kDetailAlign);
  return true;
}

std::string_view FileSets::message_id(const SetPart& part) const {
  const std::uint64_t at = std::uint64_t{part.detail} * kDetailAlign;
  const std::string_view head = details_.view(at, kDetailHead);
  // A head that cannot be read back in full yields an empty id.
  if (head.size() != kDetailHead) return {};
  std::uint16_t length = 0;
  std::memcpy(&length, head.data() + 4, 2);
  return details_.view(at + kDetailHead, length);
}

// Reads only the leading u32 of the record; 0 when it cannot be read.
std::uint32_t FileSets::bytes(const SetPart& part) const {
  const std::string_view head = details_.view(std::uint64_t{part.detail} * kDetailAlign, 4);
  std::uint32_t value = 0;
  if (head.size() == 4) std::memcpy(&value, head.data(), 4);
  return value;
}

void FileSets::add_part_to_sets(const PartEntry& entry, int message_level, BoundedText& status,
                                std::FILE* log_file) {
  // Per-part log lines are written only from message level 3 on.
  std::FILE* detail = message_level >= 3 ? log_file : nullptr;
  const std::string_view key = entry.set_key;
  // The cut matches the buffer store_detail sizes for kMaxNameLength bytes.
  const std::string_view message_id = std::string_view(entry.message_id).substr(0, kMaxNameLength);

  const std::uint32_t hash = key_hash(key);
  std::uint32_t first = kNone;
  std::uint32_t index = find_set(entry, hash, first);
  if (index == kNone) {
    if (detail != nullptr)
      std::fprintf(detail, "Adding M_LIST for %.*s%s", len(key), key.data(), "\r\n");
    try {
      FileSet set;
      // The key is copied into the arena because the entry's text is reused for the next header.
      set.set_key = arena_.store(key);
      set.total = entry.total;
      // Room for the parts announced, up to a bound: a subject may claim thousands of parts
      // that never come.
      set.parts.reserve(static_cast<std::size_t>(std::clamp(entry.total, 1, kReserveParts)));
      held_ += sizeof(FileSet) + 2 * key.size() + set.parts.capacity() * sizeof(SetPart);
      // No set has this key yet; otherwise the new set is a later one of the key, with a different
      // total.
      const bool first_of_key = first == kNone;
      sets_.push_back(std::move(set));
      index = static_cast<std::uint32_t>(sets_.size() - 1);
      // If indexing fails, the new set is popped so no set exists that cannot be found; the
      // rethrow reaches the report below.
      try {
        const std::string_view stored = sets_.back().set_key;
        if (first_of_key) {
          index_first(index, hash);
        } else {
          // Keyed by the arena copy, which lives as long as the set, not by the entry's reused
          // text.
          others_by_key_total_.emplace(KeyTotal{stored, entry.total}, index);
          held_ += kIndexEntryBytes;
        }
      } catch (...) {
        sets_.pop_back();
        throw;
      }
    } catch (const std::bad_alloc&) {
      status.append(
          formatText("Out of memory adding mlist for %.*s in %s", len(key), key.data(), "\r\n"));
      return;
    }
  }

  FileSet& set = sets_[index];
  try {
    SetPart part{entry.part_number, entry.line_count, entry.article_number, 0};
    // A full disk: the part is not added; the caller stops the scan.
    if (!store_detail(message_id, entry.bytes, part.detail)) return;
    const std::uint32_t old = find_part(set, entry.part_number);
    if (old != kNone) {
      if (detail != nullptr)
        std::fprintf(detail, "Duplicate part %d for %.*s in file %.*s%s\n", entry.part_number,
                     len(key), key.data(), len(message_id), message_id.data(), "\r\n");
      set.parts[old] = part;  // the part seen last wins, in the old one's place
      // Position 0 holds the part whose display name is the set's, so its replacement brings the
      // name.
      if (old == 0) set.display_name = arena_.store(entry.display_name);
      return;
    }
    if (detail != nullptr)
      std::fprintf(detail, "Adding P_LIST for part %d in %.*s from %.*s%s\n", entry.part_number,
                   len(key), key.data(), len(message_id), message_id.data(), "\r\n");
    if (set.parts.empty()) set.display_name = arena_.store(entry.display_name);
    const std::size_t capacity = set.parts.capacity();
    set.parts.push_back(part);
    // held_ grows only when push_back reallocated, by the added capacity.
    held_ += (set.parts.capacity() - capacity) * sizeof(SetPart);
    // The size test lets the first part set highest_part even when its number is 0 or negative.
    if (set.parts.size() == 1 || entry.part_number > set.highest_part)
      set.highest_part = entry.part_number;
    index_part(set, entry.part_number, static_cast<std::uint32_t>(set.parts.size() - 1));
    if (entry.binary_split) {
      set.binary_split = true;
      // A split set's total follows its highest piece: total 3 and piece 5 give total 5.
      if (entry.part_number > set.total) set.total = entry.part_number;
    }
  } catch (const std::bad_alloc&) {
    status.append(
        formatText("Out of memory adding mlist for %.*s in %s", len(key), key.data(), "\r\n"));
  }
}

// Must come after the last add: with the table empty, find_set finds nothing and a later add would
// start a second set for a key already present.
void FileSets::release_key_index() {
  // Clamped so the unsigned counter cannot wrap below zero.
  held_ -= std::min<std::uint64_t>(held_, key_slots_.size() * sizeof(KeySlot));
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<KeySlot>().swap(key_slots_);
  key_count_ = 0;
  decltype(others_by_key_total_)().swap(others_by_key_total_);
}

void FileSets::release_parts(std::size_t index) {
  // index must be a valid position; the set stays in the list with no parts.
  FileSet& set = sets_[index];
  held_ -= std::min<std::uint64_t>(held_, set.parts.capacity() * sizeof(SetPart));
  std::vector<SetPart>().swap(set.parts);
  set.part_index.reset();
  set.highest_part = 0;
}

void FileSets::free_file_sets() {
  // held_ is zeroed below, since every counted structure is freed here.
  std::deque<FileSet>().swap(sets_);
  std::vector<KeySlot>().swap(key_slots_);
  key_count_ = 0;
  decltype(others_by_key_total_)().swap(others_by_key_total_);
  arena_.clear();
  details_.clear();
  held_ = 0;
}

}  // namespace qel
