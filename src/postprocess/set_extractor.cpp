#include "postprocess/set_extractor.h"

#include "platform/message_format.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "postprocess/disk_space.h"
#include "postprocess/entry_path.h"
#include "postprocess/numbered_name.h"

namespace qel {

namespace {

// libarchive's own guards on top of ours. Absolute paths are handed to it (the target is
// not the working directory), so ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS cannot be set;
// safe_entry_path refuses absolute names before that. No PERM, OWNER, XATTR or ACL: the
// umask applies and setuid bits never come through.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                            ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME;

// Prefix copy when a file with the same start turns out different.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<struct archive_entry, EntryDeleter>;

// libarchive turns names into the thread's charset: UTF-8 for this pass, so that any name
// comes out whatever locale the program runs in (a C locale would refuse non-ASCII names).
class Utf8Names {
 public:
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (utf8_ != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8_);
  }
  ~Utf8Names() {
    if (utf8_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(0);
};

std::string entry_name(struct archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw != nullptr ? raw : "";
}

std::string error_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "damaged or incomplete archive";
}

// An open file with the bytes an entry is compared against.
class ExistingFile {
 public:
  ~ExistingFile() { close(); }
  bool open(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads size bytes at offset into buffer; false when the file has fewer.
  bool read(std::vector<char>& buffer, std::size_t size, std::uint64_t offset) const {
    buffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pread(fd_, buffer.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Whether the file holds exactly these bytes at offset.
  bool same(const void* data, std::size_t size, std::uint64_t offset) {
    return read(buffer_, size, offset) && std::memcmp(buffer_.data(), data, size) == 0;
  }
  // Whether both files start with the same `size` bytes.
  bool same_start(const ExistingFile& other, std::uint64_t size) {
    std::vector<char> mine;
    for (std::uint64_t at = 0; at < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, size - at));
      if (!read(mine, n, at) || !other.read(buffer_, n, at) ||
          std::memcmp(mine.data(), buffer_.data(), n) != 0) {
        return false;
      }
      at += n;
    }
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace

SetExtractor::SetExtractor(std::string dir, const ArchiveSet& set, const UnpackOptions& options,
                           UnpackResult& result, std::string& status)
    : dir_(std::move(dir)), set_(set), options_(options), result_(result), status_(status) {
  for (const std::string& volume : set_.volumes) {
    struct stat st;
    if (::stat((dir_ + "/" + volume).c_str(), &st) == 0) {
      total_in_ += static_cast<std::uint64_t>(st.st_size);
    }
  }
}

SetExtractor::~SetExtractor() {
  if (reader_ != nullptr) archive_read_free(reader_);
  if (writer_ != nullptr) archive_write_free(writer_);
}

void SetExtractor::line(const std::string& text) {
  // Entry names come from the archive: none may end the line or steer a terminal.
  status_ += printableName("Unpack " + set_.display_name + ": " + text) + "\r\n";
}

void SetExtractor::refuse(const std::string& name, const std::string& why) {
  ++refused_;
  line("refused " + name + ": " + why);
  if (reason_.empty()) reason_ = printableName("unsafe entry " + name + " (" + why + ")");
}

void SetExtractor::forget_created(const std::string& path) {
  const auto it = std::find(created_files_.begin(), created_files_.end(), path);
  if (it != created_files_.end()) created_files_.erase(it);
  ::unlink(path.c_str());
}

void SetExtractor::remove_output() {
  for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it) {
    ::unlink(it->c_str());
  }
  // Deepest first; a directory that holds anything not ours stays.
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  created_files_.clear();
  created_dirs_.clear();
  result_.extracted.clear();
}

bool SetExtractor::progress_and_cancel() {
  if (options_.progress) {
    const la_int64_t read = archive_filter_bytes(reader_, -1);
    std::uint64_t done = read > 0 ? static_cast<std::uint64_t>(read) : 0;
    options_.progress(std::min(done, total_in_), total_in_);
  }
  return options_.cancelled && options_.cancelled();
}

PassEnd SetExtractor::run(const std::string* password) {
  const Utf8Names names;
  reason_.clear();
  refused_ = 0;
  written_ = 0;
  // The ratio bound, with a megabyte of slack for tiny archives; no bound where it overflows.
  constexpr std::uint64_t kSlack = std::uint64_t{1} << 20;
  output_limit_ = UINT64_MAX;
  if (options_.max_ratio != 0 &&
      (total_in_ == 0 || options_.max_ratio <= (UINT64_MAX - kSlack) / total_in_)) {
    output_limit_ = options_.max_ratio * total_in_ + kSlack;
  }
  const PassEnd end = read_all(password);
  if (end == PassEnd::ok && options_.progress) options_.progress(total_in_, total_in_);
  archive_read_free(reader_);
  reader_ = nullptr;
  archive_write_free(writer_);
  writer_ = nullptr;
  return end;
}

PassEnd SetExtractor::read_all(const std::string* password) {
  reader_ = archive_read_new();
  writer_ = archive_write_disk_new();
  if (reader_ == nullptr || writer_ == nullptr) {
    reason_ = "out of memory";
    return PassEnd::failed;
  }
  // Only the set's own format: nothing else gets to parse these bytes.
  switch (set_.kind) {
    case ArchiveKind::rar:
      archive_read_support_format_rar(reader_);
      archive_read_support_format_rar5(reader_);
      break;
    case ArchiveKind::seven_zip:
      archive_read_support_format_7zip(reader_);
      break;
    case ArchiveKind::zip:
      archive_read_support_format_zip(reader_);
      break;
  }
  if (password != nullptr) archive_read_add_passphrase(reader_, password->c_str());
  archive_write_disk_set_options(writer_, kWriteFlags);

  std::vector<std::string> paths;
  for (const std::string& volume : set_.volumes) paths.push_back(dir_ + "/" + volume);
  std::vector<const char*> names;
  for (const std::string& path : paths) names.push_back(path.c_str());
  names.push_back(nullptr);
  if (archive_read_open_filenames(reader_, names.data(), options_.block_size) != ARCHIVE_OK) {
    reason_ = "cannot open: " + error_text(reader_);
    return PassEnd::failed;
  }
  rar_files_.clear();
  if (set_.kind == ArchiveKind::rar) {
    RarSetInfo info;
    if (read_rar_files(paths, info) == 0) {
      if (info.continues) {
        reason_ = "missing volume after " + set_.volumes.back();
        return PassEnd::failed;
      }
      rar_files_ = std::move(info.files);
    }
  }
  for (const RarFileInfo& file : rar_files_) {
    if (file.encrypted) {
      reason_ = "encrypted RAR not supported";
      return PassEnd::unsupported;
    }
  }

  for (std::size_t index = 0;; ++index) {
    if (progress_and_cancel()) return PassEnd::cancelled;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader_, &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning (a name not in the locale's charset) still gives a usable entry.
    if (r < ARCHIVE_WARN) {
      const std::string text = error_text(reader_);
      if (text.find("ncrypt") != std::string::npos) {
        reason_ = std::string("encrypted ") + archive_kind_name(set_.kind) + " not supported";
        return PassEnd::unsupported;
      }
      reason_ = "cannot read the archive: " + text;
      return PassEnd::failed;
    }
    const PassEnd end =
        extract_entry(entry, index < rar_files_.size() ? &rar_files_[index] : nullptr);
    if (end != PassEnd::ok) return end;
  }
  return PassEnd::ok;
}

PassEnd SetExtractor::extract_entry(struct archive_entry* entry, const RarFileInfo* rar) {
  const std::string name = entry_name(entry);
  if (archive_entry_is_encrypted(entry) && set_.kind != ArchiveKind::zip) {
    // libarchive reads no RAR or 7z encryption, whatever the password.
    reason_ = std::string("encrypted ") + archive_kind_name(set_.kind) + " not supported";
    return PassEnd::unsupported;
  }
  std::string relative, why;
  const int safe = safe_entry_path(name, relative, why);
  // Nothing goes where a refused link would have led, not even into a plain directory.
  for (const std::string& link : refused_links_) {
    if (safe == 0 && relative.size() > link.size() && relative.compare(0, link.size(), link) == 0 &&
        relative[link.size()] == '/') {
      refuse(name, "path goes through the refused symbolic link " + link);
      return PassEnd::ok;
    }
  }
  if (safe != 0) {
    // "./" names the target itself: nothing to make.
    if (archive_entry_filetype(entry) == AE_IFDIR && !name.empty() && name[0] == '.' &&
        name.find_first_not_of("./") == std::string::npos && name.find("..") == std::string::npos) {
      return PassEnd::ok;
    }
    refuse(name, why);
    return PassEnd::ok;
  }
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_hardlink_utf8(entry) != nullptr) {
    return extract_hardlink(entry, relative);
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return extract_file(entry, relative, rar);
    case AE_IFDIR:
      return make_directory(relative);
    case AE_IFLNK:
      return extract_symlink(entry, relative);
    default:
      refuse(name, "device or special file");
      return PassEnd::ok;
  }
}

PassEnd SetExtractor::make_directory(const std::string& relative) {
  std::string why;
  if (make_parent_directories(dir_, relative + "/x", created_dirs_, why) != 0) {
    if (errno == ENOSPC || errno == EDQUOT) {
      reason_ = "disk full, cannot create " + relative;
      return PassEnd::disk_full;
    }
    refuse(relative, why);
  }
  return PassEnd::ok;
}

PassEnd SetExtractor::data_error(struct archive_entry* entry, const std::string& name) {
  const std::string text = error_text(reader_);
  if (archive_entry_is_encrypted(entry)) {
    // A wrong password, or a ZipCrypto one that passed the one-byte check: the next one
    // may fit.
    reason_ = name + ": " + text;
    return PassEnd::password;
  }
  reason_ = name + ": " + text;
  return PassEnd::failed;
}

bool SetExtractor::open_output(struct archive_entry* entry, const std::string& relative) {
  EntryPtr out(archive_entry_new());
  archive_entry_set_pathname(out.get(), (dir_ + "/" + relative).c_str());
  archive_entry_set_filetype(out.get(), AE_IFREG);
  archive_entry_set_perm(out.get(), (archive_entry_perm(entry) & 0777) | 0600);
  if (archive_entry_size_is_set(entry))
    archive_entry_set_size(out.get(), archive_entry_size(entry));
  if (archive_entry_mtime_is_set(entry)) {
    archive_entry_set_mtime(out.get(), archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
  }
  if (archive_write_header(writer_, out.get()) < ARCHIVE_WARN) return false;
  created_files_.push_back(dir_ + "/" + relative);
  return true;
}

PassEnd SetExtractor::extract_file(struct archive_entry* entry, const std::string& relative,
                                   const RarFileInfo* rar) {
  const std::string name = entry_name(entry);
  std::string why;
  if (check_parent_directories(dir_, relative, why) != 0) {
    refuse(name, why);
    return PassEnd::ok;
  }
  struct stat st;
  const bool exists = ::lstat((dir_ + "/" + relative).c_str(), &st) == 0;
  const bool size_known = archive_entry_size_is_set(entry) != 0;
  const std::uint64_t size = size_known ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;

  // Files this entry may already be: compared while it is read, the first that matches to
  // the end is kept and nothing is written.
  std::vector<std::string> candidates;
  if (size_known) {
    candidates = same_size_files(dir_, relative, size);
  } else if (exists && S_ISREG(st.st_mode)) {
    candidates.push_back(relative);
  }
  ExistingFile existing;
  std::size_t candidate = 0;
  while (candidate < candidates.size() && !existing.open(dir_ + "/" + candidates[candidate])) {
    ++candidate;
  }
  bool comparing = candidate < candidates.size();
  std::string out_relative;  // the name written to, once writing

  // Another candidate that starts with the equal_bytes matched so far.
  const auto next_candidate = [&](std::uint64_t equal_bytes) {
    ExistingFile other;
    for (std::size_t i = candidate + 1; i < candidates.size(); ++i) {
      if (other.open(dir_ + "/" + candidates[i]) && other.same_start(existing, equal_bytes)) {
        existing.open(dir_ + "/" + candidates[i]);
        candidate = i;
        return true;
      }
    }
    return false;
  };
  const auto start_writing = [&](const std::string& target) -> PassEnd {
    std::uint64_t free_bytes = 0;
    if (size_known && free_disk_bytes(dir_, free_bytes) && size > free_bytes) {
      reason_ = "not enough disk space for " + name + " (" + std::to_string(size) +
                " bytes needed, " + std::to_string(free_bytes) + " free)";
      return PassEnd::disk_full;
    }
    int err = 0;
    if (make_parent_directories(dir_, target, created_dirs_, why) != 0) {
      err = errno;
    } else if (!open_output(entry, target)) {
      err = archive_errno(writer_);
      why = error_text(writer_);
    }
    if (err == ENOSPC || err == EDQUOT) {
      reason_ = "disk full, cannot create " + target;
      return PassEnd::disk_full;
    }
    if (!why.empty()) {
      reason_ = name + ": " + why;
      return PassEnd::failed;
    }
    out_relative = target;
    return PassEnd::ok;
  };
  const auto start_new_file = [&]() -> PassEnd {
    struct stat taken;
    if (::lstat((dir_ + "/" + relative).c_str(), &taken) != 0) return start_writing(relative);
    const std::string target = numbered_name(dir_, relative);
    if (target.empty()) {
      reason_ = name + ": no free numbered name";
      return PassEnd::failed;
    }
    line(relative + " exists with other content; written as " + target);
    return start_writing(target);
  };
  const auto write_block = [&](const void* data, std::size_t n, std::int64_t offset) -> PassEnd {
    if (archive_write_data_block(writer_, data, n, offset) < ARCHIVE_WARN) {
      const int err = archive_errno(writer_);
      if (err == ENOSPC || err == EDQUOT) {
        reason_ = "disk full while writing " + out_relative;
        return PassEnd::disk_full;
      }
      reason_ = "cannot write " + out_relative + ": " + error_text(writer_);
      return PassEnd::failed;
    }
    written_ += n;
    if (written_ > output_limit_) {
      reason_ = "the output grows beyond " + std::to_string(options_.max_ratio) +
                " times the archive's size (a decompression bomb?)";
      return PassEnd::too_large;
    }
    return PassEnd::ok;
  };
  // No file matches: the entry is written, its equal start copied from the last candidate.
  const auto diverge = [&](std::uint64_t equal_bytes) -> PassEnd {
    comparing = false;
    PassEnd end = start_new_file();
    std::vector<char> buffer;
    for (std::uint64_t at = 0; end == PassEnd::ok && at < equal_bytes;) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, equal_bytes - at));
      if (!existing.read(buffer, n, at)) {
        reason_ = "cannot read " + candidates[candidate];
        return PassEnd::failed;
      }
      end = write_block(buffer.data(), n, static_cast<std::int64_t>(at));
      at += n;
    }
    return end;
  };

  PassEnd end = comparing ? PassEnd::ok : start_new_file();
  const bool check_crc = rar != nullptr && rar->has_crc;
  uLong crc = 0;
  std::uint64_t position = 0;
  int r = ARCHIVE_OK;
  while (end == PassEnd::ok) {
    const void* data = nullptr;
    std::size_t n = 0;
    la_int64_t offset = 0;
    r = archive_read_data_block(reader_, &data, &n, &offset);
    if (r != ARCHIVE_OK) break;
    if (progress_and_cancel()) {
      end = PassEnd::cancelled;
      reason_ = "stopped";
      break;
    }
    while (comparing &&
           (static_cast<std::uint64_t>(offset) != position || !existing.same(data, n, position))) {
      if (!next_candidate(position)) end = diverge(position);
    }
    if (end != PassEnd::ok) break;
    if (check_crc) crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n));
    if (!comparing) end = write_block(data, n, offset);
    position = static_cast<std::uint64_t>(offset) + n;
  }
  if (end == PassEnd::ok && r != ARCHIVE_EOF) end = data_error(entry, name);
  if (end == PassEnd::ok && check_crc && crc != rar->crc) {
    reason_ = name + ": CRC error, the data is damaged";
    end = PassEnd::failed;
  }
  if (end == PassEnd::ok && comparing) {
    // Of unknown size: the existing file may go on past the entry's end.
    struct stat now;
    if (::fstat(existing.fd(), &now) != 0 || static_cast<std::uint64_t>(now.st_size) != position) {
      end = diverge(position);
    }
  }
  if (end == PassEnd::ok && !comparing && archive_write_finish_entry(writer_) < ARCHIVE_WARN) {
    const int err = archive_errno(writer_);
    reason_ = "cannot finish " + out_relative + ": " + error_text(writer_);
    end = err == ENOSPC || err == EDQUOT ? PassEnd::disk_full : PassEnd::failed;
  }
  if (end != PassEnd::ok) {
    // Never leave a half-written file behind.
    if (!out_relative.empty()) forget_created(dir_ + "/" + out_relative);
    return end;
  }
  if (comparing) {
    const std::string& there = candidates[candidate];
    const bool ours = std::any_of(written_names_.begin(), written_names_.end(),
                                  [&](const auto& w) { return w.second == there; });
    if (!ours) result_.skipped.push_back(there);
    written_names_.emplace_back(relative, there);
  } else {
    result_.extracted.push_back(out_relative);
    written_names_.emplace_back(relative, out_relative);
  }
  return PassEnd::ok;
}

PassEnd SetExtractor::extract_symlink(struct archive_entry* entry, const std::string& relative) {
  const std::string name = entry_name(entry);
  const char* target = archive_entry_symlink_utf8(entry);
  if (target == nullptr) target = archive_entry_symlink(entry);
  if (target == nullptr || !link_target_inside(relative, target)) {
    refused_links_.push_back(relative);
    refuse(name, "symbolic link pointing outside the target");
    return PassEnd::ok;
  }
  std::string why;
  if (check_parent_directories(dir_, relative, why) != 0) {
    refuse(name, why);
    return PassEnd::ok;
  }
  std::string out_relative = relative;
  char existing[4096];
  const ssize_t n = ::readlink((dir_ + "/" + relative).c_str(), existing, sizeof existing);
  struct stat st;
  if (n >= 0 && std::string_view(existing, static_cast<std::size_t>(n)) == target) {
    written_names_.emplace_back(relative, relative);
    return PassEnd::ok;  // the same link is there already
  }
  if (::lstat((dir_ + "/" + relative).c_str(), &st) == 0) {
    out_relative = numbered_name(dir_, relative);
    line(relative + " exists; link written as " + out_relative);
  }
  if (make_parent_directories(dir_, out_relative, created_dirs_, why) != 0) {
    refuse(name, why);
    return PassEnd::ok;
  }
  EntryPtr out(archive_entry_new());
  archive_entry_set_pathname(out.get(), (dir_ + "/" + out_relative).c_str());
  archive_entry_set_filetype(out.get(), AE_IFLNK);
  archive_entry_set_perm(out.get(), 0777);
  archive_entry_set_symlink(out.get(), target);
  if (archive_write_header(writer_, out.get()) < ARCHIVE_WARN ||
      archive_write_finish_entry(writer_) < ARCHIVE_WARN) {
    refuse(name, error_text(writer_));
    return PassEnd::ok;
  }
  created_files_.push_back(dir_ + "/" + out_relative);
  result_.extracted.push_back(out_relative);
  written_names_.emplace_back(relative, out_relative);
  return PassEnd::ok;
}

PassEnd SetExtractor::extract_hardlink(struct archive_entry* entry, const std::string& relative) {
  const std::string name = entry_name(entry);
  const char* link = archive_entry_hardlink_utf8(entry);
  if (link == nullptr) link = archive_entry_hardlink(entry);
  std::string target, why;
  if (link == nullptr || safe_entry_path(link, target, why) != 0) {
    refuse(name, "hard link to an unsafe name");
    return PassEnd::ok;
  }
  // Only to a file this set wrote: a link must not reach the user's other files.
  const auto it = std::find_if(written_names_.rbegin(), written_names_.rend(),
                               [&](const auto& w) { return w.first == target; });
  if (it == written_names_.rend()) {
    refuse(name, "hard link to a file not in the archive");
    return PassEnd::ok;
  }
  const std::string from = dir_ + "/" + it->second;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    refuse(name, "hard link to a file not in the archive");
    return PassEnd::ok;
  }
  std::string out_relative = relative;
  if (::lstat((dir_ + "/" + relative).c_str(), &st) == 0) {
    out_relative = numbered_name(dir_, relative);
    line(relative + " exists; link written as " + out_relative);
  }
  if (make_parent_directories(dir_, out_relative, created_dirs_, why) != 0) {
    refuse(name, why);
    return PassEnd::ok;
  }
  if (::link(from.c_str(), (dir_ + "/" + out_relative).c_str()) != 0) {
    refuse(name, std::strerror(errno));
    return PassEnd::ok;
  }
  created_files_.push_back(dir_ + "/" + out_relative);
  result_.extracted.push_back(out_relative);
  written_names_.emplace_back(relative, out_relative);
  return PassEnd::ok;
}

}  // namespace qel
