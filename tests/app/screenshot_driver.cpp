// Builds the main window over a scratch profile, drives it into its states and writes each as
// a PNG: the idle window and the pages its buttons open (server, groups, cache, About), and
// with a news server given, the picker of the server's groups, the trim dialog, the window
// during the download and the window after the run. The server's replies pass through a slow relay
// so the download lasts long enough to show its rate and progress.
//
// usage: qel_screenshot_driver OUTDIR [HOST PORT GROUP]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/about_dialog.h"
#include "app/asker.h"
#include "app/cache_page_dialog.h"
#include "app/group_list_dialog.h"
#include "app/group_picker_dialog.h"
#include "app/main_window.h"
#include "app/server_page_dialog.h"
#include "app/trim_dialog.h"
#include "settings/memory_profile_store.h"

namespace {

using namespace qel;

// Answers Yes to every question.
class YesAsker : public Asker {
 public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  void tell(QWidget*, const QString& text, const QString&) override {
    std::fprintf(stderr, "notice: %s\n", qPrintable(text));
  }
};

// A loopback relay to host:port that passes the server's bytes on at a fixed rate.
class SlowRelay {
 public:
  SlowRelay(const std::string& host, int port, int bytes_per_second)
      : host_(host), port_(port), rate_(bytes_per_second) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    listen_port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SlowRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  int port() const { return listen_port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      fds_.push_back(client);
      fds_.push_back(server);
      pumps_.emplace_back([=] { pump(client, server, 0); });
      pumps_.emplace_back([=, this] { pump(server, client, rate_); });
    }
  }
  static void pump(int from, int to, int rate) {
    char buf[4096];
    for (;;) {
      const std::size_t want = rate > 0 ? std::min<std::size_t>(sizeof buf, rate / 20) : sizeof buf;
      const ssize_t n = ::read(from, buf, want);
      if (n <= 0) break;
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::shutdown(to, SHUT_WR);
  }

  std::string host_;
  int port_;
  int rate_;
  int listener_ = -1;
  int listen_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
};

bool save(QWidget& widget, const std::filesystem::path& file) {
  const bool ok = widget.grab().save(QString::fromStdString(file.string()), "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", file.c_str());
  return ok;
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename T>
T* find(QWidget& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

// Presses the button that opens a modal page of type T; once the page is up, `prepare` sets it
// up, the page is written to the file and closed with `close` (Cancel when none).
template <typename T>
bool grab_page(QPushButton* opener, const std::filesystem::path& file,
               std::function<void(T&)> prepare = {}, std::function<void(T&)> close = {}) {
  bool ok = false;
  bool seen = false;
  QTimer hook;
  hook.setInterval(20);
  QObject::connect(&hook, &QTimer::timeout, [&] {
    auto* page = qobject_cast<T*>(QApplication::activeModalWidget());
    if (page == nullptr || seen) return;
    seen = true;
    hook.stop();
    settle(200);
    if (prepare) prepare(*page);
    settle(200);
    ok = save(*page, file);
    if (close) {
      close(*page);
    } else {
      page->reject();
    }
  });
  hook.start();
  opener->click();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: %s OUTDIR [HOST PORT GROUP]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const std::filesystem::path target = out / "downloads";
  std::filesystem::create_directories(target);

  MemoryProfileStore store;
  store.set_string(kMainSection, "target_directory", std::filesystem::absolute(target).string());
  int mask = 0;
  for (FileType t : {FileType::jpg, FileType::mp3, FileType::zip, FileType::avi}) {
    mask |= 1 << static_cast<int>(t);
  }
  store.set_int(kMainSection, "suffix_mask", mask);
  store.set_string(kMainSection, "user_suf_1", ".pdf");
  store.set_int(kMainSection, "message_level", 2);
  store.set_int(kMainSection, "radio_check", 0);
  std::unique_ptr<SlowRelay> relay;
  if (argc == 5) {
    relay = std::make_unique<SlowRelay>(argv[2], std::atoi(argv[3]), 120000);
    store.set_string(kMainSection, "news_server", "127.0.0.1");
    store.set_int(kMainSection, "nntp_port", relay->port());
    store.set_string(kMainSection, "group_list",
                     std::string("ACTIVE: ") + argv[4] + ";INACT_: alt.binaries.other");
  }
  // Remembered servers: the chosen one, two fill servers on levels 1 and 2, one not used.
  store.set_string(
      kMainSection, "news_server_1",
      relay ? "127.0.0.1   " + std::to_string(relay->port()) : "news.example.com   119");
  store.set_string(kMainSection, "news_server_2", "fill.example.net me pw 563 1 1 4 1");
  store.set_string(kMainSection, "news_server_3", "block.example.org   119 0 2 2 1");
  store.set_string(kMainSection, "news_server_4", "old.example.com   119");

  MainWindow window(store, std::make_unique<YesAsker>());
  window.show();
  settle(500);
  bool ok = save(window, out / "idle.png");

  ok = grab_page<ServerPageDialog>(find<QPushButton>(window, "server"), out / "server.png",
                                   [](ServerPageDialog& page) {
                                     find<QLineEdit>(page, "userid")->setText("reader");
                                     find<QLineEdit>(page, "password")->setText("secret");
                                     find<QRadioButton>(page, "range_since")->click();
                                     find<QLineEdit>(page, "month")->setText("03");
                                     find<QLineEdit>(page, "day")->setText("15");
                                     find<QLineEdit>(page, "year")->setText("2026");
                                   }) &&
       ok;
  ok = grab_page<GroupListDialog>(find<QPushButton>(window, "groups"), out / "groups.png") && ok;
  ok = grab_page<CachePageDialog>(find<QPushButton>(window, "caching"), out / "cache.png",
                                  [](CachePageDialog& page) {
                                    find<QCheckBox>(page, "caching_enabled")->click();
                                    find<QRadioButton>(page, "per_group")->click();
                                    find<QCheckBox>(page, "cache_expire")->click();
                                  }) &&
       ok;
  ok = grab_page<AboutDialog>(find<QPushButton>(window, "about"), out / "about.png") && ok;
  if (!relay) return ok ? 0 : 1;

  // The server's groups in the picker, the first two ticked and added; then the group page.
  bool picked = false;
  ok = grab_page<GroupListDialog>(
           find<QPushButton>(window, "groups"), out / "groups-server.png",
           [&](GroupListDialog& groups) {
             picked = grab_page<GroupPickerDialog>(
                 find<QPushButton>(groups, "add_from_server"), out / "group-picker.png",
                 [](GroupPickerDialog& picker) {
                   find<QLineEdit>(picker, "pattern")->setText("*");
                   find<QPushButton>(picker, "list")->click();
                   QElapsedTimer t;
                   t.start();
                   while (picker.fetching() && t.elapsed() < 30000) settle(50);
                   QListView* list = find<QListView>(picker, "groups");
                   for (int row = 0; row < 2 && row < list->model()->rowCount(); ++row) {
                     list->model()->setData(list->model()->index(row, 0), Qt::Checked,
                                            Qt::CheckStateRole);
                   }
                 },
                 [](GroupPickerDialog& picker) {
                   find<QPushButton>(picker, "add_chosen")->click();
                 });
           }) &&
       ok;
  ok = ok && picked;

  // The trim dialog: grabbed with one row selected, then OK keeps every file.
  bool trim_seen = false;
  QTimer hook;
  hook.setInterval(20);
  QObject::connect(&hook, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TrimDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || trim_seen) return;
    trim_seen = true;
    hook.stop();
    settle(300);
    QListView* rows = dialog->view();
    rows->selectionModel()->select(rows->model()->index(1, 0), QItemSelectionModel::Select);
    settle(200);
    ok = save(*dialog, out / "trim-dialog.png") && ok;
    rows->clearSelection();
    dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
  });
  hook.start();
  window.findChild<QPushButton*>(QStringLiteral("run"))->click();

  // During the download, once the rate and the percentage have been shown.
  const auto* status = window.findChild<QLineEdit*>(QStringLiteral("status_line"));
  const auto* rate = window.findChild<QLineEdit*>(QStringLiteral("rate"));
  const auto* percent = window.findChild<QLineEdit*>(QStringLiteral("percentage"));
  QElapsedTimer waited;
  waited.start();
  bool running_shot = false;
  while (window.running() && waited.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Small files are fetched ahead whole and show no percentage of their own: the shot waits
    // for the first file that shows one.
    if (!running_shot && status->text().startsWith(QStringLiteral("Downloading File ")) &&
        !rate->text().isEmpty() && percent->text() != QStringLiteral(" 0%")) {
      running_shot = true;
      ok = save(window, out / "running.png") && ok;
    }
  }
  if (!running_shot) {
    std::fprintf(stderr, "the download ended before its progress could be shown\n");
    ok = false;
  }
  settle(300);
  ok = save(window, out / "after-run.png") && ok;
  ok = ok && trim_seen;
  return ok ? 0 : 1;
}
