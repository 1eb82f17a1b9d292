#include "postprocess/post_download.h"

#include <set>

#include "par2/par2_names.h"
#include "postprocess/post_download_stages.h"

namespace qel {

int run_post_download(const PostDownloadOptions& options, std::vector<std::string> produced,
                      const std::vector<std::string>& held_back, PostDownloadHost& host,
                      PostDownloadResult& result) {
  result = PostDownloadResult{};
  if (options.par2 && verify_and_repair_sets(options, produced, held_back, host, result) != 0) {
    result.cancelled = true;
    return -1;
  }
  if (options.unpack) {
    // The run's files under their good names, repaired ones too; never its .par2 files.
    std::vector<std::string> files;
    for (const auto& name : produced) {
      if (!parse_par2_file_name(name) && !name.ends_with(".bogus")) files.push_back(name);
    }
    const std::set<std::string> damaged(result.damaged.begin(), result.damaged.end());
    if (unpack_archive_sets(options, files, damaged, host, result) != 0) {
      result.cancelled = true;
      return -1;
    }
  }
  return result.sets_failed > 0 || result.archives_failed > 0 ? -1 : 0;
}

}  // namespace qel
