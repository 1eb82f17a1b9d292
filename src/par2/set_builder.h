// Gathers the packets of one or more .par2 files into a Par2Set. The set is the one of the
// first good main packet; packets of other sets are counted and left out. Everything a
// hostile file could say wrongly (counts, lengths, slice sizes, names, ids twice) is checked
// here, once, so later code can trust the model.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "par2/packet_reader.h"
#include "par2/par2_set.h"
#include "platform/bounded_text.h"

namespace qel {

class Par2SetBuilder {
 public:
  void add(const Par2Packet& packet);

  // 0 with set filled, or -1 with the reason in status ("\r\n"-ended lines, each beginning
  // with label). Lines for packets left out are added in both cases.
  int finish(Par2Set& set, std::string_view label, BoundedText& status) const;

 private:
  struct Bodies {
    std::vector<std::uint8_t> first;
    bool conflict = false;  // another good packet of the same kind said something else
  };
  struct PerSet {
    std::uint64_t packets = 0;
    Bodies main;
    std::map<Md5Digest, Bodies> descriptions;
    std::map<Md5Digest, Bodies> checksums;
    std::map<std::uint32_t, std::uint64_t> recovery;  // exponent -> data size
    std::string creator;
  };
  static void keep(Bodies& bodies, std::span<const std::uint8_t> body);

  std::vector<Md5Digest> main_order_;  // set ids in the order their main packets came
  std::map<Md5Digest, PerSet> sets_;
};

}  // namespace qel
