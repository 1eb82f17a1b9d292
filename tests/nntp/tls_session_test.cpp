// The news session over TLS, against the scripted news server behind a TLS front of the test's
// own: replies cut into records of any size read as in the clear, certificates are checked
// before a byte of NNTP moves, sessions are resumed, and a stalled record times out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nntp/session.h"
#include "platform/tls_stream.h"
#include "support/scripted_nntp_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ConnectionScript;
using test::ScriptedNntpServer;
using test::TestCertificates;
using test::TlsFront;

const std::string kGreeting = "200 news.test ready (posting ok)\r\n";

// A session over a TLS stream that trusts the CA file; the stream stays reachable.
struct TlsSession {
  TlsSession(const std::string& host, int port, const std::string& ca_file,
             std::chrono::milliseconds wait = 2s) {
    auto owned = std::make_unique<TlsStream>(TlsOptions{ca_file});
    stream = owned.get();
    session = std::make_unique<NntpSession>(std::move(owned), NntpTimeouts{wait});
    session->host = host;
    session->port = std::to_string(port);
  }
  TlsStream* stream = nullptr;
  std::unique_ptr<NntpSession> session;
};

std::vector<std::string> article_lines() {
  // Dot-stuffed on the wire by the script, unstuffed by the session.
  std::vector<std::string> lines = {"Subject: test", "", ".begin", ".", ".."};
  for (int i = 0; i < 300; ++i) lines.push_back("line " + std::to_string(i) + std::string(60, 'z'));
  lines.push_back(std::string(5000, 'L'));  // longer than a line may be: comes in pieces
  return lines;
}

class TlsSessionTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  TestCertificates certs =
      test::make_test_certificates(dir.path(), "good", {"localhost"}, {"127.0.0.1"});
  ScriptedNntpServer plain;
};

TEST_F(TlsSessionTest, RepliesInRecordsOfAnySizeReadAsInTheClear) {
  // Every reply arrives in one send and the server then stays silent, so a wait that looked
  // at the socket alone would time out with whole records already received and decrypted.
  const std::vector<std::string> body = article_lines();
  const std::string listing = test::overview(
      {test::xover_line(1, "a (1/2)"), test::xover_line(2, "a (2/2)"), test::xover_line(3, "b")});
  struct Case {
    std::size_t record;
    std::size_t capacity;  // bytes taken per read, as the header scan reads
  } cases[] = {{3, 64}, {16384, 64}, {16384, 4096}, {1000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("record " + std::to_string(c.record) + ", read " + std::to_string(c.capacity));
    ScriptedNntpServer server;
    server.add_connection()
        .greet(kGreeting)
        .expect("ARTICLE 1", ConnectionScript::multi_line("220 1 <a@b> article\r\n", body))
        .expect("XOVER 1-3", listing)
        .hold();
    TlsFront front(server.port(), certs);
    front.set_record_size(c.record);
    TlsSession tls("127.0.0.1", front.port(), certs.ca_file);
    NntpSession& session = *tls.session;
    BoundedText status(32768);
    ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
    EXPECT_EQ(status.str(), kGreeting);

    BoundedText reply(32768);
    TextLines lines = read_header(session, ArticleRequest::article, 1, "", reply);
    std::vector<std::string> expected(body.begin(), body.end() - 1);
    expected.push_back(std::string(TextLines::kMaxLine, 'L'));
    expected.push_back(std::string(5000 - TextLines::kMaxLine, 'L'));
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), expected) << reply.str();

    ASSERT_EQ(writen(session.stream(), "XOVER 1-3\r\n", reply), 11);
    std::string got;
    std::vector<char> chunk(c.capacity);
    while (got.size() < listing.size()) {
      unsigned ready = 0;
      ASSERT_EQ(session.stream().wait(kWaitRead, 2s, &ready), 1) << "after " << got.size();
      ASSERT_EQ(ready, kWaitRead);
      const long n = session.stream().read_some(chunk.data(), chunk.size());
      ASSERT_GT(n, 0);
      got.append(chunk.data(), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, listing);
    EXPECT_TRUE(server.failures().empty());
  }
}

TEST_F(TlsSessionTest, CertificateIsCheckedBeforeAnyCommand) {
  const TestCertificates other_ca =
      test::make_test_certificates(dir.path(), "other", {"localhost"}, {"127.0.0.1"});
  const TestCertificates other_name =
      test::make_test_certificates(dir.path(), "name", {"news.other.example"}, {});
  const TestCertificates name_only =
      test::make_test_certificates(dir.path(), "nameonly", {"localhost"}, {});
  struct Case {
    const char* what;
    const TestCertificates& served;
    std::string host;
    std::string trusted;  // CA file of the client
    std::string text;     // empty: the connection is made
  } cases[] = {
      {"name", certs, "localhost", certs.ca_file, ""},
      {"address", certs, "127.0.0.1", certs.ca_file, ""},
      {"other name", other_name, "localhost", other_name.ca_file,
       "494tls_open:  certificate verify failed for host localhost (hostname mismatch)"},
      {"address not in the certificate", name_only, "127.0.0.1", name_only.ca_file,
       "494tls_open:  certificate verify failed for host 127.0.0.1 (IP address mismatch)"},
      {"untrusted CA", other_ca, "localhost", certs.ca_file,
       "494tls_open:  certificate verify failed for host localhost (unable to get local issuer "
       "certificate)"},
      {"system store only", certs, "localhost", "",
       "494tls_open:  certificate verify failed for host localhost (unable to get local issuer "
       "certificate)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedNntpServer server;
    server.add_connection().greet(kGreeting).hold();
    TlsFront front(server.port(), c.served);
    TlsSession tls(c.host, front.port(), c.trusted);
    BoundedText status(32768);
    const SocketHandle socket = open_news_server(*tls.session, status);
    if (c.text.empty()) {
      EXPECT_NE(socket, kNoSocket) << status.str();
      EXPECT_EQ(status.str(), kGreeting);
      continue;
    }
    EXPECT_EQ(socket, kNoSocket);
    EXPECT_EQ(status.str(), c.text);
    EXPECT_FALSE(tls.session->connected());
    // The front reaches the news server only after a handshake: nothing got that far.
    EXPECT_EQ(front.handshakes(), 0u);
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST_F(TlsSessionTest, HandshakeFailuresNameHostAndReason) {
  // A plain server on the TLS port, and one that never answers the client's hello.
  plain.add_connection().greet(kGreeting).hold();
  TlsSession cleartext("127.0.0.1", plain.port(), certs.ca_file);
  BoundedText status(32768);
  EXPECT_EQ(open_news_server(*cleartext.session, status), kNoSocket);
  EXPECT_TRUE(status.view().starts_with("494tls_open:  TLS handshake failed for host 127.0.0.1 ("))
      << status.str();
  EXPECT_NE(status.str(), "494tls_open:  TLS handshake failed for host 127.0.0.1 ()");

  ScriptedNntpServer silent;
  silent.add_connection().hold();
  TlsSession stalled("127.0.0.1", silent.port(), certs.ca_file, 300ms);
  EXPECT_EQ(open_news_server(*stalled.session, status), kNoSocket);
  EXPECT_EQ(status.str(),
            "494tls_open:  TLS handshake failed for host 127.0.0.1 (Connection timed out. )");

  TlsSession no_ca_file("127.0.0.1", plain.port(), (dir / "missing.pem").string());
  EXPECT_EQ(open_news_server(*no_ca_file.session, status), kNoSocket);
  EXPECT_TRUE(
      status.view().starts_with("494tls_open:  TLS handshake failed for host 127.0.0.1 "
                                "(cannot read CA file " +
                                (dir / "missing.pem").string()))
      << status.str();
}

TEST_F(TlsSessionTest, ReconnectionResumesTheSession) {
  for (int i = 0; i < 3; ++i) plain.add_connection().greet(kGreeting).expect("QUIT", "205 bye\r\n");
  TlsFront front(plain.port(), certs);
  TlsSession tls("localhost", front.port(), certs.ca_file);
  BoundedText status(32768);
  BoundedText reply(512);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(open_news_server(*tls.session, status), kNoSocket) << status.str();
    EXPECT_EQ(tls.stream->resumed(), i > 0) << i;
    // The test server lets the client choose its suite.
    EXPECT_EQ(tls.stream->cipher(), "TLS_AES_128_GCM_SHA256") << i;
    send_command(*tls.session, "QUIT\r\n", reply);
    EXPECT_EQ(reply.str(), "205 bye\r\n");
    tls.session->close();
  }
  EXPECT_EQ(front.handshakes(), 3u);
  EXPECT_EQ(front.resumed(), 2u);
}

TEST_F(TlsSessionTest, RecordStalledInTheMiddleTimesOutAsInTheClear) {
  plain.add_connection()
      .greet(kGreeting)
      .expect("BODY 7", ConnectionScript::multi_line("222 7 <a@b> body\r\n", {"one", "two"}))
      .hold();
  TlsFront front(plain.port(), certs);
  // Records of 8 bytes: the status line and "one" come whole, the record after them in half.
  front.set_record_size(8);
  front.stall_mid_record_after(kGreeting.size() + 26);
  TlsSession tls("127.0.0.1", front.port(), certs.ca_file, 500ms);
  BoundedText status(32768);
  ASSERT_NE(open_news_server(*tls.session, status), kNoSocket) << status.str();
  BoundedText reply(32768);
  const TextLines lines = read_header(*tls.session, ArticleRequest::body, 7, "", reply);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(reply.str(), "799Select timed out after 1 second\r\n");
}

TEST_F(TlsSessionTest, StopWakesAReadWaitingInsideARecord) {
  // A long wait, so only the stop from another thread can end it in time.
  plain.add_connection()
      .greet(kGreeting)
      .expect("BODY 7", ConnectionScript::multi_line("222 7 <a@b> body\r\n", {"one", "two"}))
      .hold();
  TlsFront front(plain.port(), certs);
  front.set_record_size(8);
  front.stall_mid_record_after(kGreeting.size() + 26);
  TlsSession tls("127.0.0.1", front.port(), certs.ca_file, 60s);
  BoundedText status(32768);
  ASSERT_NE(open_news_server(*tls.session, status), kNoSocket) << status.str();
  std::thread stop([&] {
    std::this_thread::sleep_for(200ms);
    tls.session->shutdown();
  });
  const auto start = std::chrono::steady_clock::now();
  BoundedText reply(32768);
  const TextLines lines = read_header(*tls.session, ArticleRequest::body, 7, "", reply);
  stop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(reply.view().starts_with("799")) << reply.str();
}

}  // namespace
}  // namespace qel
