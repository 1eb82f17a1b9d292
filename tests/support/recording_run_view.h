// A RunView that records what a run shows, mirrors the status window, and answers what it is
// asked from a script, so tests can check a run's output without a window.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nzb/nzb_document.h"
#include "run/run_view.h"

namespace qel::test {

class RecordingRunView : public RunView {
 public:
  void status_window_remove_front(std::size_t count) override;
  void status_window_append(std::string_view text) override;
  void message_box(std::string_view text) override;
  void set_status_line(std::string_view text) override;
  void set_progress(int position) override;
  bool option_checked(OptionBox box) override;
  std::string target_directory() override;
  void set_run_controls(bool running) override;
  void enable_retrim(bool enabled) override;
  bool show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption) override;
  bool ask_yes_no(std::string_view text, std::string_view caption) override;
  void set_trim_files(std::shared_ptr<const NzbDocument> files) override;
  void perform_exit() override;

  // Answers.
  void set_option(OptionBox box, bool checked);
  void set_target_directory(std::string directory);
  // Called for every trim dialog with the list and the caption ("" for none); returns OK.
  void on_trim_dialog(std::function<bool(DownloadList&, const std::string&)> answer);
  // Called for every question; returns Yes.
  void on_question(std::function<bool(const std::string& text)> answer);

  // What the status window shows now.
  std::string status_window() const;
  std::vector<std::string> message_boxes() const;
  std::string status_line() const;
  std::vector<std::string> trim_captions() const;
  std::vector<bool> run_controls() const;
  std::vector<bool> retrim_enabled() const;
  int progress() const;
  int exits() const;
  // The NZB files given for the last trim dialog (null: none).
  std::shared_ptr<const NzbDocument> trim_files() const;

 protected:
  mutable std::mutex mutex_;
  std::string status_window_;
  std::vector<std::string> message_boxes_;
  std::string status_line_;
  int progress_ = 0;
  std::map<OptionBox, bool> options_;
  std::string target_;
  std::vector<bool> run_controls_;
  std::vector<bool> retrim_;
  std::vector<std::string> trim_captions_;
  std::function<bool(DownloadList&, const std::string&)> trim_answer_;
  std::function<bool(const std::string&)> question_answer_;
  int exits_ = 0;
  std::shared_ptr<const NzbDocument> trim_files_;
};

}  // namespace qel::test
