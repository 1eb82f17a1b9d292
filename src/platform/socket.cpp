#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace qel {

namespace {

// The platform's per-thread error slot, as WSAGetLastError keeps it.
thread_local int t_last_socket_error = 0;

int fail_with_errno() {
  t_last_socket_error = socket_error_from_errno(errno);
  return -1;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int last_socket_error() {
  return t_last_socket_error;
}
void set_last_socket_error(int code) {
  t_last_socket_error = code;
}

int socket_error_from_errno(int e) {
  switch (e) {
    case 0:
      return 0;
    case ENOMEM:
      return wsa::kNotEnoughMemory;
    case EINTR:
      return wsa::kInterrupted;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE:
      return 10024;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      return wsa::kWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
    case EBADF:
      return wsa::kNotSocket;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return wsa::kSocketTypeNotSupported;
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return wsa::kAddressFamilyNotSupported;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return wsa::kConnectionAborted;
    case ECONNRESET:
      return wsa::kConnectionReset;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
    case ESHUTDOWN:
      return wsa::kShutdown;
    case ETIMEDOUT:
      return wsa::kTimedOut;
    case ECONNREFUSED:
      return wsa::kConnectionRefused;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return wsa::kSystemCallFailure;
  }
}

int socket_error_from_lookup(int result, int posix_errno) {
  switch (result) {
    case 0:
      return 0;
    case EAI_NONAME:
      return wsa::kHostNotFound;
    case EAI_AGAIN:
      return wsa::kTryAgain;
    case EAI_FAIL:
      return wsa::kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return wsa::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return wsa::kNoData;
#endif
    case EAI_MEMORY:
      return wsa::kNotEnoughMemory;
    case EAI_FAMILY:
      return wsa::kAddressFamilyNotSupported;
    case EAI_SOCKTYPE:
      return wsa::kSocketTypeNotSupported;
    case EAI_BADFLAGS:
      return wsa::kInvalidArgument;
    case EAI_SERVICE:
      return 10109;  // WSATYPE_NOT_FOUND
    case EAI_SYSTEM:
      return socket_error_from_errno(posix_errno);
    default:
      return wsa::kNoRecovery;
  }
}

std::string to_string(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
  inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in4->sin_port));
}

int lookup_service(std::string_view service, std::uint16_t& port) {
  if (parse_port(service, port)) {
    t_last_socket_error = 0;
    return 0;
  }
  const std::string name(service);
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  const int rc = getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found);
  if (rc != 0 || found == nullptr) {
    // Windows reports an unknown service as "not found" of the resolver.
    t_last_socket_error = rc == ERANGE ? wsa::kNoRecovery : wsa::kHostNotFound;
    return -1;
  }
  port = ntohs(static_cast<std::uint16_t>(found->s_port));
  t_last_socket_error = 0;
  return 0;
}

int lookup_host(std::string_view host, std::uint16_t port, std::vector<SocketAddress>& addresses) {
  addresses.clear();
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  // A numeric address never needs the resolver; try that form first.
  hints.ai_flags = AI_NUMERICHOST;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    hints.ai_flags = 0;
    rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  }
  if (rc != 0) {
    t_last_socket_error = socket_error_from_lookup(rc, errno);
    return -1;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    if (a->ai_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    }
    addresses.push_back(address);
  }
  freeaddrinfo(list);
  if (addresses.empty()) {
    t_last_socket_error = wsa::kNoData;
    return -1;
  }
  t_last_socket_error = 0;
  return 0;
}

SocketHandle socket_create(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail_with_errno();
  t_last_socket_error = 0;
  return fd;
}

int socket_connect(SocketHandle socket, const SocketAddress& address) {
  int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  if (rc != 0 && errno == EINTR) {
    // The connection goes on in the background; wait for its outcome.
    pollfd p{socket, POLLOUT, 0};
    while ((rc = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return fail_with_errno();
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail_with_errno();
    if (error != 0) {
      errno = error;
      return fail_with_errno();
    }
    rc = 0;
  }
  if (rc != 0) return fail_with_errno();
  t_last_socket_error = 0;
  return 0;
}

long socket_send(SocketHandle socket, const void* data, std::size_t length) {
  ssize_t n;
  while ((n = ::send(socket, data, length, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) return fail_with_errno();
  t_last_socket_error = 0;
  return static_cast<long>(n);
}

long socket_recv(SocketHandle socket, void* buffer, std::size_t capacity) {
  ssize_t n;
  while ((n = ::recv(socket, buffer, capacity, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return fail_with_errno();
  t_last_socket_error = 0;
  return static_cast<long>(n);
}

long socket_recv_now(SocketHandle socket, void* buffer, std::size_t capacity) {
  ssize_t n;
  while ((n = ::recv(socket, buffer, capacity, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      t_last_socket_error = 0;
      return kNothingWaiting;
    }
    return fail_with_errno();
  }
  t_last_socket_error = 0;
  return static_cast<long>(n);
}

long socket_send_now(SocketHandle socket, const void* data, std::size_t length) {
  ssize_t n;
  while ((n = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      t_last_socket_error = 0;
      return kNothingWaiting;
    }
    return fail_with_errno();
  }
  t_last_socket_error = 0;
  return static_cast<long>(n);
}

void socket_quick_ack(SocketHandle socket) {
  const int saved = errno;
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  errno = saved;
}

int socket_wait(SocketHandle socket, unsigned events, std::chrono::milliseconds timeout,
                unsigned* ready) {
  using Clock = std::chrono::steady_clock;
  if (ready != nullptr) *ready = 0;
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  const auto deadline = Clock::now() + timeout;
  pollfd p{socket, 0, 0};
  if (events & kWaitRead) p.events |= POLLIN;
  if (events & kWaitWrite) p.events |= POLLOUT;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const long long ms = left.count() < 0 ? 0 : left.count();
    const int rc = ::poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail_with_errno();
    }
    if (rc == 0) {
      if (Clock::now() < deadline) continue;  // a wait longer than poll can take at once
      t_last_socket_error = 0;
      return 0;
    }
    if (p.revents & POLLNVAL) {
      t_last_socket_error = wsa::kNotSocket;
      return -1;
    }
    unsigned got = 0;
    const bool broken = (p.revents & (POLLERR | POLLHUP)) != 0;
    if ((p.revents & POLLIN) || broken) got |= events & kWaitRead;
    if ((p.revents & POLLOUT) || broken) got |= events & kWaitWrite;
    if (ready != nullptr) *ready = got;
    t_last_socket_error = 0;
    return 1;
  }
}

int socket_close(SocketHandle socket) {
  // A close that is interrupted has still released the descriptor on Linux: never retry it.
  if (::close(socket) != 0 && errno != EINTR) return fail_with_errno();
  t_last_socket_error = 0;
  return 0;
}

int socket_shutdown(SocketHandle socket) {
  if (::shutdown(socket, SHUT_RDWR) != 0) return fail_with_errno();
  t_last_socket_error = 0;
  return 0;
}

}  // namespace qel
