// Which byte ranges of an output file good parts have covered: ranges that together cover
// every 64-bit offset, in order, without gaps or overlaps, each good (0) or missing (1).
#pragma once

#include <cstdint>
#include <limits>
#include <map>

#include "platform/bounded_text.h"

namespace qel {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  int status = 0;  // 0 covered by a good part, 1 missing or damaged
};

class RangeList {
 public:
  static constexpr std::uint64_t kLastOffset = std::numeric_limits<std::uint64_t>::max();

  // One missing range over all offsets.
  RangeList();

  // The range that holds the offset.
  ByteRange rangeListFindEntry(std::uint64_t offset, BoundedText& messages) const;
  // Makes a range start exactly at the offset.
  void rangeListSplitLeft(std::uint64_t offset, BoundedText& messages);
  // Makes a range end exactly at the offset.
  void rangeListSplitRight(std::uint64_t offset, BoundedText& messages);
  // Merges the ranges from the one holding first through the one holding last into one.
  void rangeListJoinRange(std::uint64_t first, std::uint64_t last, BoundedText& messages);
  // Sets the status of the range that holds the offset.
  void setStatusAt(std::uint64_t offset, int status);

  template <typename F>
  void forEach(F&& f) const {
    for (const auto& [first, tail] : ranges_) {
      if (!f(ByteRange{first, tail.last, tail.status})) break;
    }
  }
  std::size_t size() const { return ranges_.size(); }

 private:
  struct Tail {
    std::uint64_t last;
    int status;
  };
  using Map = std::map<std::uint64_t, Tail>;
  Map::iterator holding(std::uint64_t offset);
  Map::const_iterator holding(std::uint64_t offset) const;

  Map ranges_;
};

}  // namespace qel
