#include "nntp/socket_error_text.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "platform/socket.h"

namespace qel {
namespace {

TEST(SocketErrorText, ShortTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {6, "Specified event object handle is invalid. "},
      {10004, "Interrupted function call. "},
      {10054, "Connection reset by peer. "},
      {10060, "Connection timed out. "},
      {10061, "Connection refused. "},
      {11001, "Host not found. "},
      {11004, "Valid name, no data record of requested type. "},
      {0, "Unknown WSA Error Code 0"},
      {10059, "Unknown WSA Error Code 10059"},
      {-3, "Unknown WSA Error Code -3"},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_error_text_for(c.code), c.text) << c.code;
}

TEST(SocketErrorText, EveryKnownNumberHasASentence) {
  const int known[] = {6,     8,     87,    995,   996,   997,   10004, 10013, 10014, 10022,
                       10024, 10035, 10036, 10037, 10038, 10039, 10040, 10041, 10042, 10043,
                       10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10052, 10053,
                       10054, 10055, 10056, 10057, 10058, 10060, 10061, 10064, 10065, 10067,
                       10091, 10092, 10093, 10101, 10107, 11001, 11002, 11003, 11004};
  for (int code : known) {
    BoundedText long_text(4096);
    const std::string text = socket_error_text_for(code, &long_text);
    EXPECT_TRUE(text.ends_with(". ")) << code << " " << text;
    EXPECT_FALSE(text.starts_with("Unknown")) << code;
    EXPECT_TRUE(long_text.str().ends_with(" ")) << code;
  }
}

TEST(SocketErrorText, LongTextIsCutToItsBuffer) {
  BoundedText small(8);
  EXPECT_EQ(socket_error_text_for(10061, &small), "Connection refused. ");
  EXPECT_EQ(small.size(), 7u);
  BoundedText unknown(512);
  socket_error_text_for(42, &unknown);
  EXPECT_EQ(unknown.str(), "WSAGetLastError returned a value unknown to this routine");
}

TEST(SocketErrorText, ReadsTheThreadsLastError) {
  set_last_socket_error(10061);
  EXPECT_EQ(socket_error_text(), "Connection refused. ");
  set_last_socket_error(0);
  EXPECT_EQ(socket_error_text(), "Unknown WSA Error Code 0");
}

TEST(SocketErrorMapping, PosixErrorsBecomeWindowsSocketsNumbers) {
  const struct {
    int posix;
    int wsa;
  } cases[] = {
      {0, 0},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EINTR, 10004},
      {EADDRINUSE, 10048},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {EMFILE, 10024},
      {EAFNOSUPPORT, 10047},
      {ENOMEM, 8},
      {EIO, 10107},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_error_from_errno(c.posix), c.wsa) << c.posix;
}

TEST(SocketErrorMapping, ResolverErrorsBecomeWindowsSocketsNumbers) {
  EXPECT_EQ(socket_error_from_lookup(EAI_NONAME, 0), 11001);
  EXPECT_EQ(socket_error_from_lookup(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(socket_error_from_lookup(EAI_FAIL, 0), 11003);
  EXPECT_EQ(socket_error_from_lookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

}  // namespace
}  // namespace qel
