// qel-cli with fill servers, as a process against scripted servers: an article the chosen
// server lacks or gives damaged comes from the next level, and a fill server that lies, cuts
// its reply short or cannot be reached never puts a wrong byte in a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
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

fs::path fixture(const std::string& name) {
  return fs::path(kSourceDir) / "tests/decode/fixtures" / name;
}

const std::string kThreeFile = "three.bin";

// The reply to ARTICLE or BODY <tN@x> with part N of three.bin; `damage` flips a byte of the
// encoded data, `status_id` names another message-id in the status line.
std::string part_reply(const std::string& command, bool damage = false,
                       const std::string& status_id = "") {
  const bool body = command.starts_with("BODY");
  const std::string id = command.substr(command.find('<'));
  const std::string part = id.substr(2, 1);
  std::vector<std::string> lines;
  if (!body) lines = {"Subject: three.bin yEnc (1/3)", "Message-ID: " + id, ""};
  for (auto& line : lines_of(read_file(fixture("articles/yenc-three-" + part + ".txt")))) {
    if (damage && !line.starts_with("=y")) {
      line[line.size() / 2] = line[line.size() / 2] == 'a' ? 'b' : 'a';
      damage = false;
    }
    lines.push_back(line);
  }
  return ConnectionScript::multi_line(
      (body ? "222 0 " : "220 0 ") + (status_id.empty() ? id : status_id) + "\r\n", lines);
}

std::string three_nzb() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb "
      "xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n<file poster=\"p@x\" date=\"1700000000\" "
      "subject=\"three.bin yEnc (1/3)\"><groups><group>alt.test</group></groups><segments>";
  for (int i = 1; i <= 3; ++i) {
    text += "<segment bytes=\"1000\" number=\"" + std::to_string(i) + "\">t" + std::to_string(i) +
            "@x</segment>";
  }
  return text + "</segments></file>\n</nzb>\n";
}

// What a server answers to each article command; anything not named is answered with the part.
using Answers = std::map<std::string, std::string>;

void serve(ScriptedNntpServer& server, Answers answers) {
  for (int i = 0; i < 3; ++i) {
    server.add_connection().greet().respond([answers](const std::string& command) {
      if (command == "QUIT") return ConnectionScript::Response{"205 bye\r\n", true};
      if (const auto it = answers.find(command); it != answers.end()) {
        // A reply with no "." line ends with the connection.
        const bool cut = !it->second.ends_with(".\r\n") && it->second.starts_with("2");
        return ConnectionScript::Response{it->second, cut};
      }
      return ConnectionScript::Response{part_reply(command)};
    });
  }
}

struct FillCase {
  const char* name;
  Answers main;
  std::vector<Answers> fills;  // one server per level, in order; nullopt-like: unreachable
  bool first_fill_unreachable;
  int exit_code;
  bool whole;  // three.bin byte-identical; else absent under its name
  std::vector<std::string> says;
};

std::vector<FillCase> fill_cases() {
  const std::string missing = "430 no such article\r\n";
  return {
      {"the chosen server lacks a part: the fill server has it",
       {{"BODY <t2@x>", missing}},
       {{}},
       false,
       0,
       true,
       {"Articles from 127.0.0.1: 2, from 127.0.0.1: 1", "Download completed"}},
      {"a damaged part on the chosen server is fetched good from the fill server",
       {{"BODY <t2@x>", part_reply("BODY <t2@x>", true)}},
       {{}},
       false,
       0,
       true,
       {"CRC mismatch", "from 127.0.0.1: 1", "Download completed"}},
      {"the first part, asked for with ARTICLE, from the second level",
       {{"ARTICLE <t1@x>", missing}},
       {{{"ARTICLE <t1@x>", missing}}, {}},
       false,
       0,
       true,
       {"from 127.0.0.1: 0, from 127.0.0.1: 1"}},
      {"a fill server that sends another article or cuts it short is passed over",
       {{"BODY <t2@x>", missing}, {"BODY <t3@x>", missing}},
       {{{"BODY <t2@x>", part_reply("BODY <t2@x>", false, "<other@x>")},
         {"BODY <t3@x>", "222 0 <t3@x>\r\n=ybegin part=3 total=3 line=128 size=300 name=thr"}},
        {}},
       false,
       0,
       true,
       {"from 127.0.0.1: 0, from 127.0.0.1: 2"}},
      {"a damaged copy on the fill server too: the part is missing",
       {{"BODY <t2@x>", part_reply("BODY <t2@x>", true)}},
       {{{"BODY <t2@x>", part_reply("BODY <t2@x>", true)}}},
       false,
       3,
       false,
       {"Download ended with errors"}},
      {"no server has it: the file fails",
       {{"BODY <t2@x>", missing}},
       {{{"BODY <t2@x>", missing}}},
       false,
       3,
       false,
       {"Error loading article <t2@x>, download of three.bin skipped"}},
      {"an unreachable fill server is left out with one line",
       {{"BODY <t2@x>", missing}},
       {{}},
       true,
       0,
       true,
       {"left out for the rest of the run"}},
  };
}

TEST(CliFill, ArticlesTheChosenServerLacksComeFromTheNextLevel) {
  for (const FillCase& c : fill_cases()) {
    SCOPED_TRACE(c.name);
    ScriptedNntpServer main_server;
    serve(main_server, c.main);
    std::vector<std::unique_ptr<ScriptedNntpServer>> fills;
    for (const Answers& answers : c.fills) {
      fills.push_back(std::make_unique<ScriptedNntpServer>());
      serve(*fills.back(), answers);
    }
    TempDir settings, target, work;
    const fs::path ini = settings / "qel.ini";
    write_file(ini, "[ZEDE]\nlast_good_run=20000101\n");
    const fs::path nzb_path = work / "run.nzb";
    write_file(nzb_path, three_nzb());
    std::vector<std::string> args = {QEL_CLI_PATH,
                                     "--settings",
                                     ini.string(),
                                     "--server",
                                     "127.0.0.1:" + main_server.port_text(),
                                     "--nzb",
                                     nzb_path.string(),
                                     "--target",
                                     target.path().string(),
                                     "--level",
                                     "2",
                                     "--reconnect-attempts",
                                     "1",
                                     "--reconnect-wait",
                                     "0",
                                     "--read-timeout",
                                     "5"};
    if (c.first_fill_unreachable) {
      args.insert(args.end(), {"--fill-server", "127.0.0.1:1"});
    }
    for (const auto& fill : fills) {
      args.insert(args.end(), {"--fill-server", "127.0.0.1:" + fill->port_text()});
    }
    const ProcessResult r = run_process(args, 60s);
    const std::string shown = "exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err;
    ASSERT_FALSE(r.timed_out) << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << shown;
    for (const auto& text : c.says) {
      EXPECT_NE((r.out + r.err).find(text), std::string::npos) << text << "\n" << shown;
    }
    if (c.whole) {
      ASSERT_TRUE(fs::exists(target / kThreeFile)) << shown;
      EXPECT_TRUE(read_file(target / kThreeFile) == read_file(fixture("files/three.bin")));
    } else {
      EXPECT_FALSE(fs::exists(target / kThreeFile)) << shown;
    }
    main_server.stop();
    EXPECT_TRUE(main_server.failures().empty()) << main_server.failures()[0];
  }
}

}  // namespace
}  // namespace qel::test
