// qel-cli with a fill server, end to end: the real test news server is the chosen server and
// holds a set with one article damaged or left out; the fill server is a relay that serves
// the same articles from a second, good posting of the set (posted by the independent yEnc
// encoder to another group, so each message-id there differs by its token only).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGroup = "qel.test.post";
constexpr const char* kFillGroup = "qel.test.fill";

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- stdout\n" + r.out + "\n--- stderr\n" +
         r.err;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class FillRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string token = unique_token() + std::to_string(counter_++);
    token_ = "f" + token;
    good_token_ = "g" + token;
    a_ = token_ + "a.jpg";
    write_file(source_ / a_, seeded_bytes(130000, 11));
  }

  void post(const char* group, const std::string& token, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        "python3",     std::string(kInn2ScriptDir) + "/post-yenc-files.py",
        "-p",          std::to_string(kInn2Port),
        "-g",          group,
        "-t",          token,
        "--part-size", "40000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((source_ / a_).string());
    const ProcessResult r = run_process(argv, 60s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }

  // A fill server that answers from the good posting, or lacks everything when `lacking`.
  void start_relay(bool lacking) {
    for (int i = 0; i < 3; ++i) {
      relay_.add_connection().greet().respond([this, lacking](const std::string& command) {
        if (command == "QUIT") return ConnectionScript::Response{"205 bye\r\n", true};
        if (lacking) return ConnectionScript::Response{"430 no such article\r\n"};
        // Message-ids are <NAME.PART.TOKEN@post.test>; the file name holds the token too.
        const std::string ours = "." + token_ + "@", good = "." + good_token_ + "@";
        std::string asked = command;
        replace_all(asked, ours, good);
        std::string reply = raw_reply(kInn2Port, asked);
        replace_all(reply, good, ours);
        return ConnectionScript::Response{reply.empty() ? "430 no\r\n" : reply};
      });
    }
  }

  ProcessResult run(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {QEL_CLI_PATH,
                                     "--settings",
                                     (settings_ / "qel.ini").string(),
                                     "--server",
                                     "127.0.0.1:" + std::to_string(kInn2Port),
                                     "--fill-server",
                                     "127.0.0.1:" + relay_.port_text(),
                                     "--target",
                                     target_.path().string(),
                                     "--level",
                                     "1",
                                     "--no-par2",
                                     "--reconnect-attempts",
                                     "1",
                                     "--reconnect-wait",
                                     "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(args, 60s);
  }

  ProcessResult run_scan() {
    return run({"--group", kGroup, "--all", "--types", "jpg", "--select", "*" + token_ + "*"});
  }

  bool same_as_source() const {
    return fs::exists(target_ / a_) && read_file(target_ / a_) == read_file(source_ / a_);
  }

  static inline int counter_ = 0;
  std::string token_, good_token_, a_;
  TempDir source_, settings_, target_, work_;
  ScriptedNntpServer relay_;
};

TEST_F(FillRun, ScannedSetWithADamagedArticleComesOutWhole) {
  ASSERT_NO_FATAL_FAILURE(post(kGroup, token_, {"--damage", a_ + ":2"}));
  ASSERT_NO_FATAL_FAILURE(post(kFillGroup, good_token_, {}));
  start_relay(false);
  const ProcessResult r = run_scan();
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source());
  // Four parts: three from the chosen server, the damaged one from the fill server.
  EXPECT_TRUE(contains(r.out, "Articles from 127.0.0.1: 3, from 127.0.0.1: 1")) << r.out;
}

TEST_F(FillRun, NzbArticleLeftOutComesFromTheFillServer) {
  const fs::path nzb = work_ / "set.nzb";
  ASSERT_NO_FATAL_FAILURE(post(kGroup, token_, {"--leave-out", a_ + ":3", "--nzb", nzb.string()}));
  ASSERT_NO_FATAL_FAILURE(post(kFillGroup, good_token_, {}));
  start_relay(false);
  const ProcessResult r = run({"--nzb", nzb.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(same_as_source());
  EXPECT_TRUE(contains(r.out, "Articles from 127.0.0.1: 3, from 127.0.0.1: 1")) << r.out;
}

TEST_F(FillRun, MissingEverywhereFailsTheFile) {
  ASSERT_NO_FATAL_FAILURE(post(kGroup, token_, {"--damage", a_ + ":1"}));
  start_relay(true);
  const ProcessResult r = run_scan();
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_FALSE(fs::exists(target_ / a_)) << r.out;
  EXPECT_TRUE(contains(r.out, "Articles from 127.0.0.1: 3, from 127.0.0.1: 0")) << r.out;
}

}  // namespace
}  // namespace qel::test
