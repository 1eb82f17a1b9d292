#include "run/nzb_out.h"

#include <algorithm>
#include <vector>

#include "analysis/complete_files.h"
#include "analysis/header_records.h"

namespace qel {

namespace {

// Yenc lines of 128 bytes and their line ends: what an article of that many lines holds.
constexpr std::uint64_t kBytesPerLine = 130;

std::string_view without_brackets(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
  return id;
}

}  // namespace

void NzbCollector::add_complete_sets(const FileSets& sets, std::string_view group,
                                     std::int64_t date) {
  std::vector<const SetPart*> order;
  for (const FileSet& set : sets.m_list()) {
    if (!is_complete(set)) continue;
    order.clear();
    for (const SetPart& part : set.parts) {
      if (part.part_number >= 1 && part.part_number <= set.total) order.push_back(&part);
    }
    std::sort(order.begin(), order.end(),
              [](const SetPart* a, const SetPart* b) { return a->part_number < b->part_number; });
    // XHDR gives no message-id: such a file cannot be fetched from an NZB.
    if (std::any_of(order.begin(), order.end(), [](const SetPart* part) {
          return without_brackets(part->message_id).empty() || part->message_id == kXhdrMessageId;
        })) {
      ++without_ids_;
      continue;
    }
    const std::string_view first_id = without_brackets(order.front()->message_id);
    if (const auto seen = by_first_id_.find(first_id); seen != by_first_id_.end()) {
      std::vector<std::string>& groups = doc_.files[seen->second].groups;
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.emplace_back(group);
      }
      continue;
    }
    NzbFile file;
    // A subject other readers name the file by: the name in quotes, then the part count.
    file.subject =
        "\"" + std::string(set.display_name) + "\" yEnc (1/" + std::to_string(set.total) + ")";
    file.date = date;
    file.groups.emplace_back(group);
    file.segments.reserve(order.size());
    for (const SetPart* part : order) {
      NzbSegment segment;
      segment.number = static_cast<std::uint32_t>(part->part_number);
      segment.bytes = part->bytes;
      if (segment.bytes == 0) {
        estimated_ = true;
        segment.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t(std::max(part->line_count, 1)) * kBytesPerLine, UINT32_MAX));
      }
      segment.message_id = doc_.arena.store(without_brackets(part->message_id));
      file.segments.push_back(segment);
    }
    by_first_id_.emplace(file.segments.front().message_id, doc_.files.size());
    doc_.files.push_back(std::move(file));
  }
}

}  // namespace qel
