// Downloads over several connections against a scripted server that answers any article on any
// connection: the same files and log as with one connection, and the faults of one connection
// (a cut reply, a refused log-in) kept to that connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "cache/header_cache.h"
#include "decode/crc32.h"
#include "nzb/nzb_reader.h"
#include "run/run_control.h"
#include "support/recording_run_view.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ConnectionScript;
using test::overview;
using test::ScriptedNntpServer;
using test::xover_line;

const std::string kGreeting = "200 news.test ready\r\n";

// Bytes that look random and are the same on every run.
std::string bytes_of(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

std::uint32_t crc_of(std::string_view data) {
  return ~crc32Update(kCrc32Start, data.data(), data.size());
}

std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The yEnc lines of one part of a file cut into `parts` pieces.
std::vector<std::string> yenc_part(const std::string& name, const std::string& data, int part,
                                   int parts) {
  const std::size_t piece = (data.size() + parts - 1) / parts;
  const std::size_t begin = piece * static_cast<std::size_t>(part - 1);
  const std::string slice = data.substr(begin, piece);
  std::vector<std::string> lines = {
      "=ybegin part=" + std::to_string(part) + " total=" + std::to_string(parts) +
          " line=128 size=" + std::to_string(data.size()) + " name=" + name,
      "=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(begin + slice.size())};
  std::string line;
  for (std::size_t i = 0; i < slice.size(); ++i) {
    const char e = static_cast<char>(static_cast<unsigned char>(slice[i]) + 42);
    const bool edge = line.empty() || i + 1 == slice.size();
    if (e == '\0' || e == '\n' || e == '\r' || e == '=' ||
        (edge && (e == ' ' || e == '\t' || e == '.'))) {
      line += '=';
      line += static_cast<char>(e + 64);
    } else {
      line += e;
    }
    if (line.size() >= 128) lines.push_back(std::exchange(line, {}));
  }
  if (!line.empty()) lines.push_back(line);
  lines.push_back("=yend size=" + std::to_string(slice.size()) + " part=" + std::to_string(part) +
                  " pcrc32=" + hex(crc_of(slice)) +
                  (part == parts ? " crc32=" + hex(crc_of(data)) : ""));
  return lines;
}

// A group of files in numbered articles, and a server side that answers any of its commands.
struct Posts {
  struct File {
    std::string name;
    std::string data;
    int parts;
  };
  std::vector<File> files;
  std::map<int, std::vector<std::string>> bodies;  // article number: body lines
  std::vector<std::string> overview_lines;

  std::string group = "alt.test";

  explicit Posts(std::vector<File> list, std::string name = "alt.test")
      : files(std::move(list)), group(std::move(name)) {
    int number = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (int part = 1; part <= files[f].parts; ++part) {
        ++number;
        bodies[number] = yenc_part(files[f].name, files[f].data, part, files[f].parts);
        overview_lines.push_back(xover_line(number, files[f].name + " (" + std::to_string(part) +
                                                        "/" + std::to_string(files[f].parts) +
                                                        ")"));
      }
    }
  }
  int last() const { return static_cast<int>(bodies.size()); }
  std::string group_reply() const {
    return "211 " + std::to_string(last()) + " 1 " + std::to_string(last()) + " " + group + "\r\n";
  }

  // ARTICLE, BODY, GROUP and QUIT as a server answers them; articles take a moment, so that
  // every connection gets some.
  ConnectionScript::Response answer(const std::string& command) const {
    if (!command.starts_with("GROUP") && !command.starts_with("QUIT")) {
      std::this_thread::sleep_for(5ms);
    }
    int number = 0;
    const std::string n = command.substr(command.find(' ') + 1);
    if (command.starts_with("ARTICLE ") || command.starts_with("BODY ")) number = std::stoi(n);
    const auto it = bodies.find(number);
    if (command.starts_with("ARTICLE ") && it != bodies.end()) {
      std::vector<std::string> lines = {"Subject: x", "Message-ID: <" + n + "@x>", ""};
      lines.insert(lines.end(), it->second.begin(), it->second.end());
      return {ConnectionScript::multi_line("220 " + n + " <" + n + "@x> article\r\n", lines)};
    }
    if (command.starts_with("BODY ") && it != bodies.end()) {
      return {ConnectionScript::multi_line("222 " + n + " <" + n + "@x> body\r\n", it->second)};
    }
    if (command == "GROUP " + group) return {group_reply()};
    if (command.starts_with("xover ")) return {overview(overview_lines)};
    if (command == "QUIT") return {"205 bye\r\n", true};
    return {"430 no such article\r\n"};
  }
};

Posts five_files() {
  std::vector<Posts::File> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back({"f" + std::to_string(i) + ".bin",
                     bytes_of(9000 + 1000 * static_cast<std::size_t>(i), 7u + i), 3});
  }
  return Posts(files);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  ReadAheadTest() : control(view, settings, cache, after_run) {
    settings.news_server = server.host();
    settings.nntp_port = server.port();
    settings.set_group_list("ACTIVE: alt.test");
    settings.user_suf_1 = ".bin";
    settings.message_level = 2;
    settings.last_good_run = 20000101;
    limits.reconnect_wait = 0ms;
    limits.reconnect_attempts = 2;
    limits.nntp.read_wait = 5s;
    control.set_limits(limits);
  }
  ~ReadAheadTest() override { fs::current_path(old_cwd); }

  static ConnectionScript::Responder answers(const Posts& posts) {
    return [&posts](const std::string& c) { return posts.answer(c); };
  }
  // The main connection: greeting, GROUP and the overview, then anything.
  void main_connection(const Posts& posts) { main_connection(posts, answers(posts)); }
  void main_connection(const Posts& posts, ConnectionScript::Responder responder) {
    server.add_connection()
        .greet(kGreeting)
        .expect("GROUP alt.test", posts.group_reply())
        .expect_prefix("xover ", overview(posts.overview_lines))
        .respond(std::move(responder));
  }
  void extra_connection(const Posts& posts) { extra_connection(answers(posts)); }
  void extra_connection(ConnectionScript::Responder responder) {
    server.add_connection().greet(kGreeting).respond(std::move(responder));
  }
  // Runs into the directory to its end, under `limits`; the status window's text.
  std::string run(const fs::path& into, int connections) {
    control.set_limits(limits);
    settings.connections = connections;
    settings.target_directory = into.string();
    view.set_target_directory(into.string());
    EXPECT_TRUE(control.start_run()) << view.status_line();
    control.wait();
    return view.status_window();
  }
  void expect_files(const fs::path& dir, const Posts& posts) {
    for (const auto& file : posts.files) {
      ASSERT_TRUE(fs::exists(dir / file.name)) << file.name;
      EXPECT_TRUE(test::read_file(dir / file.name) == file.data) << file.name << " differs";
    }
  }

  std::string old_cwd = fs::current_path().string();
  RunLimits limits;
  ScriptedNntpServer server;
  test::TempDir target;
  test::RecordingRunView view;
  RunSettings settings;
  HeaderCache cache;
  AfterRun after_run;
  RunControl control;
};

// The log with its directory, its time stamps and the run's figures (duration, bytes, rates)
// blanked.
std::string comparable(std::string log, const fs::path& dir) {
  for (std::size_t at; (at = log.find(dir.string())) != std::string::npos;) {
    log.replace(at, dir.string().size(), "<dir>");
  }
  static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
  static const std::regex figures(
      "duration [0-9:]+, +[0-9,]+ .*Kbps\\.|[0-9,]+ bytes of news .*Kbps\\.");
  log = std::regex_replace(log, stamp, "<time>");
  return std::regex_replace(log, figures, "<figures>");
}

TEST_F(ReadAheadTest, FourConnectionsGiveTheFilesAndTheLogOfOne) {
  const Posts posts = five_files();
  main_connection(posts);  // the run over one connection
  main_connection(posts);  // and over four
  for (int i = 0; i < 3; ++i) extra_connection(posts);
  test::TempDir one, four;
  run(one.path(), 1);
  run(four.path(), 4);
  server.stop();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_EQ(server.connections(), 5u);
  expect_files(one.path(), posts);
  expect_files(four.path(), posts);
  const std::string log_one = test::read_file(one / "dadezar.txt");
  EXPECT_TRUE(contains(log_one, "222 15 <15@x> body")) << log_one;
  EXPECT_EQ(comparable(log_one, one.path()),
            comparable(test::read_file(four / "dadezar.txt"), four.path()));
  // The extra connections did fetch articles.
  int fetched_elsewhere = 0;
  for (std::size_t c = 2; c < 5; ++c) {
    for (const auto& command : server.commands(c)) fetched_elsewhere += command.starts_with("BODY");
  }
  EXPECT_GT(fetched_elsewhere, 0);
  EXPECT_EQ(control.last_outcome().files_done, 5);
}

// What one connection answers for whichever of the groups it has selected.
ConnectionScript::Responder in_groups(std::vector<const Posts*> groups) {
  auto selected = std::make_shared<const Posts*>(nullptr);
  return [groups, selected](const std::string& c) -> ConnectionScript::Response {
    for (const Posts* posts : groups) {
      if (c == "GROUP " + posts->group) *selected = posts;
    }
    if (*selected != nullptr) return (*selected)->answer(c);
    if (c == "QUIT") return {"205 bye\r\n", true};
    return {"412 no newsgroup selected\r\n"};
  };
}

std::size_t count_of(const std::vector<std::string>& commands, const std::string& command) {
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

// Each extra connection logs in once for the whole run: a second log-in would find no script
// (the server closes it at once) and show as a connection more.
TEST_F(ReadAheadTest, ExtraConnectionsStayLoggedInFromGroupToGroup) {
  std::vector<Posts::File> a, b;
  for (int i = 0; i < 3; ++i) {
    a.push_back({"a" + std::to_string(i) + ".bin", bytes_of(8000, 20u + i), 3});
    b.push_back({"b" + std::to_string(i) + ".bin", bytes_of(7000, 30u + i), 2});
  }
  const Posts first(a, "alt.test"), second(b, "alt.two");
  settings.set_group_list("ACTIVE: alt.test;ACTIVE: alt.two");
  for (int i = 0; i < 3; ++i)
    server.add_connection().greet(kGreeting).respond(in_groups({&first, &second}));
  const std::string log = run(target.path(), 3);
  server.stop();
  EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
  EXPECT_EQ(server.connections(), 3u) << log;
  expect_files(target.path(), first);
  expect_files(target.path(), second);
  for (std::size_t c = 1; c < 3; ++c) {
    const std::vector<std::string> commands = server.commands(c);
    ASSERT_FALSE(commands.empty()) << c;
    EXPECT_EQ(commands.front(), "GROUP alt.test") << c;
    EXPECT_EQ(count_of(commands, "GROUP alt.test"), 1u) << c;
    EXPECT_EQ(count_of(commands, "GROUP alt.two"), 1u) << c;
    EXPECT_EQ(commands.back(), "QUIT") << c;
  }
  EXPECT_EQ(control.last_outcome().files_done, 6);
  EXPECT_FALSE(control.last_outcome().failed()) << log;
}

TEST_F(ReadAheadTest, ExtraConnectionDroppedWhileIdleIsLoggedInAgainUnnoticed) {
  const Posts first({{"a.bin", bytes_of(9000, 40), 3}, {"b.bin", bytes_of(8000, 41), 3}},
                    "alt.test");
  const Posts second({{"c.bin", bytes_of(9000, 42), 3}, {"d.bin", bytes_of(8000, 43), 3}},
                     "alt.two");
  settings.set_group_list("ACTIVE: alt.test;ACTIVE: alt.two");
  // Between the groups the server lets the idle extra connection go.
  const ConnectionScript::Responder both = in_groups({&first, &second});
  server.add_connection().greet(kGreeting).respond([this, both](const std::string& c) {
    if (c == "GROUP alt.two") server.drop(1, "400 idle for too long\r\n");
    return both(c);
  });
  server.add_connection().greet(kGreeting).respond(in_groups({&first, &second}));
  server.add_connection().greet(kGreeting).respond(in_groups({&first, &second}));
  const std::string log = run(target.path(), 2);
  server.stop();
  EXPECT_EQ(server.connections(), 3u) << log;
  ASSERT_FALSE(server.commands(2).empty());
  EXPECT_EQ(server.commands(2).front(), "GROUP alt.two");
  EXPECT_FALSE(contains(log, "will retry once")) << log;
  EXPECT_FALSE(contains(log, "idle for too long")) << log;
  expect_files(target.path(), first);
  expect_files(target.path(), second);
  EXPECT_FALSE(control.last_outcome().failed()) << log;
}

TEST_F(ReadAheadTest, ExtraConnectionsStayLoggedInFromPassToPass) {
  const Posts posts = five_files();
  // Article 5 (part 2 of f1.bin) is refused the first time: f1.bin waits for a second pass.
  auto refused = std::make_shared<std::atomic<bool>>(false);
  const auto once = [&posts, refused](const std::string& c) {
    if (c == "BODY 5" && !refused->exchange(true)) {
      return ConnectionScript::Response{"430 no such article\r\n"};
    }
    return posts.answer(c);
  };
  view.set_option(OptionBox::trim_filelist, true);
  view.set_option(OptionBox::retrim_filelist, true);
  main_connection(posts, once);
  for (int i = 0; i < 2; ++i) extra_connection(once);
  const std::string log = run(target.path(), 3);
  server.stop();
  EXPECT_TRUE(contains(log, "Error loading article 5, download of f1.bin skipped")) << log;
  EXPECT_EQ(view.trim_captions().size(), 2u) << log;
  EXPECT_EQ(server.connections(), 3u) << log;
  expect_files(target.path(), posts);
  for (std::size_t c = 1; c < 3; ++c) {
    const std::vector<std::string> commands = server.commands(c);
    ASSERT_FALSE(commands.empty()) << c;
    EXPECT_EQ(count_of(commands, "GROUP alt.test"), 1u) << c;
    EXPECT_EQ(commands.back(), "QUIT") << c;
  }
}

// An NZB run fetches by message-id: no group is selected on any connection, and the tokens the
// connections read from the list are message-ids.
TEST_F(ReadAheadTest, NzbRunOverThreeConnectionsSelectsNoGroup) {
  const Posts posts = five_files();
  std::string xml = "<?xml version=\"1.0\"?><nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">";
  int number = 0;
  for (const auto& file : posts.files) {
    xml += "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + file.name + " (1/" +
           std::to_string(file.parts) + ")\"><groups><group>alt.test</group></groups><segments>";
    for (int part = 1; part <= file.parts; ++part) {
      xml += "<segment bytes=\"5000\" number=\"" + std::to_string(part) + "\">" +
             std::to_string(++number) + "@x</segment>";
    }
    xml += "</segments></file>";
  }
  xml += "</nzb>";
  auto docs = std::make_shared<std::vector<NzbDocument>>(1);
  std::string status;
  ASSERT_EQ(read_nzb_bytes(xml, "test.nzb", docs->front(), status), 0) << status;
  control.set_nzb(docs);
  // "BODY <7@x>" is answered as "BODY 7".
  const auto by_id = [&posts](const std::string& c) {
    const std::size_t open = c.find(" <");
    if (open == std::string::npos) return posts.answer(c);
    return posts.answer(c.substr(0, open + 1) + c.substr(open + 2, c.find('@') - open - 2));
  };
  for (int i = 0; i < 3; ++i) server.add_connection().greet(kGreeting).respond(by_id);
  const std::string log = run(target.path(), 3);
  server.stop();
  EXPECT_EQ(server.connections(), 3u) << log;
  expect_files(target.path(), posts);
  for (const auto& command : server.commands()) EXPECT_FALSE(command.starts_with("GROUP"));
  EXPECT_TRUE(contains(log, "222 15 <15@x> body")) << log;
  for (std::size_t c = 1; c < 3; ++c) {
    ASSERT_FALSE(server.commands(c).empty()) << c;
    EXPECT_EQ(server.commands(c).back(), "QUIT") << c;
  }
  EXPECT_EQ(control.last_outcome().files_done, 5);
}

TEST_F(ReadAheadTest, ConnectionCutInsideAnArticleIsMadeAgainAndItsArticlesAskedAgain) {
  const Posts posts = five_files();
  main_connection(posts);
  // The second connection cuts its first reply in the middle and closes.
  extra_connection([&posts](const std::string& c) {
    ConnectionScript::Response r = posts.answer(c);
    if (c.starts_with("GROUP")) return r;
    r.bytes.resize(r.bytes.size() / 2);
    r.close = true;
    return r;
  });
  extra_connection(posts);
  extra_connection(posts);  // the cut one, made again
  const std::string log = run(target.path(), 3);
  server.stop();
  expect_files(target.path(), posts);
  EXPECT_TRUE(contains(log, ", will retry once\r\n")) << log;
  ASSERT_EQ(server.connections(), 4u);
  ASSERT_FALSE(server.commands(3).empty());
  EXPECT_EQ(server.commands(3).front(), "GROUP alt.test");
  EXPECT_FALSE(control.last_outcome().failed());
  EXPECT_TRUE(contains(log, "Download completed")) << log;
}

// Article 5 fails the same way on every connection: asked for once more, then only its file
// (f1.bin) fails and nothing of it is left.
struct EveryConnectionCase {
  const char* name;
  std::size_t max_reply_bytes;
  void (*spoil)(ConnectionScript::Response&);
  const char* says;
};

class ArticleFailingOnEveryConnection : public ReadAheadTest,
                                        public ::testing::WithParamInterface<EveryConnectionCase> {
};

TEST_P(ArticleFailingOnEveryConnection, FailsOnlyItsFile) {
  const EveryConnectionCase& c = GetParam();
  const Posts posts = five_files();
  const auto spoilt = [&posts, &c](const std::string& command) {
    ConnectionScript::Response r = posts.answer(command);
    if (command == "BODY 5") c.spoil(r);
    return r;
  };
  limits.nntp.max_reply_bytes = c.max_reply_bytes;
  main_connection(posts, spoilt);
  for (int i = 0; i < 6; ++i) extra_connection(spoilt);
  const std::string log = run(target.path(), 3);
  server.stop();
  EXPECT_TRUE(contains(log, c.says)) << log;
  EXPECT_TRUE(contains(log, "Error loading article 5, download of f1.bin skipped\r\n")) << log;
  int asked = 0;
  for (const auto& command : server.commands()) asked += command == "BODY 5";
  EXPECT_EQ(asked, 2);  // once, and once again
  const RunOutcome outcome = control.last_outcome();
  EXPECT_EQ(outcome.files_done, 4);
  EXPECT_EQ(outcome.files_failed, 1);
  EXPECT_FALSE(fs::exists(target / "f1.bin"));
  for (const auto& file : posts.files) {
    if (file.name == "f1.bin") continue;
    EXPECT_TRUE(test::read_file(target / file.name) == file.data) << file.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadAheadTest, ArticleFailingOnEveryConnection,
    ::testing::Values(EveryConnectionCase{"CutInTheMiddle", NntpTimeouts::kDefaultMaxReplyBytes,
                                          [](ConnectionScript::Response& r) {
                                            r.bytes.resize(r.bytes.size() / 2);
                                            r.close = true;
                                          },
                                          "Error loading article 5, will retry once\r\n"},
                      // Far beyond the reply bound, and without its "." line.
                      EveryConnectionCase{"Endless", 64 * 1024,
                                          [](ConnectionScript::Response& r) {
                                            r.bytes = ConnectionScript::multi_line(
                                                "222 5 <5@x> body\r\n",
                                                std::vector<std::string>(20000,
                                                                         std::string(128, 'y')));
                                            r.bytes.resize(r.bytes.size() - 3);
                                            r.close = true;
                                          },
                                          "799 Reply of more than 65536 bytes refused"}),
    [](const ::testing::TestParamInfo<EveryConnectionCase>& info) { return info.param.name; });

TEST_F(ReadAheadTest, ConnectionFallingSilentInsideAReplyTimesOutAndItsArticleIsAskedAgain) {
  const Posts posts = five_files();
  limits.nntp.read_wait = 300ms;
  main_connection(posts);
  // The second connection sends half of its first article, then nothing more.
  extra_connection([&posts](const std::string& c) {
    ConnectionScript::Response r = posts.answer(c);
    if (c.starts_with("BODY") || c.starts_with("ARTICLE")) r.bytes.resize(r.bytes.size() / 2);
    return r;
  });
  extra_connection(posts);  // the silent one, made again
  const std::string log = run(target.path(), 2);
  server.stop();
  expect_files(target.path(), posts);
  EXPECT_TRUE(contains(log, "Select timed out")) << log;
  EXPECT_TRUE(contains(log, ", will retry once\r\n")) << log;
  EXPECT_FALSE(control.last_outcome().failed());
  EXPECT_TRUE(contains(log, "Download completed")) << log;
}

TEST_F(ReadAheadTest, ServerRefusingTheThirdConnectionLowersTheCountOnce) {
  const Posts posts = five_files();
  main_connection(posts);
  extra_connection(posts);
  for (int i = 0; i < 2; ++i) {
    server.add_connection().greet("502 Too many connections\r\n").close();
  }
  const std::string log = run(target.path(), 4);
  server.stop();
  expect_files(target.path(), posts);
  EXPECT_EQ(server.connections(), 4u);
  const std::string line =
      "The server refused a connection (502 Too many connections), downloading over 2 "
      "connections\r\n";
  EXPECT_TRUE(contains(log, line)) << log;
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_FALSE(control.last_outcome().failed());
}

TEST_F(ReadAheadTest, ReTrimDropsAFileWhoseArticlesAreAlreadyReadAhead) {
  const Posts posts({{"a.bin", bytes_of(6000, 1), 2},
                     {"b.bin", bytes_of(5000, 2), 1},
                     {"c.bin", bytes_of(5000, 3), 2}});
  // The first article is slow; the others are fetched meanwhile on the other connections.
  std::atomic<bool> c_asked{false};
  const auto slow = [&posts, &c_asked](const std::string& c) {
    if (c == "BODY 5") c_asked = true;
    if (c == "ARTICLE 1") std::this_thread::sleep_for(400ms);
    return posts.answer(c);
  };
  main_connection(posts, slow);
  extra_connection(slow);
  view.on_trim_dialog([](DownloadList& list, const std::string&) {
    list[2].set_kept(false);  // c.bin
    return true;
  });
  settings.connections = 2;
  settings.target_directory = target.path().string();
  view.set_target_directory(target.path().string());
  ASSERT_TRUE(control.start_run());
  while (control.running() && !c_asked) std::this_thread::sleep_for(2ms);
  control.retrim_now();
  control.wait();
  const std::string log = view.status_window();
  server.stop();
  EXPECT_TRUE(contains(log, "Trimmed download list to 2 files.\r\n")) << log;
  EXPECT_TRUE(contains(log, "Waiting for current article (1) to complete download")) << log;
  EXPECT_FALSE(contains(log, "222 5 ")) << log;
  EXPECT_EQ(test::read_file(target / "a.bin"), posts.files[0].data);
  EXPECT_EQ(test::read_file(target / "b.bin"), posts.files[1].data);
  EXPECT_FALSE(fs::exists(target / "c.bin"));
  EXPECT_EQ(control.last_outcome().files_done, 2);
}

// After a re-trim the pass starts again from the head of the list, where a failed file waits:
// the plan is made again in front of the articles already read ahead, which are kept, not
// asked for again.
TEST_F(ReadAheadTest, ReTrimBackToAFailedFileKeepsTheArticlesReadAhead) {
  const Posts posts({{"a.bin", bytes_of(6000, 11), 2},
                     {"b.bin", bytes_of(6000, 12), 2},
                     {"c.bin", bytes_of(7000, 13), 3},
                     {"d.bin", bytes_of(5000, 14), 2}});
  auto refused = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> slow_asked{false};
  const auto answer = [&posts, refused, &slow_asked](const std::string& c) {
    if (c == "ARTICLE 1" && !refused->exchange(true)) {
      return ConnectionScript::Response{"430 no such article\r\n"};
    }
    if (c == "BODY 4") {
      slow_asked = true;
      std::this_thread::sleep_for(400ms);
    }
    return posts.answer(c);
  };
  main_connection(posts, answer);
  extra_connection(answer);
  settings.connections = 2;
  settings.target_directory = target.path().string();
  view.set_target_directory(target.path().string());
  ASSERT_TRUE(control.start_run());
  while (control.running() && !slow_asked) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(100ms);  // the worker waits for article 4
  control.retrim_now();
  control.wait();
  const std::string log = view.status_window();
  server.stop();
  EXPECT_TRUE(contains(log, "Error loading article 1, download of a.bin skipped")) << log;
  EXPECT_TRUE(contains(log, "Trimmed download list to 3 files.\r\n")) << log;
  expect_files(target.path(), posts);
  EXPECT_EQ(control.last_outcome().files_done, 4) << log;
  const std::vector<std::string> sent = server.commands();
  EXPECT_EQ(count_of(sent, "ARTICLE 1"), 2u);
  for (const char* once :
       {"ARTICLE 3", "BODY 4", "ARTICLE 5", "BODY 6", "BODY 7", "ARTICLE 8", "BODY 9"}) {
    EXPECT_EQ(count_of(sent, once), 1u) << once;
  }
}

TEST_F(ReadAheadTest, StopWithRequestsInFlightSendsNothingMoreAndLeavesNoGoodLookingFile) {
  const Posts posts({{"a.bin", bytes_of(20000, 4), 4}, {"b.bin", bytes_of(5000, 5), 1}});
  // Later parts answer only after a long while: they are in flight when Stop comes.
  const auto late = [&posts](const std::string& c) {
    if (c.starts_with("BODY")) std::this_thread::sleep_for(1500ms);
    return posts.answer(c);
  };
  main_connection(posts, late);
  extra_connection(late);
  view.on_question([](const std::string&) { return true; });
  settings.connections = 2;
  settings.target_directory = target.path().string();
  view.set_target_directory(target.path().string());
  ASSERT_TRUE(control.start_run());
  const auto bodies_asked = [&] {
    int n = 0;
    for (const auto& c : server.commands()) n += c.starts_with("BODY");
    return n;
  };
  while (control.running() && bodies_asked() < 3) std::this_thread::sleep_for(2ms);
  control.stop();
  control.wait();
  const std::size_t sent = server.commands().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.commands().size(), sent);
  for (const auto& c : server.commands()) EXPECT_NE(c, "QUIT");
  const std::string log = view.status_window();
  EXPECT_EQ(log.substr(log.size() - 14), " transfered.\r\n") << log;
  EXPECT_TRUE(control.last_outcome().cancelled);
  // Only its first part arrived: the file is not left under its own name.
  EXPECT_FALSE(fs::exists(target / "a.bin"));
  server.stop();
}

}  // namespace
}  // namespace qel
