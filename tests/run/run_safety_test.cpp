// A run driven from a window: stopping and closing end the log for good, no lock is held
// while the window thread carries out a view call, and closing never waits on the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "cache/header_cache.h"
#include "run/run_control.h"
#include "support/recording_run_view.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::overview;
using test::ScriptedNntpServer;
using test::xover_line;

const std::string kGreeting = "200 news.test ready\r\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A view whose calls, like a blocking queued call into a GUI thread, are carried out by the
// window thread while the caller waits. Calls made on the window thread run at once.
class BlockingView : public test::RecordingRunView {
 public:
  void become_window_thread() { window_ = std::this_thread::get_id(); }

  // Carries out waiting calls, on the calling thread, until `done` holds; false when
  // `timeout` passed first.
  bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (done()) return true;
      std::function<void()> call;
      {
        std::unique_lock lock(queue_mutex_);
        if (!queue_cv_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + 5ms),
                                  [&] { return !queue_.empty(); })) {
          if (std::chrono::steady_clock::now() >= end) return done();
          continue;
        }
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
  }
  // Serves until no call has come for `quiet`.
  void serve_until_quiet(std::chrono::milliseconds quiet) {
    auto last = std::chrono::steady_clock::now();
    serve_until(
        [&] {
          if (pending() > 0) last = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - last > quiet;
        },
        10s);
  }
  std::size_t pending() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
  }
  bool wait_for_pending(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue_mutex_);
    return queue_cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
  }

  void status_window_remove_front(std::size_t n) override {
    call([&] { RecordingRunView::status_window_remove_front(n); });
  }
  void status_window_append(std::string_view t) override {
    call([&] { RecordingRunView::status_window_append(t); });
  }
  void message_box(std::string_view t) override {
    call([&] { RecordingRunView::message_box(t); });
  }
  void set_status_line(std::string_view t) override {
    call([&] { RecordingRunView::set_status_line(t); });
  }
  void set_percentage(std::string_view) override {
    call([] {});
  }
  void set_progress(int p) override {
    call([&] { RecordingRunView::set_progress(p); });
  }
  void set_rate(std::string_view) override {
    call([] {});
  }
  void set_rate_timer(bool) override {
    call([] {});
  }
  bool option_checked(OptionBox b) override {
    return call([&] { return RecordingRunView::option_checked(b); });
  }
  std::string target_directory() override {
    return call([&] { return RecordingRunView::target_directory(); });
  }
  void set_run_controls(bool r) override {
    call([&] { RecordingRunView::set_run_controls(r); });
  }
  void enable_retrim(bool e) override {
    call([&] { RecordingRunView::enable_retrim(e); });
  }
  bool show_trim_dialog(DownloadList& l, std::optional<std::string_view> c) override {
    return call([&] { return RecordingRunView::show_trim_dialog(l, c); });
  }
  bool ask_yes_no(std::string_view t, std::string_view c) override {
    return call([&] { return RecordingRunView::ask_yes_no(t, c); });
  }
  void perform_exit() override {
    call([&] { RecordingRunView::perform_exit(); });
  }

 private:
  template <class F>
  auto call(F f) -> decltype(f()) {
    if (std::this_thread::get_id() == window_.load()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back([&task] { task(); });
    }
    queue_cv_.notify_all();
    return result.get();
  }

  std::atomic<std::thread::id> window_{};
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
};

// Runs `step` on this (the window) thread. Should it not return within a few seconds, the
// window thread is taken to be deadlocked with the worker: another thread then carries out
// the waiting view calls so the test can end, and the step is reported as hung.
void expect_returns(BlockingView& view, const std::function<void()>& step, const char* what) {
  std::atomic<bool> returned{false};
  std::atomic<bool> hung{false};
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    if (returned) return;
    hung = true;
    view.serve_until([&] { return returned.load(); }, 60s);
  });
  step();
  returned = true;
  watchdog.join();
  EXPECT_FALSE(hung) << what << " waited on the window thread";
}

template <class View>
struct Window {
  explicit Window(const std::filesystem::path& target, int port) {
    settings.news_server = "127.0.0.1";
    settings.nntp_port = port;
    settings.set_group_list("ACTIVE: alt.test");
    settings.user_suf_1 = ".txt";
    settings.target_directory = target.string();
    settings.last_good_run = 20000101;
    view.set_target_directory(target.string());
    view.on_question([](const std::string&) { return true; });
    RunLimits limits;
    limits.reconnect_wait = 0ms;
    limits.reconnect_attempts = 1;
    limits.nntp.read_wait = 5s;
    control = std::make_unique<RunControl>(view, settings, cache, after_run);
    control->set_limits(limits);
  }
  View view;
  RunSettings settings;
  HeaderCache cache;
  AfterRun after_run;
  std::unique_ptr<RunControl> control;
};

class RunSafetyTest : public ::testing::Test {
 protected:
  ~RunSafetyTest() override { std::filesystem::current_path(old_cwd); }
  // Waits until the server's first connection has had `count` commands.
  static void wait_for_commands(ScriptedNntpServer& on, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (on.commands(0).size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(on.commands(0).size(), count);
  }

  std::string old_cwd = std::filesystem::current_path().string();
  ScriptedNntpServer server;
  test::TempDir target;
};

// Stopped or closed while the date probe waits for an article head: the probe's own lines
// ("Cannot read article ...", "test article = ...") must not follow the closing line, and
// the window's thread must not close the file under the probe's writes.
TEST_F(RunSafetyTest, StopOrCloseDuringTheDateProbeEndsTheLogFile) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    ScriptedNntpServer local;
    Window<test::RecordingRunView> w(target.path(), local.port());
    w.settings.message_level = 2;
    w.settings.radio_check = 1;
    w.settings.since_yymmdd = 20060102;
    local.add_connection()
        .greet(kGreeting)
        .expect("HELP", "100 help\r\n.\r\n")
        .expect("GROUP alt.test", "211 1000 1 1001 alt.test\r\n")
        .expect("HEAD 501")
        .hold();
    ASSERT_TRUE(w.control->start_run());
    wait_for_commands(local, 3);
    if (close) {
      EXPECT_TRUE(w.control->close_window());
    } else {
      w.control->stop();
    }
    w.control->wait();
    w.control.reset();
    const std::string file = test::read_file(target / "dadezar.txt");
    const std::string last = close ? ":  dialog closed: Download cancelled by user, duration "
                                   : ":  Download cancelled by user, duration ";
    const std::size_t at = file.rfind(last);
    ASSERT_NE(at, std::string::npos) << file;
    EXPECT_EQ(file.find("\r\n", at), file.size() - 2) << file;
    EXPECT_FALSE(contains(file, "Cannot read article")) << file;
    local.stop();
  }
}

// Stop pressed while the worker waits for the window thread to show a line, or the box that
// says the log file cannot be opened: the cancel line must not wait for a lock the worker
// holds through that call.
TEST_F(RunSafetyTest, StopWhileTheWorkerWaitsForTheWindow) {
  for (const bool log_box : {false, true}) {
    SCOPED_TRACE(log_box ? "message box" : "status window");
    test::TempDir dir;
    if (log_box) {
      // Names the rotation can neither move nor open: the open fails.
      for (const char* name : {"dadezar.txt", "dadezar-1.txt", "dadezar-2.txt"}) {
        std::filesystem::create_directories(dir / name / "keep");
      }
    }
    ScriptedNntpServer local;
    Window<BlockingView> w(dir.path(), local.port());
    w.settings.message_level = log_box ? 1 : 0;
    w.view.become_window_thread();
    local.add_connection().greet(kGreeting).hold();
    ASSERT_TRUE(w.control->start_run());
    ASSERT_TRUE(w.view.wait_for_pending(10s));  // the banner line, on its way to the window
    expect_returns(
        w.view, [&] { w.control->stop(); }, "Stop");
    EXPECT_TRUE(w.view.serve_until([&] { return !w.control->running(); }, 10s));
    const std::string window = w.view.status_window();
    EXPECT_EQ(window.substr(window.size() - 14), " transfered.\r\n") << window;
    EXPECT_EQ(w.view.run_controls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(w.view.message_boxes().size(), log_box ? 1u : 0u);
    w.control.reset();
    local.stop();
  }
}

// The window is already idle after a lost connection while the worker still runs its closing
// steps: Run then either starts or says why on the status line.
TEST_F(RunSafetyTest, RunPressedWhileTheLastRunFinishesSaysWhy) {
  Window<BlockingView> w(target.path(), server.port());
  w.view.become_window_thread();
  w.settings.set_group_list("ACTIVE: alt.test;ACTIVE: alt.next");
  server.add_connection().greet(kGreeting).expect("GROUP alt.test").close();
  ASSERT_TRUE(w.control->start_run());
  ASSERT_TRUE(w.view.serve_until([&] { return w.view.run_controls().size() == 2; }, 10s));
  ASSERT_TRUE(w.control->running());  // its closing lines wait for the window
  w.view.set_status_line("");
  const bool started = w.control->start_run();
  EXPECT_TRUE(started || !w.view.status_line().empty());
  EXPECT_FALSE(started);
  EXPECT_EQ(w.view.status_line(), "The last run is still finishing, press Run again in a moment");
  EXPECT_TRUE(w.view.serve_until([&] { return !w.control->running(); }, 10s));
  // The group lost with its connection was never scanned: the run does not claim success.
  EXPECT_TRUE(contains(w.view.status_window(), "Download ended with errors"));
}

// Browse reads the form during a run, so the window thread writes the message level while the
// worker reads it at every line: a level raised before the QUIT reply arrives shows that reply.
TEST_F(RunSafetyTest, MessageLevelChangedDuringARun) {
  Window<test::RecordingRunView> w(target.path(), server.port());
  server.add_connection()
      .greet(kGreeting)
      .expect("GROUP alt.test", "211 0 1 0 alt.test\r\n")
      .expect("QUIT")
      .delay(300ms)
      .send("205 bye from news.test\r\n");
  ASSERT_TRUE(w.control->start_run());
  wait_for_commands(server, 2);
  w.settings.message_level = 2;
  w.control->wait();
  EXPECT_TRUE(contains(w.view.status_window(), "205 bye from news.test"))
      << w.view.status_window();
}

// Closing (or simply destroying) the window's run control while the worker waits for an
// article: the worker's cleanup must not need the window thread, which is busy joining it.
TEST_F(RunSafetyTest, ClosingDuringARunDoesNotWaitForTheWindow) {
  for (const bool ask_first : {true, false}) {
    SCOPED_TRACE(ask_first ? "close_window" : "destroyed");
    ScriptedNntpServer local;
    Window<BlockingView> w(target.path(), local.port());
    w.view.become_window_thread();
    local.add_connection()
        .greet(kGreeting)
        .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
        .expect("xover 1-2", overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)")}))
        .expect("ARTICLE 1")
        .hold();
    ASSERT_TRUE(w.control->start_run());
    ASSERT_TRUE(w.view.serve_until([&] { return local.commands(0).size() >= 3; }, 10s));
    w.view.serve_until_quiet(300ms);  // the worker now waits for the article
    expect_returns(
        w.view,
        [&] {
          if (ask_first) {
            EXPECT_TRUE(w.control->close_window());
          }
          w.control.reset();
        },
        "Closing");
    local.stop();
    EXPECT_EQ(local.commands(0),
              (std::vector<std::string>{"GROUP alt.test", "xover 1-2", "ARTICLE 1"}));
  }
}

}  // namespace
}  // namespace qel
