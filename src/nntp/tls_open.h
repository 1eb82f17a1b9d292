// The second step of opening a connection: what the stream adds on top of TCP, the TLS
// handshake with the check of the server's certificate for an encrypted stream.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/bounded_text.h"
#include "platform/byte_stream.h"

namespace qel {

// On a stream that tcp_open() connected to the host. Returns the socket, or -1 with a 494
// text written over the error text (naming the host and the reason); the stream is then
// closed. A plain stream passes at once.
SocketHandle tls_open(ByteStream& stream, std::string_view host, std::chrono::milliseconds timeout,
                      BoundedText& error);

}  // namespace qel
