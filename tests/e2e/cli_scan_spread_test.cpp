// qel-cli --list over several connections against a scripted server: the overview of a long
// range is fetched in slices side by side, and the files, the rows and the cache come out
// exactly as from one connection, also when a connection cuts a slice short, falls silent or
// is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kArticles = 9000;

// Files of three parts; every 997th article was never posted, so its file is incomplete.
std::string overview_of(long long from, long long to) {
  std::vector<std::string> lines;
  for (long long n = std::max(1LL, from); n <= std::min<long long>(to, kArticles); ++n) {
    if (n % 997 == 0) continue;
    char subject[64];
    std::snprintf(subject, sizeof subject, "file%04lld.bin (%lld/3)", (n - 1) / 3, (n - 1) % 3 + 1);
    lines.push_back(xover_line(static_cast<int>(n), subject, 100 + static_cast<int>(n % 7)));
  }
  return overview(lines);
}

// One slice's fault, played once: the reply cut in the middle, or no reply for longer than the
// client waits.
struct Faults {
  std::string cut;
  std::string silent;
  std::string trailing;  // a stray line sent behind the reply
  std::atomic<bool> cut_played{false};
  std::atomic<bool> silent_played{false};
  std::atomic<bool> trailing_played{false};
};

ConnectionScript::Responder listing(std::shared_ptr<Faults> faults) {
  return [faults](const std::string& command) -> ConnectionScript::Response {
    if (command == "QUIT") return {"205 bye\r\n", true};
    if (command == "GROUP alt.test") {
      return {"211 " + std::to_string(kArticles) + " 1 " + std::to_string(kArticles) +
              " alt.test\r\n"};
    }
    long long from = 0, to = 0;
    if (std::sscanf(command.c_str(), "xover %lld-%lld", &from, &to) != 2) {
      return {"500 what?\r\n"};
    }
    std::string reply = overview_of(from, to);
    if (command == faults->cut && !faults->cut_played.exchange(true)) {
      return {reply.substr(0, reply.size() / 2), true};
    }
    if (command == faults->trailing && !faults->trailing_played.exchange(true)) {
      return {reply + "stray line\r\n"};
    }
    if (command == faults->silent && !faults->silent_played.exchange(true)) {
      std::this_thread::sleep_for(2500ms);
      return {"", true};
    }
    return {std::move(reply)};
  };
}

struct Listed {
  ProcessResult result;
  std::vector<std::string> rows;  // "Found" and the rows of the list
  std::string cache;
  std::string byte_counts;
  std::vector<std::string> commands;
};

// A connection that agrees to COMPRESS DEFLATE when `compressed`.
ConnectionScript& connection(ScriptedNntpServer& server, bool compressed) {
  ConnectionScript& script = server.add_connection().greet();
  if (!compressed) return script;
  return script.capabilities(capability_list({"COMPRESS DEFLATE"}))
      .expect("COMPRESS DEFLATE", "206 Compression active\r\n")
      .compress();
}

Listed list_files(int connections, const std::shared_ptr<Faults>& faults, int refused = 0,
                  bool compressed = false) {
  ScriptedNntpServer server;
  connection(server, compressed).respond(listing(faults));
  for (int i = 0; i < refused; ++i) server.add_connection().greet("502 too many connections\r\n");
  for (int i = 0; i < 12; ++i) connection(server, compressed).respond(listing(faults));
  TempDir settings, target, cache;
  const fs::path ini = settings / "qel.ini";
  write_file(ini, "[ZEDE]\nlast_good_run=20000101\n");
  Listed listed;
  listed.result = run_process({QEL_CLI_PATH,
                               "--settings",
                               ini.string(),
                               "--server",
                               "127.0.0.1:" + server.port_text(),
                               "--group",
                               "alt.test",
                               "--types",
                               ".bin",
                               "--all",
                               "--target",
                               target.path().string(),
                               "--cache-dir",
                               cache.path().string(),
                               "--level",
                               "2",
                               "--reconnect-attempts",
                               "1",
                               "--reconnect-wait",
                               "0",
                               "--read-timeout",
                               "1",
                               "--connections",
                               std::to_string(connections),
                               "--list"},
                              60s);
  for (const std::string& line : lines_of(listed.result.out)) {
    if (line.starts_with("Found ") || line.find(" Parts ") != std::string::npos) {
      listed.rows.push_back(line);
    }
  }
  listed.cache = read_file(cache / "~~~QEL_CACHE_127.0.0.1_alt.test");
  listed.byte_counts = read_file(cache / "~~~QEL_BYTES_127.0.0.1_alt.test");
  server.stop();
  listed.commands = server.commands();
  return listed;
}

std::size_t times_sent(const std::vector<std::string>& commands, const std::string& command) {
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

TEST(CliScanSpread, SlicesOverSeveralConnectionsGiveWhatOneConnectionGives) {
  const Listed one = list_files(1, std::make_shared<Faults>());
  ASSERT_EQ(one.result.exit_code, 0) << one.result.out;
  EXPECT_EQ(times_sent(one.commands, "xover 1-9000"), 1u);
  // 9000 articles in threes, nine of them missing: 3000 files, nine incomplete.
  ASSERT_FALSE(one.rows.empty());
  EXPECT_EQ(one.rows[0], "Found 2991 files to download");
  EXPECT_EQ(one.rows.size(), 2992u);
  ASSERT_FALSE(one.cache.empty());

  const std::vector<std::string> slices = {"xover 1-2000", "xover 2001-4000", "xover 4001-6000",
                                           "xover 6001-8000", "xover 8001-9000"};
  struct Case {
    const char* name;
    std::string cut, silent, trailing;
    int refused;
    const char* says;
    std::string sent_twice;  // "*": any slice may be, depending on what was in flight
  };
  const std::vector<Case> cases = {
      {"no fault", "", "", "", 0, "", ""},
      {"a slice cut short is fetched again", "xover 2001-4000", "", "", 0, "799 EOF on socket read",
       "xover 2001-4000"},
      {"a silent connection's slice is fetched again", "", "xover 4001-6000", "", 0,
       "799Select timed out after 1 second", "xover 4001-6000"},
      // Noticed only if that connection asks for another slice: no line is sure to be logged.
      {"a stray line behind a reply never gets into a slice", "", "", "xover 6001-8000", 0, "",
       "*"},
      {"refused connections leave the slices to the others", "", "", "", 3,
       "The server refused a connection (502 too many connections)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto faults = std::make_shared<Faults>();
    faults->cut = c.cut;
    faults->silent = c.silent;
    faults->trailing = c.trailing;
    const Listed spread = list_files(4, faults, c.refused);
    const std::string shown = spread.result.out + spread.result.err;
    ASSERT_FALSE(spread.result.timed_out) << shown;
    EXPECT_EQ(spread.result.exit_code, 0) << shown;
    EXPECT_EQ(spread.rows, one.rows);
    EXPECT_TRUE(spread.cache == one.cache);
    EXPECT_TRUE(spread.byte_counts == one.byte_counts);
    EXPECT_NE(shown.find(c.says), std::string::npos) << c.says << "\n" << shown;
    for (const std::string& slice : slices) {
      const std::size_t sent = times_sent(spread.commands, slice);
      if (c.sent_twice == "*") {
        EXPECT_TRUE(sent == 1 || sent == 2) << slice << " sent " << sent << " times";
      } else {
        EXPECT_EQ(sent, slice == c.sent_twice ? 2u : 1u) << slice;
      }
    }
  }
}

// "Compression: N bytes received, inflated to M bytes": M.
std::uint64_t inflated_bytes(const std::string& out) {
  const std::size_t at = out.find("inflated to ");
  if (at == std::string::npos) return 0;
  std::string digits;
  for (std::size_t i = at + 12; i < out.size() && out[i] != ' '; ++i) {
    if (out[i] != ',') digits += out[i];
  }
  return std::stoull(digits);
}

TEST(CliScanSpread, CompressedConnectionsGiveTheSameFilesAndCountWhatEachInflated) {
  const Listed one = list_files(1, std::make_shared<Faults>(), 0, true);
  const Listed spread = list_files(4, std::make_shared<Faults>(), 0, true);
  ASSERT_EQ(one.result.exit_code, 0) << one.result.out;
  ASSERT_EQ(spread.result.exit_code, 0) << spread.result.out;
  EXPECT_NE(spread.result.out.find("COMPRESS DEFLATE in use"), std::string::npos);
  EXPECT_EQ(spread.rows, one.rows);
  EXPECT_TRUE(spread.cache == one.cache);
  // Every slice was inflated somewhere: the count is the whole overview's, not one connection's.
  EXPECT_GT(inflated_bytes(one.result.out), 500000u) << one.result.out;
  EXPECT_GE(inflated_bytes(spread.result.out), inflated_bytes(one.result.out));
}

}  // namespace
}  // namespace qel::test
