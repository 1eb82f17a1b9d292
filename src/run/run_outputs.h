// The files a run wrote into the target directory, and the failures counted against them, so
// that the post-download stage works on the run's own files only and a file it repairs stops
// counting as failed. Names are kept as file names of the target directory (whatever directory
// part the decoder or the run gave them).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel {

enum class OutputFailure { failed, corrupt };

class RunOutputs {
 public:
  // A file now on disk as `disk_name`, made for `good_name` (the same for a good output).
  void add(const std::string& disk_name, const std::string& good_name);
  // The file made for good_name moved to disk_name, or was deleted (disk_name empty).
  void moved(const std::string& good_name, const std::string& disk_name);
  // One failure counted against the file of good_name.
  void count(const std::string& good_name, OutputFailure failure);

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
  std::vector<Record> order_;
  std::map<std::string, Cleared> failures_;  // by good name
};

}  // namespace qel
