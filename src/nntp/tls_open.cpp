#include "nntp/tls_open.h"

#include <string>

#include "nntp/socket_error_text.h"

namespace qel {

SocketHandle tls_open(ByteStream& stream, std::string_view host, std::chrono::milliseconds timeout,
                      BoundedText& error) {
  std::string reason;
  const ByteStream::HandshakeResult result = stream.handshake(host, timeout, reason);
  if (result == ByteStream::HandshakeResult::done) return stream.handle();
  if (reason.empty()) reason = socket_error_text();
  const std::string host_text(host);
  if (result == ByteStream::HandshakeResult::not_verified) {
    error.assign("494tls_open:  certificate verify failed for host " + host_text + " (" + reason +
                 ")");
  } else {
    error.assign("494tls_open:  TLS handshake failed for host " + host_text + " (" + reason + ")");
  }
  stream.close();
  return kNoSocket;
}

}  // namespace qel
