// The fixtures posted to the test news server, fetched as the download step fetches them
// (ARTICLE for the first part, BODY for the rest) and decoded into a target directory: every
// file must come out byte for byte as it went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode_driver.h"
#include "decode_test_support.h"
#include "nntp/session.h"

namespace qel {
namespace {

using test::kInn2Fixtures;

std::string manifestToken() {
  const std::string manifest = test::read_file(std::string(kInn2Fixtures) + "/manifest.json");
  const std::size_t key = manifest.find("\"token\": \"");
  if (key == std::string::npos) return std::string();
  const std::size_t start = key + 10;
  return manifest.substr(start, manifest.find('"', start) - start);
}

TEST(Inn2Decode, PostedFixturesDecodeToTheirOriginals) {
  const std::string token = manifestToken();
  ASSERT_FALSE(token.empty());
  // The client's own session, so the decoder sees the lines laid out as a run receives them.
  NntpSession session;
  session.host = "127.0.0.1";
  session.port = std::to_string(test::kInn2Port);
  BoundedText reply(32768);
  ASSERT_NE(open_news_server(session, reply), kNoSocket) << reply.str();
  test::CwdGuard guard;
  test::TempDir dir;
  // The run makes the target directory the working directory before it downloads.
  std::filesystem::current_path(dir.path());
  const struct {
    const char* name;
    int parts;
  } posts[] = {{"Beach.jpg", 3}, {"song.mp3", 2},    {"photos.zip", 1},
               {"notes.pdf", 2}, {"big.avi.001", 1}, {"big.avi.002", 1}};
  DecodeDriver driver;
  BoundedText messages(32768);
  std::string log;
  for (const auto& post : posts) {
    for (int part = 1; part <= post.parts; ++part) {
      TextLines lines;
      const std::string id = "<" + std::string(post.name) + "." + std::to_string(part) + "." +
                             token + "@fixtures.test>";
      read_header(session, part == 1 ? ArticleRequest::article : ArticleRequest::body, 0, id, reply,
                  lines);
      ASSERT_FALSE(lines.empty()) << id << ": " << reply.str();
      EXPECT_EQ(driver.decodeArticle(&lines, dir.path().string(), 0, false, false, messages), 0);
      log += messages.str();
      messages.clear();
    }
    driver.decodeArticle(nullptr, "", 0, false, false, messages);
    log += messages.str();
    messages.clear();
    EXPECT_EQ(test::read_file(dir / post.name),
              test::read_file(std::string(kInn2Fixtures) + "/files/" + post.name))
        << post.name << "\n"
        << log;
  }
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  EXPECT_EQ(log.find("orrupt"), std::string::npos) << log;
}

}  // namespace
}  // namespace qel
