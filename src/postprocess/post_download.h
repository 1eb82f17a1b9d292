// What follows a run's downloads, on the files the run produced: the PAR2 sets among them
// verified (files found under other names renamed back), repaired with the par2 program when
// blocks are missing (fetching just enough of the recovery volumes held back from the
// download first), then the archive sets among them unpacked. Called once on the run's worker
// thread, before the run's summary, while its connection is still open; every callback comes
// back on that thread and none of them may throw.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "par2/stream_hasher.h"

namespace qel {

struct PostDownloadHost {
  // A line for the run log, "\r\n" included.
  std::function<void(std::string_view line)> say;
  // What the stage is doing (for the status line) and how far, 0..100.
  std::function<void(std::string_view what, int percent)> progress;
  // True once the user stopped the run.
  std::function<bool()> cancelled;
  // Downloads held-back files (as named in held_back) into the directory; the names of the
  // files that made (good or moved aside).
  std::function<std::vector<std::string>(const std::vector<std::string>& names)> fetch;
  // A file under its good name that is not good: moved aside or deleted, as the run does with
  // every failed file.
  std::function<void(const std::string& name)> set_aside;
};

struct PostDownloadOptions {
  std::string directory;   // the target directory
  bool par2 = true;        // verify and repair
  bool keep_par2 = false;  // keep the .par2 files and par2's backups after success
  bool unpack = true;
  bool delete_archives = false;
  // The NZB's password first, then the settings' list; never logged.
  std::vector<std::string> passwords;
  std::string par2_program = "par2";
  std::string par2_search_path;  // empty: PATH
  std::chrono::seconds par2_timeout{0};
  // Hashes taken while the files were written (may be null).
  const KnownHashes* known = nullptr;
};

struct PostDownloadResult {
  // Files of PAR2 sets proved whole (as downloaded or after repair), and those of sets left
  // damaged (or missing) whatever was tried.
  std::vector<std::string> good;
  std::vector<std::string> damaged;
  int sets_intact = 0;
  int sets_repaired = 0;
  int sets_failed = 0;  // PAR2 sets not whole at the end
  int archives_unpacked = 0;
  int archives_failed = 0;
  bool cancelled = false;
};

// produced: the file names in the directory the run wrote, good or moved aside (".bogus").
// held_back: the recovery volumes of the download list not downloaded yet. 0, or -1 when
// something failed (the result says what) or the stage was stopped.
int run_post_download(const PostDownloadOptions& options, std::vector<std::string> produced,
                      const std::vector<std::string>& held_back, PostDownloadHost& host,
                      PostDownloadResult& result);

// Which of a download list's names to hold back until a repair asks for them: every
// recovery volume of a PAR2 set but the one the set's index comes in (its plain .par2, else
// its smallest volume). True for the names held back.
std::vector<bool> par2_volumes_to_hold(const std::vector<std::string>& names);

// Which of a download list's names to keep when its .par2 files were looked for on the
// user's behalf: every name that is not a .par2 file, and the .par2 files whose set base is
// the name of a wanted file or the start of one before a dot ("movie" for "movie.part01.rar").
std::vector<bool> par2_of_wanted_sets(const std::vector<std::string>& names);

// Whether `moved` is the name the failed-file rule gives `name` when it moves it aside
// ("x.bogus", or "x.3.bogus" when that was taken).
bool moved_aside_from(std::string_view moved, std::string_view name);

}  // namespace qel
