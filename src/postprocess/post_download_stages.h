// The two stages of the post-download work, for post_download.cpp.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "postprocess/post_download.h"

namespace qel {

// Verifies and, where needed and possible, repairs each PAR2 set among produced (which grows
// by the volumes fetched). 0, or -1 when stopped.
int verify_and_repair_sets(const PostDownloadOptions& options, std::vector<std::string>& produced,
                           std::vector<std::string> held_back, PostDownloadHost& host,
                           PostDownloadResult& result);

// Unpacks the archive sets among the run's files; sets with a volume in `damaged` are left
// packed. 0, or -1 when stopped.
int unpack_archive_sets(const PostDownloadOptions& options, const std::vector<std::string>& files,
                        const std::set<std::string>& damaged, PostDownloadHost& host,
                        PostDownloadResult& result);

}  // namespace qel
