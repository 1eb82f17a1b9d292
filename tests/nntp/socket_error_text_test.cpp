#include "nntp/socket_error_text.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "platform/socket.h"

namespace qel {
namespace {

// Every number the table knows, with its sentence as the error table words it, and numbers it
// does not know.
TEST(SocketErrorText, ShortTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {6, "Specified event object handle is invalid. "},
      {8, "Insufficient memory available. "},
      {87, "One or more parameters are invalid. "},
      {995, "Overlapped operation aborted. "},
      {996, "Overlapped I/O event object not in signaled state. "},
      {997, "Overlapped operations will complete later. "},
      {10004, "Interrupted function call. "},
      {10013, "Permission denied. "},
      {10014, "Bad address. "},
      {10022, "Invalid argument. "},
      {10024, "Too many open files. "},
      {10035, "Resource temporarily unavailable. "},
      {10036, "Operation now in progress. "},
      {10037, "Operation already in progress. "},
      {10038, "Socket operation on non-socket. "},
      {10039, "Destination address required. "},
      {10040, "Message too long. "},
      {10041, "Protocol wrong type for socket. "},
      {10042, "Bad protocol option. "},
      {10043, "Protocol not supported. "},
      {10044, "Socket type not supported. "},
      {10045, "Operation not supported. "},
      {10046, "Protocol family not supported. "},
      {10047, "Address family not supported by protocol family. "},
      {10048, "Address already in use. "},
      {10049, "Cannot assign requested address. "},
      {10050, "Network is down. "},
      {10051, "Network is unreachable. "},
      {10052, "Network dropped connection on reset. "},
      {10053, "Software caused connection abort. "},
      {10054, "Connection reset by peer. "},
      {10055, "No buffer space available. "},
      {10056, "Socket is already connected. "},
      {10057, "Socket is not connected. "},
      {10058, "Cannot send after socket shutdown. "},
      {10060, "Connection timed out. "},
      {10061, "Connection refused. "},
      {10064, "Host is down. "},
      {10065, "No route to host. "},
      {10067, "Too many processes. "},
      {10091, "Network subsystem is unavailable. "},
      {10092, "WINSOCK.DLL version out of range. "},
      {10093, "Successful WSAStartup not yet performed. "},
      {10101, "Graceful shutdown in progress. "},
      {10107, "System call failure. "},
      {11001, "Host not found. "},
      {11002, "Non-authoritative host not found. "},
      {11003, "This is a non-recoverable error. "},
      {11004, "Valid name, no data record of requested type. "},
      {0, "Unknown WSA Error Code 0"},
      {10059, "Unknown WSA Error Code 10059"},
      {-3, "Unknown WSA Error Code -3"},
  };
  for (const auto& c : cases) {
    BoundedText long_text(4096);
    EXPECT_EQ(socket_error_text_for(c.code, &long_text), c.text) << c.code;
    if (c.code > 0 && c.code != 10059) {
      EXPECT_TRUE(long_text.str().ends_with(" ")) << c.code;
    }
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
