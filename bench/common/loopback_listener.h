// A listening TCP socket on 127.0.0.1 at a port the system picks, for benchmark servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qel::bench {

struct LoopbackListener {
  int fd = -1;
  int port = 0;

  // False when no socket could be bound and listened on.
  bool open() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
      return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return true;
  }
  ~LoopbackListener() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace qel::bench
