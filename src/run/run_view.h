// The one interface through which a run talks to whatever shows it: the desktop window,
// the terminal front end, or a recording fake in tests. Calls come from the run's worker
// thread (and from the front end's own handlers) and return when the view has carried them
// out; a check box or the target directory is read at the moment the run needs it. A view
// that hands calls to its window thread and waits must carry out a call made on that thread
// at once: the run log may pass on the worker's lines from whichever thread logs, and the run
// holds no lock across any call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/download_entry.h"
#include "nzb/nzb_document.h"

namespace qel {

// The option boxes that stay usable during a run.
enum class OptionBox {
  join_binary_split,
  trim_filelist,
  retrim_filelist,
  delete_failed_files,
  disconnect_dialup,
  shutdown_computer,
};

class RunView {
 public:
  virtual ~RunView() = default;

  // The status window mirrors the run log's bounded text: first drop `count` characters
  // from its start, then append.
  virtual void status_window_remove_front(std::size_t count) = 0;
  virtual void status_window_append(std::string_view text) = 0;

  // A modal message box with the default caption and one OK button.
  virtual void message_box(std::string_view text) = 0;

  virtual void set_status_line(std::string_view) {}
  virtual void set_percentage(std::string_view) {}
  // Progress bar position; its range is always 0..100.
  virtual void set_progress(int) {}
  virtual void set_rate(std::string_view) {}
  // Starts or stops the one-second rate timer, which calls the run's tick.
  virtual void set_rate_timer(bool) {}

  virtual bool option_checked(OptionBox) { return false; }
  virtual std::string target_directory() { return {}; }

  // Switches the controls between the running and the idle state.
  virtual void set_run_controls(bool) {}
  virtual void enable_retrim(bool) {}

  // The trim list over the download list, modal; true for OK. Only the entries' marks change.
  virtual bool show_trim_dialog(DownloadList&, std::optional<std::string_view> /*caption*/) {
    return true;
  }
  // The files of the list the next trim dialogs show, as NZB files: file i is entry i of the
  // list (null: not known), so the dialog can save them as an NZB. Called before the dialog.
  virtual void set_trim_files(std::shared_ptr<const NzbDocument>) {}
  // A Yes/No question with a caption; true for Yes.
  virtual bool ask_yes_no(std::string_view /*text*/, std::string_view /*caption*/) { return false; }
  // The window performs Exit (settings saved, program ends).
  virtual void perform_exit() {}
};

}  // namespace qel
