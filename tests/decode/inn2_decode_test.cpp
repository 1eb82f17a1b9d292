// The fixtures posted to the test news server, fetched as the download step fetches them
// (ARTICLE for the first part, BODY for the rest) and decoded into a target directory: every
// file must come out byte for byte as it went in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode_driver.h"
#include "decode_test_support.h"

namespace qel {
namespace {

using test::kInn2Fixtures;

// A bare NNTP reader: enough to fetch articles by message-id.
class RawNntp {
 public:
  RawNntp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(test::kInn2Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 readLine().starts_with("200");
  }
  ~RawNntp() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // The lines of an article or body, without CR LF and with dot-stuffing undone.
  bool fetch(const std::string& command, TextLines& lines) {
    const std::string line = command + "\r\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    if (!readLine().starts_with("22")) return false;
    for (;;) {
      std::string l = readLine();
      if (l == ".") return true;
      if (l.starts_with("..")) l.erase(0, 1);
      lines.append(l);
    }
  }

 private:
  std::string readLine() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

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
  RawNntp server;
  ASSERT_TRUE(server.connected());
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
      ASSERT_TRUE(server.fetch((part == 1 ? "ARTICLE " : "BODY ") + id, lines)) << id;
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
