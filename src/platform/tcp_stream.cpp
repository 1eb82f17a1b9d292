#include "platform/tcp_stream.h"

namespace qel {

namespace {

long interrupted() {
  set_last_socket_error(wsa::kInterrupted);
  return -1;
}

}  // namespace

TcpStream::~TcpStream() {
  close();
}

ByteStream::ConnectResult TcpStream::connect(const SocketAddress& address) {
  SocketHandle fd;
  {
    std::lock_guard lock(mutex_);
    if (stopped()) {
      interrupted();
      return ConnectResult::failed;
    }
    if (const SocketHandle old = socket_.exchange(kNoSocket); old != kNoSocket) socket_close(old);
    fd = socket_create(address.family());
    if (fd == kNoSocket) return ConnectResult::no_socket;
    socket_.store(fd, std::memory_order_release);
  }
  // Not under the lock: a shutdown from another thread must be able to abort the connect.
  if (socket_connect(fd, address) == 0 && !stopped()) return ConnectResult::connected;
  const int error = stopped() ? wsa::kInterrupted : last_socket_error();
  close();
  set_last_socket_error(error);
  return ConnectResult::failed;
}

long TcpStream::write_some(const char* data, std::size_t length) {
  if (stopped()) return interrupted();
  return socket_send(handle(), data, length);
}

long TcpStream::read_some(char* buffer, std::size_t capacity) {
  if (stopped()) return interrupted();
  return socket_recv(handle(), buffer, capacity);
}

long TcpStream::read_now(char* buffer, std::size_t capacity) {
  if (stopped()) return interrupted();
  return socket_recv_now(handle(), buffer, capacity);
}

int TcpStream::wait(unsigned events, std::chrono::milliseconds timeout, unsigned* ready) {
  if (stopped()) return static_cast<int>(interrupted());
  const int rc = socket_wait(handle(), events, timeout, ready);
  // A shutdown during the wait shows as readiness; report it as the interruption it is.
  if (rc > 0 && stopped()) return static_cast<int>(interrupted());
  return rc;
}

void TcpStream::close() {
  std::lock_guard lock(mutex_);
  const int saved = last_socket_error();
  if (const SocketHandle fd = socket_.exchange(kNoSocket); fd != kNoSocket) socket_close(fd);
  set_last_socket_error(saved);
}

void TcpStream::shutdown() {
  std::lock_guard lock(mutex_);
  stopped_.store(true, std::memory_order_release);
  const int saved = last_socket_error();
  if (const SocketHandle fd = socket_.load(); fd != kNoSocket) socket_shutdown(fd);
  set_last_socket_error(saved);
}

}  // namespace qel
