// Reading an NZB (NZB 1.1, with or without its namespace), plain or gzip-compressed (told by
// the content), streamed in chunks so even a very large one never sits in memory whole.
#pragma once

#include <string>
#include <string_view>

#include "nzb/nzb_document.h"
#include "nzb/nzb_limits.h"

namespace qel {

// 0: `doc` holds at least one file with a segment; warnings (refused segments or groups,
// duplicated numbers, gaps) are appended to `status` as lines ending "\r\n".
// -1: nothing usable, `doc` is left empty; `status` gets one line naming the file and, for an
// XML fault, its line and column and the reason.
// `doc` is replaced either way.
int read_nzb_file(const std::string& path, NzbDocument& doc, std::string& status,
                  const NzbLimits& limits = {});

// The same from memory; `display_name` names the input in messages.
int read_nzb_bytes(std::string_view bytes, std::string_view display_name, NzbDocument& doc,
                   std::string& status, const NzbLimits& limits = {});

}  // namespace qel
