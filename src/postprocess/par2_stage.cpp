// The PAR2 stage of the post-download work: each set among the run's files verified, the
// recovery volumes it lacks fetched (the fewest that cover the missing blocks), repaired by
// the par2 program and verified again; a set that stays damaged leaves no file under its good
// name that is not good.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "par2/directory_files.h"
#include "par2/file_hash.h"
#include "par2/par2_names.h"
#include "par2/read_set.h"
#include "par2/recovery_choice.h"
#include "par2/verify_set.h"
#include "platform/message_format.h"
#include "postprocess/par2_cleanup.h"
#include "postprocess/par2_repair.h"
#include "postprocess/post_download_stages.h"

namespace qel {
namespace {

using Count = unsigned long long;

// The .par2 files of one set on disk, and the one read as its index.
struct SetFiles {
  std::string base;
  std::string index;
  std::vector<std::string> par2;
};

std::vector<SetFiles> find_sets(const std::vector<std::string>& produced,
                                const DirectoryFiles& dir) {
  std::map<std::string, SetFiles> sets;
  for (const std::string& name : produced) {
    const auto parsed = parse_par2_file_name(name);
    if (!parsed || dir.files().count(name) == 0) continue;
    SetFiles& set = sets[parsed->base];
    set.base = parsed->base;
    set.par2.push_back(name);
  }
  std::vector<SetFiles> out;
  for (auto& [base, set] : sets) {
    // The plain .par2 (the smallest if several), else the smallest volume.
    const auto rank = [&](const std::string& name) {
      return std::make_pair(parse_par2_file_name(name)->is_volume, dir.files().at(name));
    };
    set.index = *std::min_element(set.par2.begin(), set.par2.end(),
                                  [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    out.push_back(std::move(set));
  }
  return out;
}

class SetWork {
 public:
  SetWork(const PostDownloadOptions& options, std::vector<std::string>& produced,
          std::vector<std::string>& held_back, PostDownloadHost& host, PostDownloadResult& result,
          SetFiles files)
      : options_(options),
        produced_(produced),
        held_back_(held_back),
        host_(host),
        result_(result),
        files_(std::move(files)) {}

  // 0, or -1 when stopped.
  int run() {
    if (!read_set()) {
      if (stopped()) return -1;
      // A set that cannot be read cannot vouch for its files: not a success.
      ++result_.sets_failed;
      return 0;
    }
    say(formatText("Verifying %s: %d files%s", files_.index.c_str(),
                   static_cast<int>(set_.files.size()), "\r\n"));
    const int verified = verify();
    if (verified < 0) return -1;
    if (verified > 0) {
      ++result_.sets_failed;
      return 0;
    }
    if (verdict_.all_intact()) {
      ++result_.sets_intact;
      say(formatText("%s: all %d files intact%s", files_.index.c_str(),
                     static_cast<int>(set_.files.size()), "\r\n"));
      finish_good(false);
      return 0;
    }
    say(formatText("%s: %llu of %llu blocks missing, %llu recovery blocks at hand%s",
                   files_.index.c_str(), static_cast<Count>(verdict_.blocks_needed),
                   static_cast<Count>(verdict_.total_blocks),
                   static_cast<Count>(verdict_.recovery_blocks), "\r\n"));
    // A volume that cannot be fetched leaves the others to try.
    while (blocks_short() > 0) {
      const int fetched = fetch_volumes();
      if (fetched < 0) return -1;
      if (fetched == 0) break;
    }
    const std::uint64_t short_by = blocks_short();
    if (short_by > 0 || verdict_.unrecoverable_files > 0) {
      if (short_by > 0) {
        say(formatText("%s cannot be repaired: %llu blocks short%s", files_.index.c_str(),
                       static_cast<Count>(short_by), "\r\n"));
      } else {
        say(formatText(
            "%s cannot be repaired: %llu files outside its recovery data are "
            "damaged%s",
            files_.index.c_str(), static_cast<Count>(verdict_.unrecoverable_files), "\r\n"));
      }
      finish_damaged(verdict_);
      return 0;
    }
    return repair();
  }

 private:
  bool stopped() const { return host_.cancelled && host_.cancelled(); }
  void say(const std::string& text) {
    if (host_.say && !text.empty()) host_.say(text);
  }
  void say(BoundedText& status) {
    say(status.str());
    status.clear();
  }
  std::string path(const std::string& name) const { return options_.directory + "/" + name; }
  bool produced(const std::string& name) const {
    return std::find(produced_.begin(), produced_.end(), name) != produced_.end();
  }

  bool read_set() {
    std::vector<std::string> paths{path(files_.index)};
    for (const auto& name : files_.par2) {
      if (name != files_.index) paths.push_back(path(name));
    }
    Par2ReadOptions read;
    read.cancelled = host_.cancelled;
    BoundedText status(32768);
    set_ = Par2Set{};
    const int rc = read_par2_set(paths, set_, status, read);
    say(status);
    if (rc != 0 && !stopped()) {
      say(formatText("%s cannot be read: the set is not verified%s", files_.index.c_str(), "\r\n"));
    }
    return rc == 0;
  }

  // 0, 1 when the files cannot be verified, -1 when stopped.
  int verify() {
    VerifyOptions verify;
    verify.known = options_.known;
    verify.cancelled = host_.cancelled;
    verify.progress = [&](int percent) {
      if (host_.progress) host_.progress("Verifying " + files_.index, percent);
    };
    BoundedText status(32768);
    verdict_ = VerifyResult{};
    const int rc = verify_set(set_, options_.directory, verify, verdict_, status);
    say(status);
    if (rc != 0) {
      if (stopped()) return -1;
      say(formatText("%s: the files cannot be verified%s", files_.index.c_str(), "\r\n"));
      return 1;
    }
    take_found_files();
    count_blocks_moved_aside();
    return 0;
  }

  // Files found under other names get their own back, but only the run's own files: what was
  // in the target before is never renamed.
  void take_found_files() {
    bool rename = false;
    for (auto& v : verdict_.files) {
      if (!v.renamed()) continue;
      if (produced(v.actual_name)) {
        rename = true;
        continue;
      }
      say(formatText("%s: %s is not a file of this run, left alone%s", files_.index.c_str(),
                     v.actual_name.c_str(), "\r\n"));
      mark_missing(v);
    }
    if (!rename) return;
    BoundedText status(32768);
    rename_found_files(options_.directory, verdict_, status);
    say(status);
    for (auto& v : verdict_.files) {
      if (v.renamed()) {
        mark_missing(v);
      } else if (v.state == Par2FileState::Intact && !produced(v.name)) {
        produced_.push_back(v.name);
      }
    }
  }

  void mark_missing(Par2FileVerdict& v) {
    const Par2FileEntry* entry = set_.find_by_safe_name(v.name);
    v.state = Par2FileState::Missing;
    v.actual_name.clear();
    v.good_blocks = 0;
    if (entry == nullptr) return;
    v.missing_blocks = entry->slice_count;
    if (entry->in_recovery_set) {
      verdict_.blocks_needed += entry->slice_count;
    } else {
      ++verdict_.unrecoverable_files;
    }
  }

  // The run moves a failed file aside (".bogus"); its good blocks still count, and par2 is
  // given it to take them from.
  void count_blocks_moved_aside() {
    DirectoryFiles dir;
    if (dir.open(options_.directory) != 0) return;
    for (auto& v : verdict_.files) {
      if (v.state == Par2FileState::Intact || v.name.empty()) continue;
      const Par2FileEntry* entry = set_.find_by_safe_name(v.name);
      for (const auto& [name, size] : dir.files()) {
        if (!moved_aside_from(name, v.name) || !produced(name)) continue;
        moved_aside_.push_back(name);
        if (entry == nullptr || entry->slices.empty() || !entry->in_recovery_set) continue;
        FileHandle file = dir.open_file(name);
        std::uint64_t good = 0;
        ReadWatch watch;
        watch.cancelled = host_.cancelled;
        if (!file.valid() ||
            count_good_slices(file.get(), size, *entry, set_.slice_size, good, watch) != 0) {
          continue;
        }
        if (good <= v.good_blocks) continue;
        verdict_.blocks_needed -= std::min(verdict_.blocks_needed, good - v.good_blocks);
        v.good_blocks = good;
        v.missing_blocks = entry->slice_count - good;
      }
    }
  }

  std::uint64_t blocks_short() const {
    const std::uint64_t have = set_.recovery_slice_count();
    return verdict_.blocks_needed > have ? verdict_.blocks_needed - have : 0;
  }

  // The fewest held-back volumes of this set that cover what is short. 1 when some were
  // tried, 0 when there is nothing (more) to fetch, -1 when stopped.
  int fetch_volumes() {
    std::vector<std::string> volumes;
    for (const auto& name : held_back_) {
      const auto parsed = parse_par2_file_name(name);
      if (parsed && parsed->is_volume && parsed->base == files_.base) volumes.push_back(name);
    }
    if (volumes.empty() || !host_.fetch) return 0;
    RecoveryChoice choice;
    if (choose_recovery_volumes(volumes, blocks_short(), choice) != 0) {
      // Even all of them would not do: nothing is fetched in vain.
      say(formatText(
          "%s: the %d recovery volumes not downloaded hold %llu blocks, %llu too "
          "few%s",
          files_.index.c_str(), static_cast<int>(volumes.size()), static_cast<Count>(choice.blocks),
          static_cast<Count>(choice.short_by), "\r\n"));
      return 0;
    }
    say(formatText("%s: fetching %d recovery volumes with %llu blocks%s", files_.index.c_str(),
                   static_cast<int>(choice.names.size()), static_cast<Count>(choice.blocks),
                   "\r\n"));
    const std::uint64_t before = set_.recovery_slice_count();
    const std::vector<std::string> made = host_.fetch(choice.names);
    if (stopped()) return -1;
    for (const auto& name : choice.names) {
      held_back_.erase(std::remove(held_back_.begin(), held_back_.end(), name), held_back_.end());
    }
    std::vector<std::string> fresh;
    for (const auto& name : made) {
      if (!produced(name)) produced_.push_back(name);
      const auto parsed = parse_par2_file_name(name);
      if (parsed && parsed->base == files_.base &&
          std::find(files_.par2.begin(), files_.par2.end(), name) == files_.par2.end()) {
        files_.par2.push_back(name);
        fresh.push_back(name);
      }
    }
    for (const auto& name : choice.names) {
      tried_volumes_.push_back(name);
      if (std::find(made.begin(), made.end(), name) == made.end()) {
        say(formatText("%s: recovery volume %s was needed but could not be fetched%s",
                       files_.index.c_str(), name.c_str(), "\r\n"));
      }
    }
    // Only the new volumes are read: their good slices join the set's.
    if (read_more_volumes(fresh) != 0) return -1;
    const std::uint64_t after = set_.recovery_slice_count();
    say(formatText("%s: %llu recovery blocks fetched%s", files_.index.c_str(),
                   static_cast<Count>(after > before ? after - before : 0), "\r\n"));
    return 1;
  }

  // Adds the good recovery slices of the volumes named to the set's. 0, or -1 when stopped.
  int read_more_volumes(const std::vector<std::string>& names) {
    if (names.empty()) return 0;
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(path(name));
    Par2ReadOptions read;
    read.cancelled = host_.cancelled;
    BoundedText status(32768);
    Par2Set more;
    const int rc = read_par2_set(paths, more, status, read);
    say(status);
    if (stopped()) return -1;
    if (rc != 0 || more.set_id != set_.set_id) {
      say(formatText("%s: the fetched volumes do not belong to the set%s", files_.index.c_str(),
                     "\r\n"));
      return 0;
    }
    std::vector<std::uint32_t> all;
    std::set_union(set_.recovery_exponents.begin(), set_.recovery_exponents.end(),
                   more.recovery_exponents.begin(), more.recovery_exponents.end(),
                   std::back_inserter(all));
    set_.recovery_exponents = std::move(all);
    return 0;
  }

  int repair() {
    Par2RepairRequest request;
    request.directory = options_.directory;
    request.main_par2 = files_.index;
    request.extra_files = moved_aside_;
    request.timeout = options_.par2_timeout;
    request.cancelled = host_.cancelled;
    request.program = options_.par2_program;
    request.search_path = options_.par2_search_path;
    request.progress = [&](int percent) {
      if (host_.progress) host_.progress("Repairing " + files_.index, percent);
    };
    // par2 leaves intact files alone: only the ones it repairs are read again.
    KnownHashes intact;
    for (const auto& v : verdict_.files) {
      const Par2FileEntry* entry = set_.find_by_safe_name(v.name);
      if (entry == nullptr || v.state != Par2FileState::Intact || v.renamed()) continue;
      intact.add(v.name, Par2FileHash{entry->length, entry->md5_full, entry->md5_16k});
    }
    request.known = &intact;
    std::vector<std::string> names;
    for (const auto& f : set_.files) {
      if (!f.safe_name.empty()) names.push_back(f.safe_name);
    }
    const std::vector<std::string> before =
        list_par2_leftovers(options_.directory, files_.base, names);
    say(formatText("Repairing %s%s", files_.index.c_str(), "\r\n"));
    Par2RepairResult repaired;
    BoundedText status(32768);
    run_par2_repair(request, repaired, status);
    say(status);
    switch (repaired.outcome) {
      case Par2RepairOutcome::Repaired:
        break;
      case Par2RepairOutcome::Cancelled:
        return -1;
      case Par2RepairOutcome::ProgramMissing:
        say(formatText("%s: not repaired, the files stay as downloaded%s", files_.index.c_str(),
                       "\r\n"));
        finish_damaged(verdict_);
        return 0;
      default:
        finish_damaged(repaired.verified.files.empty() ? verdict_ : repaired.verified);
        return 0;
    }
    ++result_.sets_repaired;
    say(formatText("%s: repaired, %d files good%s", files_.index.c_str(),
                   static_cast<int>(set_.files.size()), "\r\n"));
    // What the failed-file rule set aside is whole again under its name.
    BoundedText removed(32768);
    remove_par2_leftovers(options_.directory, moved_aside_, removed);
    say(removed);
    // Backups par2 made now go with the set's .par2 files; older files stay.
    std::vector<std::string> made;
    for (const auto& name : list_par2_leftovers(options_.directory, files_.base, names)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
    }
    backups_ = made;
    finish_good(true);
    return 0;
  }

  void finish_good(bool repaired) {
    for (const auto& f : set_.files) {
      if (f.safe_name.empty()) continue;
      result_.good.push_back(f.safe_name);
      if (repaired && !produced(f.safe_name)) produced_.push_back(f.safe_name);
    }
    if (options_.keep_par2) return;
    std::vector<std::string> remove = backups_;
    for (const auto& name : files_.par2) {
      if (produced(name)) remove.push_back(name);
    }
    // What came of a volume that could not be fetched whole goes with them.
    for (const auto& name : produced_) {
      for (const auto& volume : tried_volumes_) {
        if (moved_aside_from(name, volume)) remove.push_back(name);
      }
    }
    BoundedText status(32768);
    const int removed = remove_par2_leftovers(options_.directory, remove, status);
    say(status);
    if (removed > 0) {
      say(formatText("%s: %d .par2 and backup files removed%s", files_.index.c_str(), removed,
                     "\r\n"));
    }
  }

  void finish_damaged(const VerifyResult& verdict) {
    ++result_.sets_failed;
    for (const auto& v : verdict.files) {
      if (v.name.empty()) continue;
      if (v.state == Par2FileState::Intact) {
        result_.good.push_back(v.name);
        continue;
      }
      result_.damaged.push_back(v.name);
      // Damaged data under the good name goes the way of every failed file.
      if (v.state == Par2FileState::Damaged && (v.actual_name.empty() || v.actual_name == v.name) &&
          host_.set_aside) {
        host_.set_aside(v.name);
      }
    }
  }

  const PostDownloadOptions& options_;
  std::vector<std::string>& produced_;
  std::vector<std::string>& held_back_;
  PostDownloadHost& host_;
  PostDownloadResult& result_;
  SetFiles files_;
  Par2Set set_;
  VerifyResult verdict_;
  std::vector<std::string> moved_aside_;
  std::vector<std::string> backups_;
  std::vector<std::string> tried_volumes_;  // held-back volumes asked for
};

}  // namespace

int verify_and_repair_sets(const PostDownloadOptions& options, std::vector<std::string>& produced,
                           std::vector<std::string> held_back, PostDownloadHost& host,
                           PostDownloadResult& result) {
  DirectoryFiles dir;
  if (dir.open(options.directory) != 0) {
    if (host.say) {
      host.say(formatText("Cannot read %s (%s): no PAR2 set verified%s", options.directory.c_str(),
                          systemErrorText(errno).c_str(), "\r\n"));
    }
    return 0;
  }
  for (SetFiles& files : find_sets(produced, dir)) {
    SetWork work(options, produced, held_back, host, result, std::move(files));
    if (work.run() != 0) return -1;
  }
  return 0;
}

}  // namespace qel
