// Ctrl-C in a terminal stops qel-cli as a confirmed Stop does: the cancel line is the last
// thing printed and logged, nothing more reaches the server, and the exit status says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::overview;
using test::xover_line;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliSignal, InterruptDuringAnArticleStopsTheRunCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ScriptedNntpServer server;
    server.add_connection()
        .greet("200 news.test ready\r\n")
        .expect("GROUP alt.test", "211 2 1 2 alt.test\r\n")
        .expect("xover 1-2", overview({xover_line(1, "a.txt (1/2)"), xover_line(2, "a.txt (2/2)")}))
        .expect("ARTICLE 1")
        .hold();  // the article never comes
    TempDir settings, target;
    ChildProcess cli({QEL_CLI_PATH, "--settings", (settings / "qel.ini").string(), "--server",
                      "127.0.0.1:" + server.port_text(), "--group", "alt.test", "--types", ".txt",
                      "--all", "--target", target.path().string(), "--level", "1",
                      "--reconnect-attempts", "1", "--reconnect-wait", "0"});
    ASSERT_TRUE(cli.started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.commands(0).size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(server.commands(0).size(), 3u);
    cli.send_signal(signal);
    const ProcessResult r = cli.finish(10s);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;

    // The terminal gets plain line ends; the log keeps the run's own.
    const std::string tail = " total bytes transfered.";
    ASSERT_GE(r.out.size(), tail.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size() - 1), tail + "\n") << r.out;
    EXPECT_TRUE(contains(r.out, ":  Download cancelled by user, duration 00:00:")) << r.out;
    EXPECT_FALSE(contains(r.out, "Download completed")) << r.out;
    const std::string log = read_file(target / "dadezar.txt");
    ASSERT_GE(log.size(), tail.size() + 2) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size() - 2), tail + "\r\n") << log;

    server.stop();
    EXPECT_EQ(server.commands(0),
              (std::vector<std::string>{"GROUP alt.test", "xover 1-2", "ARTICLE 1"}));
  }
}

}  // namespace
}  // namespace qel::test
