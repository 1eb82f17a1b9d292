// The one channel through which a run reports: every message goes to the status window and,
// at a message level above 0, to "dadezar.txt", rotated at the first message of each run.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "run/status_window_text.h"

namespace qel {

class RunView;

class RunLog {
 public:
  // `level` gives message_level at the moment of each call. Log files live in `directory`;
  // an empty path means the process's working directory at the time the file is opened.
  RunLog(RunView* view, std::function<int()> level, std::filesystem::path directory = {});

  // Shows and records one message. The run calls it from one thread at a time.
  void append(std::string_view text);

  // The open log file, or null. Direct writes never open, rotate or flush it.
  std::FILE* log_file() const { return file_.get(); }
  // Writes straight into the log file when it is open; skipped otherwise.
  void log_direct(std::string_view text);

  // End of a run: closes the file and clears the open failure, so the next run rotates again.
  void close();

  // Clears the status window (a run starts with a fresh window).
  void clear_status_window();
  // A message for the status window only.
  void show(std::string_view text) { window_.add(text, view_); }
  const StatusWindowText& status_window() const { return window_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  void rotate_and_open();

  RunView* view_;
  std::function<int()> level_;
  std::filesystem::path directory_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool open_failed_ = false;
  StatusWindowText window_;
};

}  // namespace qel
