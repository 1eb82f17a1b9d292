// qel-cli: one run of the downloader in a terminal, with the desktop program's settings.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "afterrun/system_after_run.h"
#include "cache/header_cache.h"
#include "cli/cli_options.h"
#include "cli/cli_view.h"
#include "nzb/nzb_reader.h"
#include "platform/clock.h"
#include "platform/free_memory.h"
#include "run/run_control.h"
#include "settings/keyring_profile_store.h"
#include "settings/qt_keychain_store.h"
#include "settings/qt_profile_store.h"

namespace {

using namespace qel;

// kFilesFailed: some file failed, or some group was not scanned to the end of its range.
enum ExitCode {
  kCompleted = 0,
  kUsage = 1,
  kNoConnection = 2,
  kFilesFailed = 3,
  kShutdownRefused = 4,
  kStopped = 130
};

std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// Ctrl-C and termination requests end the run as Stop does; the waiting thread is woken with
// SIGUSR1 when the run ends by itself.
class StopOnSignal {
 public:
  explicit StopOnSignal(RunControl& control) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &control] {
      int signal = 0;
      sigwait(&set_, &signal);
      if (signal != SIGUSR1) control.cancel_run();
    });
  }
  ~StopOnSignal() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  sigset_t set_{};
  std::thread thread_;
};

int run_cli(const std::vector<std::string>& args) {
  CliParse parsed = parse_cli(args);
  if (!parsed.ok) {
    std::fprintf(stderr, "qel-cli: %s\n%s", parsed.error.c_str(), cli_usage().c_str());
    return kUsage;
  }
  CliOptions& o = parsed.options;
  if (o.help) {
    std::fputs(cli_usage().c_str(), stdout);
    return kCompleted;
  }
  if (o.version) {
    std::printf("qel-cli (%s)\n", std::string(kVersionText).c_str());
    return kCompleted;
  }
  // Paths are fixed before the run moves into the target directory.
  if (o.settings_file) o.settings_file = absolute(*o.settings_file);
  if (o.target) o.target = absolute(*o.target);
  if (o.cache_dir) o.cache_dir = absolute(*o.cache_dir);
  if (o.password_file) o.password_file = absolute(*o.password_file);
  for (std::string& nzb : o.nzb_files) nzb = absolute(nzb);
  if (o.nzb_out) o.nzb_out = absolute(*o.nzb_out);

  // Every NZB is read before anything is fetched: a bad one ends the run with nothing
  // downloaded from any of them.
  auto documents = std::make_shared<std::vector<NzbDocument>>();
  std::string nzb_notes;
  for (const std::string& path : o.nzb_files) {
    std::string status;
    NzbDocument& doc = documents->emplace_back();
    if (read_nzb_file(path, doc, status) != 0) {
      std::fprintf(stderr, "qel-cli: %s", status.c_str());
      return kUsage;
    }
    nzb_notes += status;
  }

  QtProfileStore file(o.settings_file ? *o.settings_file : QtProfileStore::default_path());
  QtKeychainStore keychain;
  KeyringProfileStore store(file, keychain, file.path());
  RunSettings settings;
  settings.load(store, today_yyyymmdd());
  HeaderCache cache;
  cache.load_cache_settings(store);
  if (const std::string error = apply_cli_options(o, settings, cache.settings); !error.empty()) {
    std::fprintf(stderr, "qel-cli: %s\n", error.c_str());
    return kUsage;
  }
  settings.target_directory = absolute(settings.target_directory);
  if (o.save) {
    save_all_settings(settings, cache.settings, store);
    if (const auto notice = store.take_notice())
      std::fprintf(stderr, "qel-cli: %s\n", notice->c_str());
  }

  // The after-run boxes come from this command line alone: a box saved by the desktop program
  // never powers a machine off under a scripted run.
  settings.disconnect_dialup = o.disconnect_dialup;
  settings.shutdown_computer = o.shutdown;
  std::unique_ptr<SystemAfterRun> system_after_run;
  AfterRun no_after_run;
  if (settings.disconnect_dialup || settings.shutdown_computer) {
    system_after_run = std::make_unique<SystemAfterRun>();
    if (!system_after_run->dialup_loaded()) {
      settings.disconnect_dialup = false;  // as the window clears the box
      if (settings.message_level > 1) {
        std::fprintf(stderr, "qel-cli: %s\n", system_after_run->dialup_load_message().c_str());
      }
    }
  }
  AfterRun& after_run = system_after_run ? *system_after_run : no_after_run;

  CliView view(settings, o.selects, ::isatty(STDERR_FILENO) == 1);
  RunControl control(view, settings, cache, after_run);
  RunLimits limits;
  if (o.reconnect_attempts) limits.reconnect_attempts = *o.reconnect_attempts;
  if (o.reconnect_wait) limits.reconnect_wait = *o.reconnect_wait;
  if (o.read_timeout) limits.nntp.read_wait = *o.read_timeout;
  if (o.max_reply_bytes) limits.nntp.max_reply_bytes = *o.max_reply_bytes;
  if (o.max_header_bytes) limits.scan_byte_budget = *o.max_header_bytes;
  control.set_limits(limits);
  control.set_list_only(o.list_only);
  if (!documents->empty()) control.set_nzb(documents, nzb_notes);
  if (o.nzb_out) control.set_nzb_out(*o.nzb_out);

  {
    StopOnSignal stop_on_signal(control);
    if (!control.start_run()) {
      std::fprintf(stderr, "qel-cli: %s\n", view.status_line().c_str());
      return kUsage;
    }
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Woken by the run's end, so a short run does not wait out a tick.
    while (!control.wait_for(std::chrono::milliseconds(100))) {
      if (std::chrono::steady_clock::now() >= next_tick) {
        next_tick += std::chrono::seconds(1);
        const TransferStats::Tick t = control.tick();
        if (t.show_percent) view.set_percentage(t.percent_text);
        view.draw_progress(t.rate_text);
      }
    }
    control.wait();
    view.clear_progress();
  }

  const RunOutcome outcome = control.last_outcome();
  if (outcome.completed) {
    // The date a later run "since the last good run" counts from.
    store.set_int(kMainSection, "last_good_run", settings.last_good_run);
    store.sync();
  }
  const bool shutdown_asked = outcome.completed && settings.shutdown_computer;
  if (shutdown_asked) std::printf("%s\n", view.status_line().c_str());
  if (outcome.cancelled) return kStopped;
  if (!outcome.connected) return kNoConnection;
  if (outcome.failed()) return kFilesFailed;
  if (shutdown_asked && !after_run.exit_started()) return kShutdownRefused;
  return kCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  qel::share_one_allocator_arena();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The keyring's answers arrive through Qt's event loop.
  QCoreApplication app(argc, argv);
  return run_cli(args);
}
