#include "run/news_connection.h"

#include <string>

#include "platform/tcp_stream.h"
#include "platform/tls_stream.h"

namespace qel {

std::unique_ptr<ByteStream> make_news_stream(const RunSettings& settings) {
  if (settings.nntp_tls) return std::make_unique<TlsStream>(TlsOptions{settings.tls_ca_file});
  return std::make_unique<TcpStream>();
}

void set_news_server(NntpSession& session, const RunSettings& settings) {
  session.host = settings.news_server;
  session.port = std::to_string(settings.nntp_port);
  session.user_id = settings.userid;
  session.password = settings.user2;
  session.compress = settings.compress_all;
}

}  // namespace qel
