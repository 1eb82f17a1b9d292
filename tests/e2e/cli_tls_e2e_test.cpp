// qel-cli over TLS against the real test news server's TLS port: the same files as in the
// clear, refused certificates end the attempt before any command, and a connection cut in the
// middle of an encrypted reply is made again and the run completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/temp_dir.h"
#include "support/test_config.h"
#include "support/tls_test_server.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RunDirs {
  TempDir settings;
  TempDir target;
};

std::vector<std::string> cli_args(const RunDirs& dirs, const std::string& server,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> args = {QEL_CLI_PATH,
                                   "--settings",
                                   (dirs.settings / "qel.ini").string(),
                                   "--server",
                                   server,
                                   "--group",
                                   "alt.binaries.test",
                                   "--types",
                                   "jpg,mp3,zip,avi,.pdf",
                                   "--target",
                                   dirs.target.path().string(),
                                   "--all",
                                   "--level",
                                   "2",
                                   "--reconnect-attempts",
                                   "2",
                                   "--reconnect-wait",
                                   "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
         "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The downloaded files of a target directory, by name, without the run log.
std::map<std::string, std::string> outputs(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && !name.starts_with("dadezar")) files[name] = read_file(e.path());
  }
  return files;
}

std::string tls_server(int port) {
  return "localhost:" + std::to_string(port);
}

class TlsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kInn2TlsCaFile)) << "no test CA at " << kInn2TlsCaFile;
    const ProcessResult r =
        run_process(cli_args(clear_, "127.0.0.1:" + std::to_string(kInn2Port), {}), 30s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    clear_files_ = outputs(clear_.target.path());
    // The six downloads and the two images unpacked from photos.zip.
    ASSERT_EQ(clear_files_.size(), 8u);
  }

  RunDirs clear_;
  std::map<std::string, std::string> clear_files_;
};

TEST_F(TlsRun, FilesAreByteIdenticalToTheClearRun) {
  // Over one connection, and over three (the read-ahead ones verified like the first).
  for (const std::string connections : {"1", "3"}) {
    SCOPED_TRACE(connections);
    RunDirs dirs;
    const ProcessResult r =
        run_process(cli_args(dirs, tls_server(kInn2TlsPort),
                             {"--ca-file", kInn2TlsCaFile, "--connections", connections}),
                    30s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(contains(r.out, "Connecting to server 'localhost' on port " +
                                    std::to_string(kInn2TlsPort) + " with TLS\n"))
        << r.out;
    EXPECT_TRUE(outputs(dirs.target.path()) == clear_files_);
  }
}

TEST_F(TlsRun, ConnectionCutInTheMiddleOfAReplyIsMadeAgain) {
  // The relay passes the encrypted bytes and cuts the downloads' connection inside them: the
  // second, since the scan's compressed connection is exchanged for a plain one.
  FaultRelay relay(kInn2TlsPort);
  relay.drop_after(1, 600000);
  RunDirs dirs;
  const ProcessResult r =
      run_process(cli_args(dirs, tls_server(relay.port()), {"--ca-file", kInn2TlsCaFile}), 30s);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(relay.faulted());
  EXPECT_GE(relay.accepted(), 3u);
  EXPECT_TRUE(contains(r.out, "Compression: COMPRESS DEFLATE in use")) << r.out;
  EXPECT_TRUE(outputs(dirs.target.path()) == clear_files_) << describe(r);
}

TEST(TlsRefused, CertificateFailuresEndTheAttemptBeforeAnyCommand) {
  const struct {
    std::string server;
    std::vector<std::string> extra;
    std::string text;
  } cases[] = {
      // The certificate names localhost, not the address.
      {"127.0.0.1:" + std::to_string(kInn2TlsPort),
       {"--ca-file", kInn2TlsCaFile},
       "494tls_open:  certificate verify failed for host 127.0.0.1 (IP address mismatch)"},
      // The system's trust store alone does not know the test CA the server sends along.
      {tls_server(kInn2TlsPort),
       {"--tls"},
       "494tls_open:  certificate verify failed for host localhost (self-signed certificate in "
       "certificate chain)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RunDirs dirs;
    const ProcessResult r = run_process(cli_args(dirs, c.server, c.extra), 30s);
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_TRUE(contains(r.out, c.text + "\n")) << r.out;
    // Not even the greeting was read, so no command went out.
    EXPECT_FALSE(contains(r.out, "InterNetNews")) << r.out;
    EXPECT_FALSE(contains(r.out, "GROUP ")) << r.out;
    EXPECT_TRUE(outputs(dirs.target.path()).empty());
  }
}

}  // namespace
}  // namespace qel::test
