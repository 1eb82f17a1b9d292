// The session over TLS against the real test news server: a reply that stops in the middle of
// an encrypted record times out as a silent server does in the clear.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "nntp/session.h"
#include "platform/tls_stream.h"
#include "support/test_config.h"
#include "support/tls_test_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

TEST(Inn2Tls, ReplyStalledInsideARecordTimesOut) {
  // The relay passes the encrypted bytes and then stops, well inside the article's records.
  test::FaultRelay relay(test::kInn2TlsPort);
  relay.stall_after(0, 30000);
  NntpSession session(std::make_unique<TlsStream>(TlsOptions{test::kInn2TlsCaFile}),
                      NntpTimeouts{1s});
  session.host = "localhost";
  session.port = std::to_string(relay.port());
  BoundedText status(32768);
  ASSERT_NE(open_news_server(session, status), kNoSocket) << status.str();
  ASSERT_TRUE(status.view().starts_with("200 ")) << status.str();

  BoundedText reply(32768);
  ASSERT_GT(send_command(session, "GROUP alt.binaries.test\r\n", reply), 0);
  long count = 0, low = 0, high = 0;
  ASSERT_EQ(std::sscanf(reply.str().c_str(), "211 %ld %ld %ld", &count, &low, &high), 3);
  // Every article of the group, until one runs into the stall.
  std::string last;
  for (long n = low; n <= high; ++n) {
    reply.clear();
    const TextLines lines = read_header(session, ArticleRequest::body, n, "", reply);
    last = reply.str();
    if (lines.empty() && !last.starts_with("4")) break;
  }
  EXPECT_TRUE(relay.faulted());
  EXPECT_EQ(last, "799Select timed out after 1 second\r\n");
}

}  // namespace
}  // namespace qel
