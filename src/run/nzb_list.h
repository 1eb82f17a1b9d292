// The download list of a run from NZB files: one entry per <file>, its segments' message-ids
// as the article tokens in part order, so the download fetches them with ARTICLE/BODY <id>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/download_entry.h"
#include "nzb/nzb_document.h"

namespace qel {

// The name an NZB file is shown and logged under: the subject's quoted name, else its word
// that looks like a file name, else "nzb-file-N"; never a path, a blank or a control character.
// The decoder still names the output from the article's own header.
std::string nzb_display_name(const NzbFile& file, std::size_t number);

struct NzbDownloadList {
  DownloadList list;
  // Per entry: its numbering had gaps or refused segments. Such a file is downloaded as far as
  // it goes and then counts as failed, like a scanned file with a missing part.
  std::vector<bool> incomplete;
};

NzbDownloadList nzb_download_list(const std::vector<NzbDocument>& documents);

}  // namespace qel
