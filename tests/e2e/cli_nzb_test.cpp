// qel-cli --nzb as a process against the scripted server: the NZB's articles fetched by
// message-id in segment order, its gaps and refusals failing only their file, and an NZB that
// cannot be read ending the run before any connection.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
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

constexpr int kOldGoodRun = 20000101;

fs::path fixture(const std::string& name) {
  return fs::path(kSourceDir) / "tests/decode/fixtures" / name;
}

// The reply to ARTICLE or BODY <id> with the fixture's lines.
std::string reply_for(const std::string& command, const std::string& fixture_article) {
  const bool body = command.starts_with("BODY");
  const std::string id = command.substr(command.find('<'));
  std::vector<std::string> lines;
  if (!body) lines = {"Subject: x", "Message-ID: " + id, ""};
  for (auto& line : lines_of(read_file(fixture(fixture_article)))) lines.push_back(line);
  return ConnectionScript::multi_line((body ? "222 0 " : "220 0 ") + id + "\r\n", lines);
}

std::string segment(int number, const std::string& id, int bytes = 1000) {
  return "<segment bytes=\"" + std::to_string(bytes) + "\" number=\"" + std::to_string(number) +
         "\">" + id + "</segment>";
}

std::string nzb_file(const std::string& subject, const std::vector<std::string>& segments) {
  std::string text = "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + subject +
                     "\"><groups><group>alt.test</group></groups><segments>";
  for (const auto& s : segments) text += s;
  return text + "</segments></file>";
}

std::string nzb(const std::vector<std::string>& files) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
      "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  for (const auto& f : files) text += f + "\n";
  return text + "</nzb>\n";
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kSong = nzb_file("&quot;song.mp3&quot; (1/1)", {segment(1, "song@x")});
const std::string kAb = nzb_file("[2/2] - &quot;ab.bin&quot; yEnc (1/1)", {segment(1, "ab@x")});
// The three parts of three.bin, listed out of order and one of them twice.
const std::string kThree =
    nzb_file("three.bin yEnc (1/3)",
             {segment(3, "t3@x"), segment(1, "t1@x"), segment(2, "t2@x"), segment(2, "t2-dup@x")});

struct NzbCase {
  const char* name;
  std::string nzb_text;  // written as the run's NZB file (gzip-compressed when `gzip`)
  std::function<void(ScriptedNntpServer&)> script;  // nothing: no connection expected
  std::vector<std::string> extra_args;
  int exit_code;
  std::vector<std::string> says;  // on the terminal (either output)
  std::vector<std::pair<std::string, fs::path>> files;
  std::vector<std::string> absent;
  bool gzip = false;
};

std::vector<NzbCase> nzb_cases() {
  return {
      {"two files fetched by message-id",
       nzb({kSong, kAb}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <song@x>", reply_for("ARTICLE <song@x>", "articles/uu-song.txt"))
             .expect("ARTICLE <ab@x>", reply_for("ARTICLE <ab@x>", "articles/yenc-single.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {},
       0,
       {"Found 2 files to download", "Download completed"},
       {{"song.mp3", fixture("files/song.mp3")}, {"ab.bin", fixture("files/ab.bin")}},
       {}},
      {"segments in number order, a duplicated number keeping the first; gzip by content",
       nzb({kThree}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <t1@x>", reply_for("ARTICLE <t1@x>", "articles/yenc-three-1.txt"))
             .expect("BODY <t2@x>", reply_for("BODY <t2@x>", "articles/yenc-three-2.txt"))
             .expect("BODY <t3@x>", reply_for("BODY <t3@x>", "articles/yenc-three-3.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {},
       0,
       {"Download completed"},
       {{"three.bin", fixture("files/three.bin")}},
       {},
       true},
      {"a gap in the numbers: downloaded as far as it goes, then failed",
       nzb({nzb_file("three.bin yEnc (1/3)", {segment(1, "t1@x"), segment(3, "t3@x")}), kSong}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <t1@x>", reply_for("ARTICLE <t1@x>", "articles/yenc-three-1.txt"))
             .expect("BODY <t3@x>", reply_for("BODY <t3@x>", "articles/yenc-three-3.txt"))
             .expect("ARTICLE <song@x>", reply_for("ARTICLE <song@x>", "articles/uu-song.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {},
       3,
       {"is incomplete", "Download ended with errors"},
       {{"song.mp3", fixture("files/song.mp3")}},
       {"three.bin"}},
      {"430 for a segment is a missing part: that file fails, the next comes",
       nzb({kThree, kSong}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <t1@x>", reply_for("ARTICLE <t1@x>", "articles/yenc-three-1.txt"))
             .expect("BODY <t2@x>", "430 no such article\r\n")
             .expect("ARTICLE <song@x>", reply_for("ARTICLE <song@x>", "articles/uu-song.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {},
       3,
       {"Error loading article <t2@x>, download of three.bin skipped"},
       {{"song.mp3", fixture("files/song.mp3")}},
       {"three.bin"}},
      {"--select keeps the matching files only",
       nzb({kSong, kAb}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <ab@x>", reply_for("ARTICLE <ab@x>", "articles/yenc-single.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {"--select", "*.bin"},
       0,
       {"Download completed"},
       {{"ab.bin", fixture("files/ab.bin")}},
       {"song.mp3"}},
      {"--list lists and fetches nothing",
       nzb({kSong, kAb}),
       [](ScriptedNntpServer& s) { s.add_connection().greet().expect("QUIT", "205 bye\r\n"); },
       {"--list"},
       0,
       {"Found 2 files to download", "song.mp3", "ab.bin"},
       {},
       {"song.mp3", "ab.bin"}},
      {"not XML: its line and column, no connection",
       "<nzb>\n<file subject=\"x\">\n<segments></file></nzb>\n",
       nullptr,
       {},
       1,
       {"line 3"},
       {},
       {}},
      {"cut short: no connection", nzb({kSong}).substr(0, 200), nullptr, {}, 1, {"line"}, {}, {}},
      {"entity declarations are refused, never expanded",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<nzb>" +
           nzb_file("&b; (1/1)", {segment(1, "song@x")}) + "</nzb>\n",
       nullptr,
       {},
       1,
       {},
       {},
       {}},
      {"an external entity is refused, the file never read",
       std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE nzb SYSTEM \"file:///etc/passwd\">\n<nzb>") +
           "<file poster=\"p\" date=\"1\" subject=\"s (1/1)\"><groups><group>&ext;</group>"
           "</groups><segments>" +
           segment(1, "song@x") + "</segments></file></nzb>\n",
       nullptr,
       {},
       1,
       {},
       {},
       {}},
      {"an empty NZB is a clear error", nzb({}), nullptr, {}, 1, {}, {}, {}},
      {"message-ids no server may see are refused and never sent",
       nzb({nzb_file("bad.bin (1/1)", {segment(1, "a b@x"), segment(2, "x\r\nQUIT@y")}), kSong}),
       [](ScriptedNntpServer& s) {
         s.add_connection()
             .greet()
             .expect("ARTICLE <song@x>", reply_for("ARTICLE <song@x>", "articles/uu-song.txt"))
             .expect("QUIT", "205 bye\r\n");
       },
       {},
       0,
       {"Download completed"},
       {{"song.mp3", fixture("files/song.mp3")}},
       {}},
  };
}

TEST(CliNzb, DownloadsByMessageIdAndRefusesBadInput) {
  for (const NzbCase& c : nzb_cases()) {
    SCOPED_TRACE(c.name);
    ScriptedNntpServer server;
    if (c.script) c.script(server);
    ASSERT_EQ(server.connections(), 0u);
    TempDir settings, target, work;
    const fs::path ini = settings / "qel.ini";
    write_file(ini, "[ZEDE]\nlast_good_run=" + std::to_string(kOldGoodRun) + "\n");
    const fs::path nzb_path = work / (c.gzip ? "run.nzb.gz" : "run.nzb");
    write_file(nzb_path, c.gzip ? gzipped(c.nzb_text) : c.nzb_text);

    std::vector<std::string> args = {QEL_CLI_PATH,
                                     "--settings",
                                     ini.string(),
                                     "--server",
                                     "127.0.0.1:" + server.port_text(),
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
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ProcessResult r = run_process(args, 60s);
    const std::string shown = "exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err;
    ASSERT_FALSE(r.timed_out) << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << shown;
    for (const auto& text : c.says) {
      EXPECT_NE((r.out + r.err).find(text), std::string::npos) << text << "\n" << shown;
    }
    for (const auto& [name, original] : c.files) {
      ASSERT_TRUE(fs::exists(target / name)) << name << "\n" << shown;
      EXPECT_TRUE(read_file(target / name) == read_file(original)) << name << " differs";
    }
    for (const auto& name : c.absent) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / name))) << name << "\n" << shown;
    }
    // An NZB run scans no group: the date of the last good run stays.
    EXPECT_NE(read_file(ini).find("last_good_run=" + std::to_string(kOldGoodRun)),
              std::string::npos);
    server.stop();
    if (!c.script) {
      EXPECT_EQ(server.connections(), 0u) << "a bad NZB made a connection";
    }
    EXPECT_TRUE(server.failures().empty()) << server.failures()[0] << "\n" << shown;
  }
}

}  // namespace
}  // namespace qel::test
