/*
 * Keeps the ranges in a std::map keyed by first offset, each value holding the last offset and
 * status, so the map's order is the file's order. holding finds the range holding an offset with
 * upper_bound and one step back. Splits and joins keep the covering free of gaps: a split shortens
 * one entry and inserts the rest with the same status, while a join widens the first entry and
 * erases the others. Errors are appended to the caller's messages.
 */
#include "decode/range_list.h"

#include <new>

namespace qel {

RangeList::RangeList() {
  // One entry, 0 to the largest offset, missing.
  ranges_.emplace(0, Tail{kLastOffset, 1});
}

RangeList::Map::iterator RangeList::holding(std::uint64_t offset) {
  // upper_bound gives the first range starting after the offset, so only the one before can hold
  // it: with ranges at 0 and 100, offset 150 steps back to 100.
  auto it = ranges_.upper_bound(offset);
  if (it == ranges_.begin()) return ranges_.end();
  --it;
  // end is returned only when no range reaches the offset.
  return offset <= it->second.last ? it : ranges_.end();
}

RangeList::Map::const_iterator RangeList::holding(std::uint64_t offset) const {
  auto it = ranges_.upper_bound(offset);
  if (it == ranges_.begin()) return ranges_.end();
  --it;
  return offset <= it->second.last ? it : ranges_.end();
}

ByteRange RangeList::rangeListFindEntry(std::uint64_t offset, BoundedText& messages) const {
  const auto it = holding(offset);
  if (it == ranges_.end()) {
    messages.append("Internal error in rangeListFindEntry(): value out of range\r\n");
    return ByteRange{};
  }
  return ByteRange{it->first, it->second.last, it->second.status};
}

void RangeList::rangeListSplitLeft(std::uint64_t offset, BoundedText& messages) {
  const auto it = holding(offset);
  if (it == ranges_.end()) {
    messages.append("Internal error in rangeListFindEntry(): value out of range\r\n");
    return;
  }
  // A range already starts there, so nothing is split.
  if (it->first == offset) return;
  try {
    // Splitting 0..999 at 400 inserts 400..999 with the same status, then shortens the first to
    // 0..399; inserting first leaves the range whole if allocation fails.
    ranges_.emplace_hint(std::next(it), offset, it->second);
    it->second.last = offset - 1;
  } catch (const std::bad_alloc&) {
    messages.append("Out Of Memory\r\n");
  }
}

void RangeList::rangeListSplitRight(std::uint64_t offset, BoundedText& messages) {
  const auto it = holding(offset);
  if (it == ranges_.end()) {
    messages.append("Internal error in rangeListFindEntry(): value out of range\r\n");
    return;
  }
  if (it->second.last == offset) return;
  try {
    // offset is below last here, so offset + 1 cannot overflow.
    ranges_.emplace_hint(std::next(it), offset + 1, it->second);
    it->second.last = offset;
  } catch (const std::bad_alloc&) {
    messages.append("Out Of Memory\r\n");
  }
}

void RangeList::rangeListJoinRange(std::uint64_t first, std::uint64_t last, BoundedText& messages) {
  const auto r1 = holding(first);
  const auto r2 = holding(last);
  if (r1 == ranges_.end() || r2 == ranges_.end()) {
    messages.append("Internal error in rangeListFindEntry(): value out of range\r\n");
    return;
  }
  // Only the two end ranges' statuses are compared, not those between.
  if (r1->second.status != r2->second.status) {
    messages.append("Internal error in rangeListJoinRange(): differing values in join\r\n");
    return;
  }
  // A single range, or ends given in reverse, is left as it is.
  if (r1 == r2 || r2->first < r1->first) return;
  r1->second.last = r2->second.last;
  // Erases every range after r1 up to and including r2.
  ranges_.erase(std::next(r1), std::next(r2));
}

void RangeList::setStatusAt(std::uint64_t offset, int status) {
  const auto it = holding(offset);
  // An offset that no range holds is ignored without a message.
  if (it != ranges_.end()) it->second.status = status;
}

}  // namespace qel
