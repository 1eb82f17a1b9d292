// The complete files a scan found, gathered across the run's groups as an NZB document: each
// part's message-id and byte count in part order, every group the file was seen in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/file_sets.h"
#include "nzb/nzb_document.h"

namespace qel {

// A yEnc line of 128 bytes and its line end: how NZB sizes and line counts are estimated from
// each other when only one is known.
inline constexpr std::uint64_t kYencLineBytes = 130;

// Appends the complete set as an NZB file (without segments when a part has no message-id);
// true when some byte count was estimated from the line count.
bool append_nzb_file(const FileSets& sets, const FileSet& set, std::string_view group,
                     std::int64_t date, NzbDocument& doc);
// The group's complete sets, file i for the i-th complete set: the download list's order.
std::shared_ptr<NzbDocument> nzb_of_complete_sets(const FileSets& sets, std::string_view group,
                                                  std::int64_t date);
// The files of an NZB run's documents in its download list's order, in one document.
std::shared_ptr<NzbDocument> nzb_of_nzb_runs(const std::vector<NzbDocument>& documents);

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
