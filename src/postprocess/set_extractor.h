// One pass of libarchive over a set with at most one password: reads every entry, checks
// its name, and writes it (or finds it already there). unpack_set runs passes and reports.
#pragma once

#include <archive.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "postprocess/archive_set.h"
#include "postprocess/rar_headers.h"
#include "postprocess/unpack_set.h"

namespace qel {

enum class PassEnd {
  ok,           // every entry read with good checksums (refused entries are counted apart)
  failed,       // an entry or the archive could not be read
  password,     // an encrypted entry did not open with this password
  unsupported,  // encryption libarchive cannot read
  disk_full,
  too_large,  // the output outgrew the ratio bound
  cancelled,
};

class SetExtractor {
 public:
  // dir must be free of symbolic links (a real path): libarchive's link check walks it.
  SetExtractor(std::string dir, const ArchiveSet& set, const UnpackOptions& options,
               UnpackResult& result, std::string& status);
  ~SetExtractor();
  SetExtractor(const SetExtractor&) = delete;
  SetExtractor& operator=(const SetExtractor&) = delete;

  PassEnd run(const std::string* password);
  // The reason of the last pass's end, for the final line.
  const std::string& reason() const { return reason_; }
  int refused() const { return refused_; }
  // Removes every file and directory this extractor created (disk full, ratio bound).
  void remove_output();

 private:
  PassEnd read_all(const std::string* password);
  PassEnd extract_entry(struct archive_entry* entry, const RarFileInfo* rar);
  PassEnd extract_file(struct archive_entry* entry, const std::string& relative,
                       const RarFileInfo* rar);
  PassEnd extract_symlink(struct archive_entry* entry, const std::string& relative);
  PassEnd extract_hardlink(struct archive_entry* entry, const std::string& relative);
  PassEnd make_directory(const std::string& relative);
  PassEnd data_error(struct archive_entry* entry, const std::string& name);
  bool open_output(struct archive_entry* entry, const std::string& relative);
  void refuse(const std::string& name, const std::string& why);
  void line(const std::string& text);
  bool progress_and_cancel();
  void forget_created(const std::string& path);

  std::string dir_;
  const ArchiveSet& set_;
  const UnpackOptions& options_;
  UnpackResult& result_;
  std::string& status_;
  struct archive* reader_ = nullptr;
  struct archive* writer_ = nullptr;
  std::uint64_t total_in_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t output_limit_ = 0;
  std::string reason_;
  int refused_ = 0;
  std::vector<std::string> created_files_;
  std::vector<std::string> created_dirs_;
  // RAR: what the headers say of each file, in entry order (empty if they could not be read).
  std::vector<RarFileInfo> rar_files_;
  // Links not made: later entries below them are refused too.
  std::vector<std::string> refused_links_;
  // Entry name -> path written for it, for hard links and later passes.
  std::vector<std::pair<std::string, std::string>> written_names_;
};

}  // namespace qel
