// Writing an NZB 1.1 (namespace, DOCTYPE, UTF-8) that our reader and others read back as the
// same files: one <file> per file with its groups and each segment's bytes and message-id.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "nzb/nzb_document.h"

namespace qel {

// Counts of what the text left out: segments whose message-id no server would take (the
// reader would refuse them), group names likewise, and files left with no segment.
struct NzbTextCounts {
  std::size_t files = 0;
  std::size_t segments = 0;
  std::size_t refused_segments = 0;
  std::size_t refused_groups = 0;
  std::size_t empty_files = 0;
};

// The XML, handed to `sink` in pieces of about 64 KiB; false as soon as the sink says so.
bool write_nzb_text(const NzbDocument& doc, const std::function<bool(std::string_view)>& sink,
                    NzbTextCounts& counts);

// The XML as one text.
std::string nzb_text(const NzbDocument& doc);

// Writes to a temporary file beside `path`, flushes it to disk and renames it over `path`, so
// that `path` never holds half an NZB. 0, with a warning line in `status` for anything left
// out; -1 with one line in `status`, and `path` as it was. A document with no file that has a
// usable segment is not written (the reader would refuse it).
int write_nzb_file(const std::string& path, const NzbDocument& doc, std::string& status);

}  // namespace qel
