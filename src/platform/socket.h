// Blocking TCP sockets on POSIX, standing in for Windows Sockets 1.1. Failures leave the
// calling thread's last socket error as a Windows Sockets error number (errno and resolver
// codes are mapped), so the error texts read the same on every platform.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// Windows Sockets error numbers this layer produces by name.
namespace wsa {
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kInterrupted = 10004;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kNotSocket = 10038;
inline constexpr int kSocketTypeNotSupported = 10044;
inline constexpr int kAddressFamilyNotSupported = 10047;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kShutdown = 10058;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kSystemCallFailure = 10107;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;
}  // namespace wsa

// The calling thread's last socket error (0 after a call that succeeded).
int last_socket_error();
void set_last_socket_error(int code);

// Maps a POSIX errno value onto its Windows Sockets number (0 stays 0; a value without a
// counterpart becomes the generic system-call failure).
int socket_error_from_errno(int posix_errno);
// Maps a getaddrinfo result (with the errno of an EAI_SYSTEM failure) onto Windows Sockets.
int socket_error_from_lookup(int lookup_result, int posix_errno);

// Socket library start and stop. POSIX needs neither; kept so callers read as on Windows.
inline void winsock_start() {}
inline int winsock_stop() {
  return 0;
}

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// "1.2.3.4:119" or "[::1]:119".
std::string to_string(const SocketAddress& address);

// A decimal port (blanks around it allowed) is taken as it is; anything else is looked up as a
// TCP service name. Returns 0, or -1 with the last socket error set.
int lookup_service(std::string_view service, std::uint16_t& port);

// Every address of the host for TCP, IPv4 and IPv6 alike, in the resolver's order. A numeric
// address is converted without a name look-up. Returns 0, or -1 with the last socket error set.
int lookup_host(std::string_view host, std::uint16_t port, std::vector<SocketAddress>& addresses);

// The calls below return what their POSIX namesakes return; a failure sets the last socket
// error. Interrupted calls are restarted.
SocketHandle socket_create(int family);
int socket_connect(SocketHandle socket, const SocketAddress& address);
// One send; never raises SIGPIPE.
long socket_send(SocketHandle socket, const void* data, std::size_t length);
// One blocking receive.
long socket_recv(SocketHandle socket, void* buffer, std::size_t capacity);
// One receive that does not wait: kNothingWaiting when no byte has arrived yet.
inline constexpr long kNothingWaiting = -2;
long socket_recv_now(SocketHandle socket, void* buffer, std::size_t capacity);
// One send that does not wait: kNothingWaiting when the socket has no room yet.
long socket_send_now(SocketHandle socket, const void* data, std::size_t length);

enum WaitEvent : unsigned { kWaitRead = 1, kWaitWrite = 2 };
// Waits until the socket is ready for one of the events. Returns 1 with the ready events in
// `ready`, 0 on time-out, -1 on error. A hang-up or error condition counts as readable (the
// next receive reports it) and as writable.
int socket_wait(SocketHandle socket, unsigned events, std::chrono::milliseconds timeout,
                unsigned* ready);
// Acknowledges received data at once instead of after the delayed-ACK timer. The kernel drops
// back to delayed acknowledgements by itself, so a receiver that wants this asks after each
// receive. Best effort: the last socket error stays as it was.
void socket_quick_ack(SocketHandle socket);
int socket_close(SocketHandle socket);
// Shuts both directions down: a receive or wait blocked on another thread returns at once.
int socket_shutdown(SocketHandle socket);

}  // namespace qel
