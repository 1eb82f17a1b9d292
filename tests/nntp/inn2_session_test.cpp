// The session against the real INN2 test server with the fixtures posted by real encoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "nntp/session.h"
#include "support/temp_dir.h"
#include "support/test_config.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// One posted part as listed in the fixtures' manifest: its subject, message-id and article file.
struct PostedPart {
  std::string subject;
  std::string message_id;
  fs::path article;
};

std::string json_unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::vector<PostedPart> posted_parts() {
  const fs::path dir = test::kInn2Fixtures;
  const std::string manifest = test::read_file(dir / "manifest.json");
  // The manifest is read with a regular expression, not a JSON parser. Each entry must list
  // subject, message_id and article in that order, and only the subject may hold escaped
  // characters.
  static const std::regex part(
      R"re("subject": "((?:[^"\\]|\\.)*)",\s*"message_id": "([^"]*)",\s*"article": "([^"]*)")re");
  std::vector<PostedPart> parts;
  for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), part);
       it != std::sregex_iterator(); ++it) {
    // The article path in the manifest is relative to the fixtures directory.
    parts.push_back({json_unescape((*it)[1]), (*it)[2], dir / (*it)[3].str()});
  }
  return parts;
}

// An article file split into its header and body lines, line ends removed.
void split_article(const fs::path& file, std::vector<std::string>& head,
                   std::vector<std::string>& body) {
  // The first empty line switches from head to body; later empty lines stay in the body. For
  // example, "A: 1\r\n\r\nx\r\n" gives head {"A: 1"} and body {"x"}. A final LF adds no empty line
  // because the loop ends at the text's end, and a last line without LF is still taken.
  const std::string text = test::read_file(file);
  std::vector<std::string>* into = &head;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = lf + 1;
    if (into == &head && line.empty()) {
      into = &body;
      continue;
    }
    into->push_back(line);
  }
}

std::vector<std::string> to_vector(const TextLines& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

class Inn2Session : public ::testing::Test {
 protected:
  void SetUp() override {
    parts = posted_parts();
    // Exactly ten parts must be listed; fewer means the fixtures were not generated.
    ASSERT_EQ(parts.size(), 10u) << "fixtures missing under " << test::kInn2Fixtures;
    session.host = "127.0.0.1";
    session.port = std::to_string(test::kInn2Port);
  }
  void open() {
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    ASSERT_TRUE(status.str().starts_with("200 ")) << status.str();
  }
  // Selects the fixtures' group: the numbers of its first and last article.
  void select_group(long& low, long& high) {
    reply.clear();
    ASSERT_GT(send_command(session, "GROUP alt.binaries.test\r\n", reply), 0);
    long count = 0;
    // The GROUP reply must carry count, first and last. At least ten articles are needed, since
    // all ten fixtures were posted to this group.
    ASSERT_EQ(std::sscanf(reply.str().c_str(), "211 %ld %ld %ld", &count, &low, &high), 3)
        << reply.str();
    ASSERT_GE(count, 10);
  }

  std::vector<PostedPart> parts;
  NntpSession session;
  BoundedText status{32768};
  BoundedText reply{32768};
};

TEST_F(Inn2Session, BodyArticleHeadAndStatOfPostedArticles) {
  open();
  long low = 0, high = 0;
  select_group(low, high);
  for (const PostedPart& part : parts) {
    std::vector<std::string> head, body;
    split_article(part.article, head, body);

    reply.clear();
    // Number 0 with a message-id asks by id, and the server then reports article number 0 in its
    // 222 line.
    const TextLines by_id = read_header(session, ArticleRequest::body, 0, part.message_id, reply);
    EXPECT_EQ(to_vector(by_id), body) << part.subject;
    EXPECT_TRUE(reply.str().starts_with("222 0 " + part.message_id)) << reply.str();

    reply.clear();
    const TextLines header = read_header(session, ArticleRequest::head, 0, part.message_id, reply);
    EXPECT_TRUE(reply.str().starts_with("221 ")) << reply.str();
    const std::vector<std::string> header_lines = to_vector(header);
    EXPECT_NE(std::find(header_lines.begin(), header_lines.end(), "Subject: " + part.subject),
              header_lines.end());
  }

  // By number: the article with its head, a blank line and the body.
  reply.clear();
  // Article `low` is compared with the first manifest part, which relies on that part being the
  // group's lowest-numbered article.
  const TextLines article = read_header(session, ArticleRequest::article, low, "", reply);
  EXPECT_TRUE(reply.str().starts_with("220 " + std::to_string(low) + " ")) << reply.str();
  const std::vector<std::string> lines = to_vector(article);
  // The first empty line separates the returned head from the body.
  const auto blank = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(blank, lines.end());
  std::vector<std::string> head, body;
  split_article(parts.front().article, head, body);
  EXPECT_EQ(std::vector<std::string>(blank + 1, lines.end()), body);

  reply.clear();
  // STAT returns no lines, only the 223 status naming the number and message-id.
  EXPECT_TRUE(read_header(session, ArticleRequest::stat, low, "", reply).empty());
  EXPECT_EQ(reply.str(),
            "223 " + std::to_string(low) + " " + parts.front().message_id + " status\r\n");
}

TEST_F(Inn2Session, RefusedArticlesAreAnnotated) {
  open();
  long low = 0, high = 0;
  select_group(low, high);
  // A number 1000 past the group's last, which the server cannot hold.
  const std::string missing = std::to_string(high + 1000);
  reply.clear();
  EXPECT_TRUE(read_header(session, ArticleRequest::body, high + 1000, "", reply).empty());
  // A refused reply comes back with the command appended, set off by two spaces, as (cmd: "BODY n
  // ").
  EXPECT_TRUE(std::regex_match(reply.str(),
                               std::regex("423 .*  \\(cmd: \"BODY " + missing + "  \"\\)\r\n")))
      << reply.str();
  reply.clear();
  EXPECT_TRUE(
      read_header(session, ArticleRequest::head, 0, "<no-such@fixtures.test>", reply).empty());
  EXPECT_TRUE(std::regex_match(
      reply.str(), std::regex("430 .*  \\(cmd: \"HEAD <no-such@fixtures.test>  \"\\)\r\n")))
      << reply.str();
}

TEST_F(Inn2Session, HelpAndQuit) {
  open();
  reply.clear();
  const TextLines help = send_help(session, reply);
  EXPECT_TRUE(reply.str().starts_with("100 ")) << reply.str();
  EXPECT_GT(help.size(), 5u);
  reply.clear();
  EXPECT_GT(send_command(session, "QUIT\r\n", reply), 0);
  EXPECT_TRUE(reply.str().starts_with("205")) << reply.str();
}

TEST_F(Inn2Session, LogInOnTheAuthPort) {
  session.port = std::to_string(test::kInn2AuthPort);
  session.user_id = test::kInn2User;
  session.password = test::kInn2Password;
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  EXPECT_TRUE(
      std::regex_match(status.str(), std::regex("200 [^\r]*\r\n381 [^\r]*\r\n281 [^\r]*\r\n")))
      << status.str();
  long low = 0, high = 0;
  select_group(low, high);
  session.close();

  session.password = "wrong-password";
  EXPECT_EQ(open_news_server(session, status), kNoSocket);
  // A rejected password shows in the log as eight asterisks, and the real text must appear nowhere
  // in the status.
  EXPECT_TRUE(std::regex_match(
      status.str(),
      std::regex(
          "200 [^\r]*\r\n381 [^\r]*\r\n481 [^\r]*  \\(cmd: \"AUTHINFO PASS \\*{8}  \"\\)\r\n")))
      << status.str();
  EXPECT_EQ(status.str().find("wrong-password"), std::string::npos);

  // Without a log-in the server refuses the group.
  session.user_id.clear();
  // With no user id no AUTHINFO is sent, so the open succeeds but this port refuses GROUP with
  // 480.
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  reply.clear();
  EXPECT_GT(send_command(session, "GROUP alt.binaries.test\r\n", reply), 0);
  EXPECT_TRUE(reply.str().starts_with("480 ")) << reply.str();
}

}  // namespace
}  // namespace qel
