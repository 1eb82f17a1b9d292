// Finds the archive sets among the files a run produced. Only names of archive volumes are
// looked at (a .cbr or .docx stays as it is), the content decides the kind and the volume
// scheme, and files that were in the target before the run are never part of a set.
#pragma once

#include <string>
#include <vector>

#include "postprocess/archive_set.h"

namespace qel {

// dir: the target directory; run_files: the names (relative to dir) of the files the run
// wrote. Sets come sorted by display name; volumes the numbering needs but the run did not
// produce are listed in each set's `missing`.
std::vector<ArchiveSet> find_archive_sets(const std::string& dir,
                                          const std::vector<std::string>& run_files);

}  // namespace qel
