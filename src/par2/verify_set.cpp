#include "par2/verify_set.h"

#include <cerrno>
#include <set>

#include "par2/directory_files.h"
#include "par2/file_hash.h"
#include "par2/par2_names.h"
#include "platform/message_format.h"

namespace qel {

bool VerifyResult::all_intact() const {
  for (const auto& f : files) {
    if (f.state != Par2FileState::Intact) return false;
  }
  return true;
}

namespace {

class Verifier {
 public:
  Verifier(const Par2Set& set, const VerifyOptions& options, VerifyResult& result,
           BoundedText& status)
      : set_(set), options_(options), result_(result), status_(status) {}

  int run(const std::string& directory) {
    if (dir_.open(directory) != 0) {
      const int error = errno;
      status_.append(formatText("PAR2 verify: cannot read %s (%s)\r\n", directory.c_str(),
                                systemErrorText(error).c_str()));
      return -1;
    }
    planReads();
    for (const auto& entry : set_.files) {
      if (!entry.safe_name.empty()) claimed_.insert(entry.safe_name);
    }
    for (const auto& entry : set_.files) {
      Par2FileVerdict v;
      v.name = entry.safe_name;
      v.in_recovery_set = entry.in_recovery_set;
      if (judgeByName(entry, v) != 0 ||
          (v.state == Par2FileState::Missing && findElsewhere(entry, v) != 0)) {
        status_.append("PAR2 verify: stopped\r\n");
        return -1;
      }
      if (v.state == Par2FileState::Intact) {
        v.good_blocks = entry.slice_count;
      } else if (v.state == Par2FileState::Missing) {
        v.missing_blocks = entry.slice_count;
      } else {
        v.missing_blocks = entry.slice_count - v.good_blocks;
      }
      tell(entry, v);
      if (entry.in_recovery_set) {
        result_.total_blocks += entry.slice_count;
        result_.blocks_needed += v.missing_blocks;
      } else if (v.state != Par2FileState::Intact) {
        ++result_.unrecoverable_files;
      }
      result_.files.push_back(std::move(v));
    }
    result_.recovery_blocks = set_.recovery_slice_count();
    report(100);
    return 0;
  }

 private:
  // Bytes the whole-file pass will read, for the percentage.
  void planReads() {
    for (const auto& entry : set_.files) {
      const auto it = dir_.files().find(entry.safe_name);
      if (entry.safe_name.empty() || it == dir_.files().end()) continue;
      if (knownHash(entry.safe_name, it->second) == nullptr) planned_ += it->second;
    }
  }

  const Par2FileHash* knownHash(const std::string& name, std::uint64_t size) const {
    if (options_.known == nullptr) return nullptr;
    const Par2FileHash* h = options_.known->find(name);
    return h != nullptr && h->length == size ? h : nullptr;
  }

  ReadWatch watch() {
    return ReadWatch{
        options_.cancelled, [this](std::uint64_t n) {
          result_.bytes_read += n;
          done_ += n;
          if (planned_ > 0)
            report(static_cast<int>(std::min<std::uint64_t>(99, done_ * 100 / planned_)));
        }};
  }

  void report(int percent) {
    if (percent != last_percent_ && options_.progress) options_.progress(percent);
    last_percent_ = percent;
  }

  // -1 only when stopped; errors reading a file make it missing or damaged.
  int judgeByName(const Par2FileEntry& entry, Par2FileVerdict& v) {
    const auto it =
        entry.safe_name.empty() ? dir_.files().end() : dir_.files().find(entry.safe_name);
    if (it == dir_.files().end()) return 0;
    const std::uint64_t size = it->second;
    v.actual_name = entry.safe_name;
    v.state = Par2FileState::Damaged;
    if (const Par2FileHash* known = knownHash(entry.safe_name, size)) {
      v.from_known_hash = true;
      if (size == entry.length && known->md5_full == entry.md5_full) {
        v.state = Par2FileState::Intact;
        return 0;
      }
    }
    FileHandle file = dir_.open_file(entry.safe_name);
    if (!file.valid()) {
      v.actual_name.clear();
      v.state = Par2FileState::Missing;
      return 0;
    }
    if (!v.from_known_hash && size == entry.length) {
      Par2FileHash hash;
      if (hash_whole_file(file.get(), hash, watch()) != 0) return errno == ECANCELED ? -1 : 0;
      if (hash.length == entry.length && hash.md5_full == entry.md5_full) {
        v.state = Par2FileState::Intact;
        return 0;
      }
    }
    std::uint64_t good = 0;
    if (count_good_slices(file.get(), size, entry, set_.slice_size, good, watch()) != 0) {
      return errno == ECANCELED ? -1 : 0;
    }
    v.good_blocks = good;
    return 0;
  }

  // Another file of the directory with the entry's length, 16k MD5 and MD5.
  int findElsewhere(const Par2FileEntry& entry, Par2FileVerdict& v) {
    if (entry.length == 0) return 0;
    for (const auto& [name, size] : dir_.files()) {
      if (size != entry.length || claimed_.count(name) != 0 || parse_par2_file_name(name)) continue;
      if (options_.cancelled && options_.cancelled()) return -1;
      const Par2FileHash* known = knownHash(name, size);
      if (known != nullptr) {
        if (known->md5_16k != entry.md5_16k || known->md5_full != entry.md5_full) continue;
      } else {
        FileHandle file = dir_.open_file(name);
        Md5Digest prefix;
        if (!file.valid() || hash_file_prefix(file.get(), prefix) != 0) continue;
        if (prefix != entry.md5_16k) continue;
        Par2FileHash hash;
        if (hash_whole_file(file.get(), hash, watch()) != 0) {
          if (errno == ECANCELED) return -1;
          continue;
        }
        if (hash.md5_full != entry.md5_full || hash.length != entry.length) continue;
      }
      claimed_.insert(name);
      v.actual_name = name;
      v.state = Par2FileState::Intact;
      v.from_known_hash = known != nullptr;
      return 0;
    }
    return 0;
  }

  void tell(const Par2FileEntry& entry, const Par2FileVerdict& v) {
    const std::string shown =
        entry.safe_name.empty() ? std::string("(refused name)") : entry.safe_name;
    switch (v.state) {
      case Par2FileState::Intact:
        if (v.renamed()) {
          status_.append(
              formatText("PAR2 verify: %s found as %s\r\n", shown.c_str(), v.actual_name.c_str()));
        }
        break;
      case Par2FileState::Damaged:
        status_.append(formatText("PAR2 verify: %s damaged, %llu of %llu blocks good\r\n",
                                  shown.c_str(), static_cast<unsigned long long>(v.good_blocks),
                                  static_cast<unsigned long long>(entry.slice_count)));
        break;
      case Par2FileState::Missing:
        status_.append(formatText("PAR2 verify: %s missing\r\n", shown.c_str()));
        break;
    }
  }

  const Par2Set& set_;
  const VerifyOptions& options_;
  VerifyResult& result_;
  BoundedText& status_;
  DirectoryFiles dir_;
  std::set<std::string> claimed_;  // names that belong to a file of the set
  std::uint64_t planned_ = 0;
  std::uint64_t done_ = 0;
  int last_percent_ = -1;
};

}  // namespace

int verify_set(const Par2Set& set, const std::string& directory, const VerifyOptions& options,
               VerifyResult& result, BoundedText& status) {
  result = VerifyResult{};
  return Verifier(set, options, result, status).run(directory);
}

}  // namespace qel
