// The unpack stage of the post-download work: every archive set among the run's files
// extracted into the target; a set that fails keeps its archives.
#include "par2/par2_names.h"
#include "platform/message_format.h"
#include "postprocess/find_archive_sets.h"
#include "postprocess/post_download_stages.h"
#include "postprocess/unpack_set.h"

namespace qel {

int unpack_archive_sets(const PostDownloadOptions& options, const std::vector<std::string>& files,
                        const std::set<std::string>& damaged, PostDownloadHost& host,
                        PostDownloadResult& result) {
  const auto say = [&](const std::string& text) {
    if (host.say && !text.empty()) host.say(text);
  };
  for (const ArchiveSet& set : find_archive_sets(options.directory, files)) {
    if (host.cancelled && host.cancelled()) return -1;
    // A volume the repair could not make whole: nothing to try.
    std::string bad;
    for (const auto* names : {&set.volumes, &set.missing}) {
      for (const auto& v : *names) {
        if (bad.empty() && damaged.count(v) != 0) bad = v;
      }
    }
    if (!bad.empty()) {
      ++result.archives_failed;
      say(formatText("%s not unpacked: %s is damaged or missing; the archives are kept%s",
                     set.display_name.c_str(), bad.c_str(), "\r\n"));
      continue;
    }
    say(formatText("Unpacking %s (%s, %d volumes)%s", set.display_name.c_str(),
                   archive_kind_name(set.kind), static_cast<int>(set.volumes.size()), "\r\n"));
    UnpackOptions unpack;
    unpack.passwords = options.passwords;
    unpack.delete_archives = options.delete_archives;
    unpack.cancelled = host.cancelled;
    const std::string what = "Unpacking " + set.display_name;
    unpack.progress = [&](std::uint64_t done, std::uint64_t total) {
      if (host.progress && total > 0) {
        host.progress(what, static_cast<int>(done * 100 / total));
      }
    };
    UnpackResult unpacked;
    std::string status;
    const int rc = unpack_set(options.directory, set, unpack, unpacked, status);
    say(status);
    if (unpacked.cancelled || (host.cancelled && host.cancelled())) return -1;
    if (rc == 0) {
      ++result.archives_unpacked;
      say(formatText("%s unpacked: %d files%s%s", set.display_name.c_str(),
                     static_cast<int>(unpacked.extracted.size() + unpacked.skipped.size()),
                     unpacked.archives_deleted ? ", archives deleted" : "", "\r\n"));
    } else {
      ++result.archives_failed;
      say(formatText("%s could not be unpacked%s%s; the archives are kept%s",
                     set.display_name.c_str(), unpacked.reason.empty() ? "" : ": ",
                     unpacked.reason.c_str(), "\r\n"));
    }
  }
  return 0;
}

}  // namespace qel
