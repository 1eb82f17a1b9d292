// The complete files a scan found, gathered across the run's groups as an NZB document: each
// part's message-id and byte count in part order, every group the file was seen in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/file_sets.h"
#include "nzb/nzb_document.h"

namespace qel {

class NzbCollector {
 public:
  // Adds the complete sets of one group; a file already added from another group (the same
  // first message-id) gains the group instead. `date` is written as each new file's date.
  void add_complete_sets(const FileSets& sets, std::string_view group, std::int64_t date);

  const NzbDocument& document() const { return doc_; }
  // Some parts had no size from the server (cached, XHDR or HEAD headers): their byte
  // counts are estimates from the line count.
  bool estimated() const { return estimated_; }
  // Complete files left out because a part had no message-id (headers read with XHDR).
  int without_ids() const { return without_ids_; }

 private:
  NzbDocument doc_;
  std::unordered_map<std::string_view, std::size_t> by_first_id_;
  bool estimated_ = false;
  int without_ids_ = 0;
};

}  // namespace qel
