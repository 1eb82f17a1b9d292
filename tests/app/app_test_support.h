// Helpers for the window tests: scripted answers to the window's questions, a hook that acts
// on the trim dialog once the run opens it, and a window over an in-memory profile.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/asker.h"
#include "app/main_window.h"
#include "app/trim_dialog.h"
#include "run/after_run.h"
#include "settings/memory_profile_store.h"
#include "support/temp_dir.h"

namespace qel::test {

// Answers questions in order (Yes when the script runs out) and keeps every text shown.
class ScriptedAsker : public Asker {
 public:
  struct Shared {
    std::deque<bool> answers;
    std::vector<QString> questions;  // "caption: text"
    std::vector<QString> notices;
  };
  explicit ScriptedAsker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool ask_yes_no(QWidget*, const QString& text, const QString& caption) override {
    shared_->questions.push_back(caption + QStringLiteral(": ") + text);
    if (shared_->answers.empty()) return true;
    const bool answer = shared_->answers.front();
    shared_->answers.pop_front();
    return answer;
  }
  void tell(QWidget*, const QString& text, const QString&) override {
    shared_->notices.push_back(text);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Acts on the trim dialog when one is open and modal: the dialog runs a nested event loop, so
// the test's own code cannot reach it, but this timer fires inside that loop.
class TrimDialogHook : public QObject {
 public:
  using Action = std::function<void(TrimDialog&)>;
  TrimDialogHook() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }
  // Actions for the next dialogs, in order; a dialog beyond them is left alone.
  void then(Action action) { actions_.push_back(std::move(action)); }
  int seen() const { return seen_; }

 private:
  void poll() {
    auto* dialog = qobject_cast<TrimDialog*>(QApplication::activeModalWidget());
    // A later dialog may take the same address, so a handled one is marked instead.
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("hooked").toBool()) return;
    dialog->setProperty("hooked", true);
    ++seen_;
    if (actions_.empty()) return;
    Action action = std::move(actions_.front());
    actions_.pop_front();
    action(*dialog);
  }
  QTimer timer_;
  std::deque<Action> actions_;
  int seen_ = 0;
};

template <typename T>
T* child(const QWidget& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

inline void click(QWidget& parent, const char* name) {
  QPushButton* button = child<QPushButton>(parent, name);
  if (button != nullptr) button->click();
}

// After-run actions that pretend the shutdown started, touching nothing of this machine.
class ShutdownStarts : public AfterRun {
 public:
  std::string exit_windows(int) override { return "SHUTDOWN STARTED"; }
  bool exit_started() const override { return true; }
};

// A dial-up library whose hang-up, one of a run's closing steps, waits until released.
class HangUpWaits : public AfterRun {
 public:
  bool dialup_loaded() const override { return true; }
  std::string hang_up_dialup() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    released_cv_.wait(lock, [this] { return released_; });
    return {};
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool entered_ = false;
  bool released_ = false;
};

// Closes every modal dialog that opens and keeps its title.
class ModalCloser : public QObject {
 public:
  ModalCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      titles << modal->windowTitle();
      modal->close();
    });
    timer_.start();
  }
  QStringList titles;

 private:
  QTimer timer_;
};

// A window set up for a run of the group into a fresh target directory, with scripted answers
// and every text the rate and percentage fields showed.
class RunHarness {
 public:
  RunHarness(const std::string& server, int port, const std::string& group)
      : asked(std::make_shared<ScriptedAsker::Shared>()),
        old_cwd_(std::filesystem::current_path()) {
    store.set_string(kMainSection, "target_directory", target.path().string());
    store.set_string(kMainSection, "news_server", server);
    store.set_int(kMainSection, "nntp_port", port);
    store.set_string(kMainSection, "group_list", "ACTIVE: " + group);
    store.set_int(kMainSection, "radio_check", 0);
    store.set_int(kMainSection, "trim_filelist", 0);
  }
  ~RunHarness() {
    window.reset();
    std::filesystem::current_path(old_cwd_);
  }

  // Opens the window over the stored settings, with short reconnection waits.
  MainWindow& open(std::unique_ptr<AfterRun> after_run = std::make_unique<ShutdownStarts>()) {
    window = std::make_unique<MainWindow>(store, std::make_unique<ScriptedAsker>(asked),
                                          std::move(after_run));
    RunLimits limits;
    limits.reconnect_wait = std::chrono::milliseconds(0);
    limits.reconnect_attempts = 1;
    limits.nntp.read_wait = std::chrono::seconds(10);
    window->run_control().set_limits(limits);
    QObject::connect(child<QLineEdit>(*window, "rate"), &QLineEdit::textChanged,
                     [this](const QString& t) { rates << t; });
    QObject::connect(child<QLineEdit>(*window, "percentage"), &QLineEdit::textChanged,
                     [this](const QString& t) { percents << t; });
    window->show();
    return *window;
  }
  QString status_window() const {
    return child<QPlainTextEdit>(*window, "status_window")->toPlainText();
  }
  // The window as it is when no run is active.
  bool idle() const {
    return !window->running() && child<QPushButton>(*window, "run")->isEnabled() &&
           !child<QPushButton>(*window, "stop")->isEnabled() &&
           !child<QPushButton>(*window, "retrim_now")->isEnabled() &&
           child<QPushButton>(*window, "exit")->isEnabled();
  }

  MemoryProfileStore store;
  std::shared_ptr<ScriptedAsker::Shared> asked;
  TempDir target;
  std::unique_ptr<MainWindow> window;
  QStringList rates;
  QStringList percents;

 private:
  std::filesystem::path old_cwd_;
};

// The row of the trim list that names the file, or -1.
inline int row_naming(TrimDialog& dialog, const QString& name) {
  QAbstractItemModel* model = dialog.view()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->index(row, 0).data().toString().endsWith(QLatin1Char(' ') + name)) return row;
  }
  return -1;
}

// Selects the rows of these files and presses Delete Selected, then OK.
inline void delete_files_and_ok(TrimDialog& dialog, const QStringList& names) {
  for (const QString& name : names) {
    const int row = row_naming(dialog, name);
    if (row >= 0) {
      dialog.view()->selectionModel()->select(dialog.view()->model()->index(row, 0),
                                              QItemSelectionModel::Select);
    }
  }
  if (!names.isEmpty()) click(dialog, "delete_selected");
  click(dialog, "ok");
}

}  // namespace qel::test
