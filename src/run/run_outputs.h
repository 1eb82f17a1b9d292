// The files a run wrote into the target directory, and the failures counted against them, so
// that the post-download stage works on the run's own files only and a file it repairs stops
// counting as failed. Names are kept as file names of the target directory (whatever directory
// part the decoder or the run gave them). As the decoder's observer it also hashes every file
// while it is written, so that verifying an intact PAR2 set reads nothing again.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "decode/output_observer.h"
#include "par2/stream_hasher.h"

namespace qel {

enum class OutputFailure { failed, corrupt };

class RunOutputs : public OutputObserver {
 public:
  // A file now on disk as `disk_name`, made for `good_name` (the same for a good output); the
  // decoder is done with it. entry_name: the download-list entry it was made for, when known
  // (an NZB's name for a file may differ from the one in its articles).
  void add(const std::string& disk_name, const std::string& good_name,
           const std::string& entry_name = {});
  // The file made for good_name moved to disk_name, or was deleted (disk_name empty).
  void moved(const std::string& good_name, const std::string& disk_name);
  // One failure counted against the file of good_name, or against an entry's name: it then
  // stands for the files made for that entry.
  void count(const std::string& good_name, OutputFailure failure);

  void outputWritten(std::string_view name, std::uint64_t offset, const void* data,
                     std::size_t size) override;
  // The hashes of the files written whole and in order, still under their good names.
  const KnownHashes& known_hashes() const { return known_; }

  // The names on disk, each once, in the order first written.
  std::vector<std::string> disk_names() const;
  std::size_t size() const { return order_.size(); }
  // The disk names from the position given by size() on.
  std::vector<std::string> disk_names_since(std::size_t position) const;
  bool counted(const std::string& good_name) const;
  // Whether the run wrote a file for good_name.
  bool made(const std::string& good_name) const;

  struct Cleared {
    int failed = 0;
    int corrupt = 0;
  };
  // The failures of files now proved good are taken back; returns how many of each kind.
  Cleared clear_failures(const std::vector<std::string>& good_names);

  // The file-name part of a decoder's or the run's name, without a list entry's quotes.
  static std::string file_name(const std::string& name);

 private:
  struct Record {
    std::string disk;  // empty: deleted
    std::string good;
  };
  // Whether the failure counted under key stands for a file of good_names.
  bool covers(const std::string& key, const std::set<std::string>& good_names, bool all) const;

  std::vector<Record> order_;
  std::map<std::string, Cleared> failures_;                   // by good name, or by entry name
  std::map<std::string, std::set<std::string>> entry_files_;  // entry name -> good names
  std::map<std::string, StreamHasher, std::less<>> hashing_;  // by good name, while written
  KnownHashes known_;
};

}  // namespace qel
