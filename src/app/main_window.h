// The main window: the run's options, the buttons that open the pages, Run, Stop and Re-Trim
// Now, the status line, the status window, the progress bar, the percentage and the rate. It
// shows the run through RunView; every call of the run is carried out in the window thread.
#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/about_dialog.h"
#include "app/asker.h"
#include "app/gui_calls.h"
#include "app/main_form.h"
#include "cache/header_cache.h"
#include "run/after_run.h"
#include "run/run_control.h"
#include "run/run_validation.h"
#include "settings/profile_store.h"
#include "settings/run_settings.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qel {

class CachePageDialog;
class PathLineEdit;
class StatusLine;
class StatusWindow;

inline constexpr const char* kWindowTitle = "Multi-Part News File Download - Qel Version 1.14";

class MainWindow : public QDialog {
  Q_OBJECT
 public:
  // Loads the settings from the store. Without an asker questions go to message boxes; without
  // after-run actions there is no dial-up library.
  explicit MainWindow(ProfileStore& store, std::unique_ptr<Asker> asker = nullptr,
                      std::unique_ptr<AfterRun> after_run = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  const RunSettings& settings() const { return settings_; }
  RunControl& run_control() { return *control_; }
  bool running() const { return control_->running(); }

  // The store's notice after a save (a password kept unencrypted), shown once when given.
  void set_store_notice(std::function<std::optional<std::string>()> take_notice) {
    take_store_notice_ = std::move(take_notice);
  }
  // How the help page and the product's pages are opened (tests replace the desktop).
  void set_page_opener(PageOpener opener) { opener_ = std::move(opener); }

  // Open NZB... and a drop of .nzb files: every file read first (an error box for one that
  // cannot be read, and no run), then a run of their files. True when the run started.
  bool run_nzb_files(const QStringList& paths);

 public slots:
  // Escape and the close box: asks first during a run; saves nothing.
  void reject() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class WindowView;
  friend class WindowView;

  void build();
  void connect_controls();
  void show_form(const MainForm& form);
  MainForm form() const;
  // Reads the form into the settings; a refused field gets the message and the focus back.
  bool read_form();
  void focus_field(FormCheck::Field field);
  void focus_validation(RunValidation::Focus focus);

  // True, with the reason on the status line, while the last run's worker is still finishing.
  bool refused_while_finishing(std::string_view button);
  void on_run();
  void on_open_nzb();
  void on_stop();
  void on_exit();
  void on_browse();
  void on_server();
  void on_groups();
  void on_caching();
  void show_store_notice();
  void on_help();
  void on_about();
  void on_trim_box(TrimBox changed);
  void on_rate_tick();
  // Exit: saves and closes. The user's Exit is refused by a field out of its limits; the one
  // the run asks for after starting a shutdown always leaves.
  void exit_program(bool asked_by_run);

  // The run's side, in the window thread.
  void remove_front(std::size_t count);
  void append_text(std::string_view text);
  void set_status_line(std::string_view text);
  void set_percentage(std::string_view text);
  void set_progress(int position);
  void set_rate(std::string_view text);
  void set_rate_timer(bool running);
  bool option_checked(OptionBox box) const;
  std::string target_directory() const;
  void set_run_controls(bool running);
  bool show_trim_dialog(DownloadList& list, std::optional<std::string_view> caption);
  bool ask_yes_no(std::string_view text, std::string_view caption);
  void message_box(std::string_view text);

  ProfileStore& store_;
  std::unique_ptr<Asker> asker_;
  std::unique_ptr<AfterRun> after_run_;
  RunSettings settings_;
  HeaderCache cache_;
  std::unique_ptr<CachePageDialog> cache_page_;
  PageOpener opener_ = desktop_open;
  std::function<std::optional<std::string>()> take_store_notice_;
  std::filesystem::path start_directory_;  // relative target directories start here
  bool exiting_ = false;
  // The files of the list the trim dialog shows next, for its Save as NZB.
  std::shared_ptr<const NzbDocument> trim_files_;
  bool close_confirmed_ = false;

  QPushButton* server_ = nullptr;
  QPushButton* groups_ = nullptr;
  QPushButton* caching_ = nullptr;
  QPushButton* help_ = nullptr;
  QPushButton* about_ = nullptr;
  QPushButton* exit_ = nullptr;
  PathLineEdit* target_dir_ = nullptr;
  QPushButton* browse_ = nullptr;
  std::array<QCheckBox*, kFileTypeCount> types_{};
  QLineEdit* user_suf_1_ = nullptr;
  QLineEdit* user_suf_2_ = nullptr;
  QLineEdit* message_level_ = nullptr;
  QCheckBox* join_binary_split_ = nullptr;
  QCheckBox* trim_filelist_ = nullptr;
  QCheckBox* retrim_filelist_ = nullptr;
  QCheckBox* delete_failed_files_ = nullptr;
  QCheckBox* par2_repair_ = nullptr;
  QCheckBox* par2_keep_files_ = nullptr;
  QCheckBox* unpack_archives_ = nullptr;
  QCheckBox* delete_archives_ = nullptr;
  QCheckBox* disconnect_dialup_ = nullptr;
  QCheckBox* shutdown_computer_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* open_nzb_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* retrim_now_ = nullptr;
  StatusLine* status_line_ = nullptr;
  StatusWindow* status_window_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLineEdit* percentage_ = nullptr;
  QLineEdit* rate_ = nullptr;
  QTimer* rate_timer_ = nullptr;

  // Declared last: the run ends before the window's parts go.
  GuiCalls calls_{this};
  std::unique_ptr<WindowView> view_;
  std::unique_ptr<RunControl> control_;
};

}  // namespace qel
