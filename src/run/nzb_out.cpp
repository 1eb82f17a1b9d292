#include "run/nzb_out.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "analysis/complete_files.h"
#include "analysis/download_entry.h"
#include "analysis/header_records.h"
#include "nzb/message_id.h"

namespace qel {

namespace {

// XHDR gives no message-id: such a file cannot be fetched from an NZB.
bool has_message_ids(const FileSets& sets, const std::vector<const SetPart*>& order) {
  return !order.empty() && std::none_of(order.begin(), order.end(), [&](const SetPart* part) {
    const std::string_view id = sets.message_id(*part);
    return bare_message_id(id).empty() || id == kXhdrMessageId;
  });
}

}  // namespace

bool append_nzb_file(const FileSets& sets, const FileSet& set, std::string_view group,
                     std::int64_t date, NzbDocument& doc) {
  const std::vector<const SetPart*> order = parts_in_part_order(set);
  NzbFile file;
  // A subject other readers name the file by: the name in quotes, then the part count.
  file.subject =
      "\"" + std::string(set.display_name) + "\" yEnc (1/" + std::to_string(set.total) + ")";
  file.date = date;
  file.groups.emplace_back(group);
  bool estimated = false;
  if (has_message_ids(sets, order)) {
    file.segments.reserve(order.size());
    for (const SetPart* part : order) {
      NzbSegment segment;
      segment.number = static_cast<std::uint32_t>(part->part_number);
      segment.bytes = sets.bytes(*part);
      if (segment.bytes == 0) {
        estimated = true;
        segment.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t(std::max(part->line_count, 1)) * kYencLineBytes, UINT32_MAX));
      }
      segment.message_id = doc.arena.store(bare_message_id(sets.message_id(*part)));
      file.segments.push_back(segment);
    }
  }
  doc.files.push_back(std::move(file));
  return estimated;
}

std::shared_ptr<NzbDocument> nzb_of_complete_sets(const FileSets& sets, std::string_view group,
                                                  std::int64_t date) {
  auto doc = std::make_shared<NzbDocument>();
  for (const FileSet& set : sets.m_list()) {
    if (is_complete(set)) append_nzb_file(sets, set, group, date, *doc);
  }
  return doc;
}

void NzbCollector::add_complete_sets(const FileSets& sets, std::string_view group,
                                     std::int64_t date) {
  for (const FileSet& set : sets.m_list()) {
    if (!is_complete(set)) continue;
    const std::vector<const SetPart*> order = parts_in_part_order(set);
    if (!has_message_ids(sets, order)) {
      ++without_ids_;
      continue;
    }
    const std::string first_id(bare_message_id(sets.message_id(*order.front())));
    if (const auto seen = by_first_id_.find(first_id); seen != by_first_id_.end()) {
      std::vector<std::string>& groups = doc_.files[seen->second].groups;
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.emplace_back(group);
      }
      continue;
    }
    if (append_nzb_file(sets, set, group, date, doc_)) estimated_ = true;
    by_first_id_.emplace(doc_.files.back().segments.front().message_id, doc_.files.size() - 1);
  }
}

std::shared_ptr<NzbDocument> nzb_of_nzb_runs(const std::vector<NzbDocument>& documents) {
  auto doc = std::make_shared<NzbDocument>();
  for (const NzbDocument& from : documents) {
    for (const NzbFile& file : from.files) {
      // As the download list: a file without a segment makes no entry.
      if (file.segments.empty()) continue;
      NzbFile copy = file;
      for (NzbSegment& segment : copy.segments) {
        segment.message_id = doc->arena.store(segment.message_id);
      }
      doc->files.push_back(std::move(copy));
    }
  }
  return doc;
}

}  // namespace qel
