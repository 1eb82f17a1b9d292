#include "nntp/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_stream.h"
#include "support/scripted_nntp_server.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ScriptedNntpServer;

// A port nobody listens on: bound once, then released.
std::string closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return std::to_string(ntohs(address.sin_port));
}

// A stream whose waits and receives say what a test wants, for failures a real socket gives
// only slowly.
class ScriptedWaitStream : public ByteStream {
 public:
  int wait_result = 0;
  int wait_error = 0;
  ConnectResult connect(const SocketAddress&) override { return ConnectResult::connected; }
  long write_some(const char*, std::size_t length) override { return static_cast<long>(length); }
  long read_some(char*, std::size_t) override { return 0; }
  long read_now(char*, std::size_t) override { return kNothingWaiting; }
  int wait(unsigned, std::chrono::milliseconds, unsigned*) override {
    set_last_socket_error(wait_error);
    return wait_result;
  }
  void close() override {}
  void shutdown() override {}
  SocketHandle handle() const override { return 3; }
};

class TransportTest : public ::testing::Test {
 protected:
  // Connects to the scripted server; the buffers wait `wait` for data.
  void connect(std::chrono::milliseconds wait = 5s) {
    buffers.set_timeouts({wait});
    buffers.set_byte_counter(&bytes);
    buffers.set_line_counter(&lines);
    ASSERT_NE(tcp_open(stream, "127.0.0.1", server.port_text(), error), kNoSocket) << error.str();
  }
  std::string line_of(std::size_t max_length = 4096) {
    std::string line;
    last = buffers.read_line(stream, line, max_length, error);
    return line;
  }

  ScriptedNntpServer server;
  TcpStream stream;
  ReadBuffers buffers;
  BoundedText error{512};
  ByteCounter bytes{0};
  LineCounter lines{0};
  long last = 0;
};

TEST(Service, DecimalPortsNeedNoLookupAndNamesAreTcpServices) {
  const struct {
    const char* service;
    int rc;
    std::uint16_t port;
  } cases[] = {{"119", 0, 119},  {" 563 ", 0, 563}, {"nntp", 0, 119}, {"65535", 0, 65535},
               {"65536", -1, 0}, {"-1", -1, 0},     {"", -1, 0},      {"no-such-svc", -1, 0}};
  for (const auto& c : cases) {
    std::uint16_t port = 0;
    EXPECT_EQ(lookup_service(c.service, port), c.rc) << c.service;
    if (c.rc == 0) {
      EXPECT_EQ(port, c.port) << c.service;
    }
  }
}

TEST(Host, NumericAddressesOfBothFamilies) {
  std::vector<SocketAddress> addresses;
  ASSERT_EQ(lookup_host("10.0.0.1", 119, addresses), 0);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(to_string(addresses[0]), "10.0.0.1:119");
  ASSERT_EQ(lookup_host("::1", 563, addresses), 0);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(to_string(addresses[0]), "[::1]:563");
}

TEST(TcpOpen, SetUpFailuresGiveTheirTexts) {
  TcpStream stream;
  BoundedText error(512);
  const std::string port = closed_port();
  EXPECT_EQ(tcp_open(stream, "127.0.0.1", port, error), kNoSocket);
  EXPECT_EQ(error.str(), "494tcp_open:  Cannot connect to service " + port +
                             " on host 127.0.0.1 (Connection refused. )");
  EXPECT_FALSE(stream.is_open());

  EXPECT_EQ(tcp_open(stream, "127.0.0.1", "no-such-svc", error), kNoSocket);
  EXPECT_EQ(
      error.str(),
      "497tcp_open:  Cannot get port information for service no-such-svc(Host not found. )\n");

  // Without a resolver the name may also fail as "try again"; the frame is the same.
  EXPECT_EQ(tcp_open(stream, "no-such-host.invalid", "119", error), kNoSocket);
  EXPECT_TRUE(error.str().starts_with(
      "496tcp_open:  Cannot convert hostaddr no-such-host.invalid to an internet address("))
      << error.str();
  EXPECT_TRUE(error.str().ends_with(". )\n")) << error.str();
}

TEST(TcpOpen, TriesEveryAddressOfTheHost) {
  // "localhost" may resolve to ::1 first, where nobody listens; 127.0.0.1 must still be tried.
  ScriptedNntpServer server;
  server.add_connection().greet();
  TcpStream stream;
  BoundedText error(512);
  EXPECT_NE(tcp_open(stream, "localhost", server.port_text(), error), kNoSocket) << error.str();
}

TEST_F(TransportTest, TwoLinesInOneReceive) {
  server.add_connection().send("200 ok\r\n211 x\r\n").hold();
  connect();
  EXPECT_EQ(line_of(), "200 ok\r\n");
  EXPECT_EQ(last, 8);
  EXPECT_EQ(bytes, 15u);  // both lines came with the first receive
  EXPECT_EQ(line_of(), "211 x\r\n");
  EXPECT_EQ(bytes, 15u);
  EXPECT_EQ(lines, 2);
  EXPECT_TRUE(error.empty());
}

TEST_F(TransportTest, LineSplitAcrossReceives) {
  server.add_connection().chunk_size(3).chunk_delay(2ms).send("200 hello there\r\nnext\r\n").hold();
  connect();
  EXPECT_EQ(line_of(), "200 hello there\r\n");
  EXPECT_EQ(line_of(), "next\r\n");
  EXPECT_EQ(bytes, 23u);
}

TEST_F(TransportTest, MaximumLengthOneReadsNothing) {
  server.add_connection().send("200 ok\r\n").hold();
  connect();
  ASSERT_TRUE(server.wait_for_connections(1, 5s));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(line_of(1), "");
  EXPECT_EQ(last, 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(lines, 1);
}

TEST_F(TransportTest, LongLineComesInPieces) {
  const std::string long_line(5000, 'x');
  server.add_connection().send(long_line + "\r\n").hold();
  connect();
  EXPECT_EQ(line_of(4096), std::string(4095, 'x'));
  EXPECT_EQ(last, 4095);
  EXPECT_EQ(line_of(4096), std::string(905, 'x') + "\r\n");
}

TEST_F(TransportTest, CloseBeforeAnythingIsEndOfFile) {
  server.add_connection().close();
  connect();
  EXPECT_EQ(line_of(), "");
  EXPECT_EQ(last, 0);
  EXPECT_EQ(error.str(), "799 EOF on socket, (Connection closed by the server. )\r\n");
}

TEST_F(TransportTest, CloseInsideALineGivesWhatCame) {
  server.add_connection().send("200 partial").close();
  connect();
  EXPECT_EQ(line_of(), "200 partial");
  EXPECT_EQ(last, 11);
  EXPECT_EQ(error.str(), "799 EOF on socket, (Connection closed by the server. )\r\n");
}

TEST_F(TransportTest, ResetIsAReadError) {
  server.add_connection().reset();
  connect();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(line_of(), "");
  EXPECT_EQ(last, -1);
  EXPECT_EQ(error.str(),
            "799 Error on socket read of 4096 bytes, (Connection reset by peer. )\r\n");
}

TEST_F(TransportTest, SilentServerTimesOut) {
  server.add_connection().hold();
  connect(100ms);
  error.assign("earlier text");
  EXPECT_EQ(line_of(), "");
  EXPECT_EQ(last, -1);
  EXPECT_EQ(error.str(), "799Select timed out after 1 second\r\n");
  EXPECT_EQ(lines, 0);  // a failed wait counts no line
}

TEST(WaitReadable, TimeOutAndSelectErrorTexts) {
  ScriptedWaitStream stream;
  BoundedText error(512);
  EXPECT_EQ(wait_readable(stream, std::chrono::minutes(5), error), -1);
  EXPECT_EQ(error.str(), "799Select timed out after 5 minutes\r\n");
  // Waits shorter than a minute, or not whole minutes, are said in seconds.
  for (const auto& [wait, text] : std::vector<std::pair<std::chrono::milliseconds, std::string>>{
           {std::chrono::seconds(30), "799Select timed out after 30 seconds\r\n"},
           {std::chrono::seconds(90), "799Select timed out after 90 seconds\r\n"},
           {std::chrono::seconds(1), "799Select timed out after 1 second\r\n"},
           {std::chrono::minutes(1), "799Select timed out after 1 minutes\r\n"}}) {
    error.assign("");
    EXPECT_EQ(wait_readable(stream, wait, error), -1);
    EXPECT_EQ(error.str(), text);
  }
  stream.wait_result = -1;
  stream.wait_error = 10038;
  EXPECT_EQ(wait_readable(stream, std::chrono::minutes(5), error), -1);
  EXPECT_EQ(error.str(), "799 Error in call to select (Socket operation on non-socket. )\r\n");
  stream.wait_result = 1;
  EXPECT_EQ(wait_readable(stream, std::chrono::minutes(5), error), 0);
}

TEST_F(TransportTest, ShutdownFromAnotherThreadWakesARead) {
  server.add_connection().hold();
  connect(60s);
  std::thread stopper([this] {
    std::this_thread::sleep_for(50ms);
    stream.shutdown();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line_of(), "");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(error.str(), "799 Error in call to select (Interrupted function call. )\r\n");
  // A stopped stream connects no more.
  EXPECT_EQ(tcp_open(stream, "127.0.0.1", server.port_text(), error), kNoSocket);
  EXPECT_TRUE(error.str().ends_with("(Interrupted function call. )")) << error.str();
}

TEST_F(TransportTest, WritenSendsAllAndNothingForEmptyData) {
  server.add_connection().hold();
  connect();
  EXPECT_EQ(writen(stream, "", error), 0);
  EXPECT_EQ(writen(stream, "GROUP a\r\n", error), 9);
  stream.close();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  EXPECT_EQ(server.received(0), "GROUP a\r\n");
  EXPECT_TRUE(error.empty());
}

TEST_F(TransportTest, WriteToADroppedConnectionFailsWithoutASignal) {
  server.add_connection().reset();
  connect();
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  std::this_thread::sleep_for(20ms);
  const std::string command(100000, 'c');
  long rc = 0;
  for (int i = 0; i < 3 && rc >= 0; ++i) rc = writen(stream, command, error);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(error.str().starts_with("799 Error on socket write of ")) << error.str();
  EXPECT_TRUE(error.str().ends_with(". )\r\n")) << error.str();
}

TEST_F(TransportTest, ResetReadBufferDropsUnreadBytes) {
  server.add_connection().send("1 one\r\n2 two\r\n").hold();
  connect();
  EXPECT_EQ(line_of(), "1 one\r\n");
  EXPECT_EQ(buffers.unread(stream.handle()), 7u);
  buffers.reset_read_buffer(stream.handle());
  EXPECT_EQ(buffers.unread(stream.handle()), 0u);
  buffers.reset_read_buffer(12345);  // no buffer: nothing happens
  buffers.free_read_buffers();
  EXPECT_EQ(buffers.unread(stream.handle()), 0u);
}

}  // namespace
}  // namespace qel
