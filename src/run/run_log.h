// The one channel through which a run reports: every message goes to the status window and,
// at a message level above 0, to "dadezar.txt", rotated at the first message of each run.
//
// Any thread may call it. The log's lock guards the file and the status window's text, and it
// is never held across a call into the view: changes for the view queue up under the lock and
// are carried out afterwards, in order, by one thread at a time. A view whose calls wait for
// the window thread therefore cannot deadlock with a window thread that logs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hook_file.h"
#include "run/status_window_text.h"

namespace qel {

class RunView;

class RunLog {
 public:
  // `level` gives message_level at the moment of each call. Log files live in `directory`;
  // an empty path means the process's working directory at the time the file is opened.
  RunLog(RunView* view, std::function<int()> level, std::filesystem::path directory = {});
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Shows and records one message; false (nothing logged) once the run was stopped.
  bool append(std::string_view text);

  // For writers that format straight into the log file (analysis, date probe, header scan):
  // a stream whose writes reach the file under the log's lock, or null while no file is open.
  // The stream stays valid for the life of the log, so closing the file never leaves a writer
  // holding a closed file; after a stop its writes are dropped.
  std::FILE* log_file() const;
  // Writes straight into the log file when it is open (and the run not stopped).
  void log_direct(std::string_view text);

  // Stop confirmed: `line` goes to append and is the last line of the run; every later line
  // of the run is refused until start().
  void stop(std::string_view line);
  // The window closes during a run: `line` goes straight into the file, which is closed; every
  // later line of the run is refused.
  void stop_closing(std::string_view line);
  // A new run: lines are taken again.
  void start();

  // End of a run: closes the file and clears the open failure, so the next run rotates again.
  void close();

  // Clears the status window (a run starts with a fresh window).
  void clear_status_window();
  // A message for the status window only.
  void show(std::string_view text);

 private:
  struct ViewCall {
    enum class Kind { remove_front, append, message_box } kind;
    std::size_t count = 0;
    std::string text;
  };
  class Recorder;
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Under the lock.
  void append_locked(std::string_view text);
  void write_direct_locked(std::string_view text);
  void rotate_and_open();
  // Without the lock: carries out the queued view calls unless another thread already is.
  void deliver();

  RunView* view_;
  std::function<int()> level_;
  std::filesystem::path directory_;

  mutable std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool open_failed_ = false;
  bool stopped_ = false;
  StatusWindowText window_;
  std::vector<ViewCall> pending_;
  bool delivering_ = false;

  std::function<void(std::string_view)> direct_write_;
  HookFile direct_stream_;
};

}  // namespace qel
