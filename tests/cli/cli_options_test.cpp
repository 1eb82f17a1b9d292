/*
 * Tests the command-line front end in two stages. parse_cli turns an argument list into a CliParse
 * holding an ok flag, an error text and the options. apply_cli_options then writes those options
 * into RunSettings and CacheKeys loaded from an in-memory profile store, and returns an empty
 * string on success or a message naming the problem. Syntax and range errors must fail at parse
 * time, while problems that need a file or the settings tables only appear when applying. A last
 * test checks the usage text against the hand-written manual page.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/memory_profile_store.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel {
namespace {

// Takes the vector by value so each test can pass a brace list of literals straight to parse_cli.
CliParse parse(std::vector<std::string> args) {
  return parse_cli(args);
}

// A port is optional, an IPv6 address may be bracketed, and a bare address with several colons is
// taken whole as the host rather than split at its last colon.
TEST(CliParse, ServerForms) {
  struct Case {
    const char* arg;
    const char* host;
    int port;  // 0: none given
  } cases[] = {{"news.example.com", "news.example.com", 0},
               {"news.example.com:563", "news.example.com", 563},
               {"127.0.0.1:1119", "127.0.0.1", 1119},
               {"[::1]:1119", "::1", 1119},
               {"[::1]", "::1", 0},
               {"::1", "::1", 0}};
  for (const auto& c : cases) {
    auto r = parse({"--server", c.arg});
    ASSERT_TRUE(r.ok) << c.arg << ": " << r.error;
    EXPECT_EQ(*r.options.server, c.host);
    // A missing port reads as 0 here, matching the table's "none given" marker.
    EXPECT_EQ(r.options.port.value_or(0), c.port) << c.arg;
  }
  // Rejected in turn: an empty port, port 0, a port above 65535, an empty host, an unclosed
  // bracket and text after the closing bracket.
  for (const char* bad : {"host:", "host:0", "host:99999", ":119", "[::1", "[::1]x"}) {
    EXPECT_FALSE(parse({"--server", bad}).ok) << bad;
  }
}

// Each list must fail in parse_cli itself, before anything is applied. This covers levels out of
// range, zero counts, --all combined with --last, --set without '=', group names with separators,
// spaces or line breaks, and connection counts outside 1 to 50.
TEST(CliParse, RefusesBadUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                {"--level", "6"},
                                                                {"--level"},
                                                                {"--last", "0"},
                                                                {"--since", "2026"},
                                                                {"--all", "--last", "5"},
                                                                {"--set", "novalue"},
                                                                {"--group", "a;b"},
                                                                {"--group", "a b"},
                                                                {"--group", "a\r\nQUIT"},
                                                                {"--ca-file"},
                                                                {"--ca-file", ""},
                                                                {"--read-timeout", "0"},
                                                                {"--max-reply-mb", "0"},
                                                                {"--max-header-mb", "x"},
                                                                {"--connections", "0"},
                                                                {"--connections", "51"}}) {
    // Only the first argument is printed, which is enough to tell the cases apart.
    EXPECT_FALSE(parse(args).ok) << args[0];
  }
}

TEST(CliParse, LimitsOfTheRun) {
  auto r = parse({"--read-timeout", "7", "--max-reply-mb", "8", "--max-header-mb", "3"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*r.options.read_timeout, std::chrono::seconds(7));
  // Megabyte values become bytes by shifting left 20 bits, so 8 gives 8388608.
  EXPECT_EQ(*r.options.max_reply_bytes, 8u << 20);
  EXPECT_EQ(*r.options.max_header_bytes, 3u << 20);
}

TEST(CliApply, OptionsLandInTheSettings) {
  test::TempDir dir;
  // The file has two lines; only the first one, without its CR LF, should become the password.
  test::write_file(dir / "pw", "s3cret\r\nignored\n");
  auto r = parse({"--server",
                  "h:1119",
                  "--user",
                  "joe",
                  "--password-file",
                  (dir / "pw").string(),
                  "--group",
                  "alt.a",
                  "--group",
                  "alt.b",
                  "--types",
                  "mp3,JPG,.flac",
                  "--since-last-run",
                  "4",
                  "--target",
                  "/t",
                  "--level",
                  "2",
                  "--cache-dir",
                  "/c",
                  "--connections",
                  "8",
                  "--no-join",
                  "--delete-failed",
                  "--disconnect-dialup",
                  "--shutdown",
                  "--set",
                  "ZEDE/n_articles=77",
                  "--set",
                  "CACHE/cache_radio=1",
                  "--set",
                  "ZEDE/message_level=3"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.options.disconnect_dialup);
  EXPECT_TRUE(r.options.shutdown);
  MemoryProfileStore store;
  RunSettings s;
  // Loading from an empty store gives every setting its default, so each expectation below comes
  // from the options alone.
  s.load(store, 20261213);
  CacheKeys c;
  c.load(store);
  // An empty string is the success result.
  ASSERT_EQ(apply_cli_options(r.options, s, c), "");
  EXPECT_EQ(s.news_server, "h");
  EXPECT_EQ(s.nntp_port, 1119);
  EXPECT_EQ(s.userid, "joe");
  EXPECT_EQ(s.user2, "s3cret");
  // Each group is followed by its own ';', including the last one.
  EXPECT_EQ(s.active_groups, "alt.a;alt.b;");
  // The two known type names set mask bits, while the dotted entry is kept as a user suffix
  // instead.
  EXPECT_EQ(s.suffix_mask, 2 | 8);
  EXPECT_EQ(s.user_suf_1, ".flac");
  EXPECT_EQ(s.radio_check, 2);
  EXPECT_EQ(s.since_lastrun, 4);
  EXPECT_EQ(s.target_directory, "/t");
  EXPECT_EQ(s.message_level, 3);  // --set comes last
  EXPECT_EQ(s.n_articles, 77);
  EXPECT_EQ(s.connections, 8);
  EXPECT_FALSE(s.join_binary_split);
  EXPECT_TRUE(s.delete_failed_files);
  EXPECT_EQ(c.cache_directory, "/c");
  // Naming a cache directory also switches the cache on.
  EXPECT_EQ(c.cache_enabled, 1);
  EXPECT_EQ(c.cache_radio, 1);
}

// compress_all set in the store also turns compress_headers on when loading, as the two assertions
// below confirm.
TEST(CliApply, NoCompressTurnsEveryCompressionOff) {
  MemoryProfileStore store;
  store.set_int("ZEDE", "compress_all", 1);
  RunSettings s;
  s.load(store, 20261213);
  CacheKeys c;
  c.load(store);
  ASSERT_TRUE(s.compress_headers);
  ASSERT_TRUE(s.compress_all);
  // With no options, applying must leave the loaded compression flags alone.
  auto kept = parse({});
  ASSERT_EQ(apply_cli_options(kept.options, s, c), "");
  EXPECT_TRUE(s.compress_headers);
  auto r = parse({"--no-compress"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(apply_cli_options(r.options, s, c), "");
  EXPECT_FALSE(s.compress_headers);
  EXPECT_FALSE(s.compress_all);
}

TEST(CliApply, TlsOptions) {
  struct Case {
    std::vector<std::string> args;
    bool tls;
    int port;
    std::string ca_file;
  } cases[] = {
      {{}, false, 119, ""},
      {{"--tls"}, true, 563, ""},  // the plain default port would never speak TLS
      {{"--tls", "--server", "h:119"}, true, 119, ""},
      {{"--server", "h:1563", "--tls"}, true, 1563, ""},
      {{"--ca-file", "/ca.pem"}, true, 563, "/ca.pem"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    MemoryProfileStore store;
    RunSettings s;
    s.load(store, 20261213);
    CacheKeys k;
    ASSERT_EQ(apply_cli_options(r.options, s, k), "");
    EXPECT_EQ(s.nntp_tls, c.tls) << testing::PrintToString(c.args);
    EXPECT_EQ(s.nntp_port, c.port) << testing::PrintToString(c.args);
    EXPECT_EQ(s.tls_ca_file, c.ca_file) << testing::PrintToString(c.args);
  }
  // The run works in the target directory: a relative CA file is made absolute first.
  {
    MemoryProfileStore store;
    RunSettings s;
    s.load(store, 20261213);
    CacheKeys k;
    ASSERT_EQ(apply_cli_options(parse({"--ca-file", "certs/ca.pem"}).options, s, k), "");
    // The path is resolved against the working directory at apply time.
    EXPECT_EQ(s.tls_ca_file, (std::filesystem::current_path() / "certs/ca.pem").string());
  }
  // A TLS server stored on its own port keeps it.
  MemoryProfileStore store;
  // A stored non-default port is not replaced by 563 when --tls is given.
  store.set_int(kMainSection, "nntp_port", 1563);
  RunSettings s;
  s.load(store, 20261213);
  CacheKeys k;
  ASSERT_EQ(apply_cli_options(parse({"--tls"}).options, s, k), "");
  EXPECT_EQ(s.nntp_port, 1563);
}

// Each fill option modifies the most recent --fill-server. Servers get levels 1, 2, … in the order
// they are named, and a later --set does not disturb them.
TEST(CliFill, OptionsApplyToTheLastServerNamedAndLevelsFollowTheOrder) {
  test::TempDir dir;
  const std::string pw = (dir / "pw").string();
  test::write_file(pw, "fill secret\r\n");
  auto r = parse({"--fill-server", "a.example", "--fill-tls", "--fill-user", "me",
                  "--fill-password-file", pw, "--fill-connections", "4", "--fill-server",
                  "[::1]:1119", "--set", "ZEDE/news_server_check=1"});
  ASSERT_TRUE(r.ok) << r.error;
  MemoryProfileStore store;
  RunSettings s;
  s.load(store, 20261213);
  CacheKeys c;
  ASSERT_EQ(apply_cli_options(r.options, s, c), "");
  ASSERT_EQ(s.fill_servers.size(), 2u);
  const FillServer& a = s.fill_servers[0];
  EXPECT_EQ(a.host, "a.example");
  // With --fill-tls and no port given, the port becomes 563.
  EXPECT_EQ(a.port, 563);
  EXPECT_TRUE(a.tls);
  EXPECT_EQ(a.userid, "me");
  EXPECT_EQ(a.password, "fill secret");
  EXPECT_EQ(a.level, 1);
  EXPECT_EQ(a.connections, 4);
  const FillServer& b = s.fill_servers[1];
  EXPECT_EQ(b.host, "::1");
  EXPECT_EQ(b.port, 1119);
  EXPECT_FALSE(b.tls);
  EXPECT_EQ(b.level, 2);
  // Without --fill-connections or --fill-tls, a fill server gets one connection and stays plain.
  EXPECT_EQ(b.connections, 1);

  // Each list must fail at parse time: a fill option with no server before it, a missing or zero
  // port, too many connections, or a missing value.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--fill-tls"},
                                             {"--fill-server"},
                                             {"--fill-server", "host:0"},
                                             {"--fill-server", "h", "--fill-connections", "51"},
                                             {"--fill-server", "h", "--fill-password"},
                                             {"--fill-server", "h", "--fill-user"}}) {
    EXPECT_FALSE(parse(args).ok) << args.back();
  }
  EXPECT_EQ(parse({"--fill-user", "me"}).error,
            "--fill-user applies to a --fill-server named before it");
  // The password file is only read when applying, so parsing this succeeds and the error comes
  // from apply_cli_options.
  EXPECT_EQ(
      apply_cli_options(
          parse({"--fill-server", "h", "--fill-password-file", "/nonexistent/pw"}).options, s, c),
      "cannot read the password file /nonexistent/pw");
}

TEST(CliApply, ErrorsNameTheProblem) {
  MemoryProfileStore store;
  RunSettings s;
  s.load(store, 20261213);
  CacheKeys c;
  EXPECT_EQ(apply_cli_options(parse({"--types", "mp3,exe"}).options, s, c),
            "unknown file type exe");
  EXPECT_EQ(apply_cli_options(parse({"--set", "ZEDE/nope=1"}).options, s, c),
            "unknown setting ZEDE/nope");
  EXPECT_EQ(apply_cli_options(parse({"--set", "ZEDE/nntp_port=x"}).options, s, c),
            "setting ZEDE/nntp_port needs a number");
  // Keys that hold a password are refused on the command line.
  for (const char* key : {"ZEDE/user2", "ZEDE/news_server_3"}) {
    EXPECT_EQ(apply_cli_options(parse({"--set", std::string(key) + "=secret"}).options, s, c),
              "setting " + std::string(key) +
                  " holds a password: use --password-file or the settings file");
  }
  // news_server_check shares a prefix with the password key news_server_3 but is accepted.
  EXPECT_EQ(apply_cli_options(parse({"--set", "ZEDE/news_server_check=2"}).options, s, c), "");
  EXPECT_EQ(apply_cli_options(parse({"--password-file", "/nonexistent/pw"}).options, s, c),
            "cannot read the password file /nonexistent/pw");
  // A user suffix's limit counts characters, not the bytes of their UTF-8 form.
  EXPECT_EQ(apply_cli_options(
                parse({"--types",
                       ".\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"})
                    .options,
                s, c),
            "");
  EXPECT_EQ(apply_cli_options(parse({"--types", ".abcdefghij"}).options, s, c),
            "a user suffix has at most 10 characters: .abcdefghij");
  // A space inside a group name is caught by parse_cli, and the message quotes the whole name.
  EXPECT_EQ(parse({"--group", "alt.a b"}).error,
            "Invalid group name \"alt.a b\": spaces are not allowed");
}

}  // namespace
}  // namespace qel

namespace {

// The manual page is written by hand: every option --help names must be in it.
TEST(CliUsage, EveryOptionIsInTheManualPage) {
  // kSourceDir locates the page in the source tree, so the test does not depend on the working
  // directory.
  std::ifstream in(std::string(qel::test::kSourceDir) + "/data/qel-cli.1");
  ASSERT_TRUE(in) << "data/qel-cli.1 missing";
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string usage = qel::cli_usage();
  int seen = 0;
  // Finds each "--" in the usage text and takes the longest run of lowercase letters and hyphens
  // after it as the option name.
  for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at)) {
    std::size_t end = at + 2;
    while (end < usage.size() &&
           (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) {
      ++end;
    }
    const std::string name = usage.substr(at, end - at);
    std::string escaped;  // "-" is written "\\-" in the page
    // The page writes each hyphen as backslash-hyphen, so the name is escaped the same way before
    // searching.
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(escaped), std::string::npos) << name << " is not in qel-cli.1";
    ++seen;
    // Scanning resumes after the name, so hyphens inside it are not read as the start of another
    // option.
    at = end;
  }
  // Fails if the scan found almost nothing, which would otherwise let an empty or changed usage
  // text pass.
  EXPECT_GT(seen, 20);
}

}  // namespace
