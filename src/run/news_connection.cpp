#include "run/news_connection.h"

#include <algorithm>
#include <string>

#include "platform/tcp_stream.h"
#include "platform/tls_stream.h"

namespace qel {

std::unique_ptr<ByteStream> make_news_stream(const RunSettings& settings) {
  return make_news_stream(settings.nntp_tls, settings.tls_ca_file);
}

std::unique_ptr<ByteStream> make_news_stream(bool tls, const std::string& ca_file) {
  if (tls) return std::make_unique<TlsStream>(TlsOptions{ca_file});
  return std::make_unique<TcpStream>();
}

void set_news_server(NntpSession& session, const RunSettings& settings) {
  session.host = settings.news_server;
  session.port = std::to_string(settings.nntp_port);
  session.user_id = settings.userid;
  session.password = settings.user2;
  session.compress = settings.compress_all;
}

bool select_group(NntpSession& session, std::string_view group, RunGate& gate,
                  const ConnectSteps& steps) {
  const std::string command = "GROUP " + std::string(group) + "\r\n";
  if (!steps.quiet) steps.log(command);
  if (!gate.pass()) return false;
  BoundedText reply(4096);
  send_command(session, command, reply);
  const bool selected = reply.view().starts_with("2");
  if (!steps.quiet || !selected) steps.log(reply.view());
  if (!selected) session.close();
  return selected;
}

ConnectResult connect_session(NntpSession& session, std::string_view group, RunGate& gate,
                              const ConnectSteps& steps, std::string* refusal) {
  session.close();
  session.read_buffers().free_read_buffers();
  const int attempts = steps.quiet ? 1 : std::max(1, steps.attempts);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!gate.pass()) return ConnectResult::failed;
    BoundedText status(32768);
    const bool opened = open_news_server(session, status) != kNoSocket;
    if (!opened && steps.stop_on_too_many && refused_as_too_many(status.view())) {
      if (refusal != nullptr) {
        const std::string_view text = status.view();
        *refusal = std::string(text.substr(0, text.find_first_of("\r\n")));
      }
      return ConnectResult::too_many;
    }
    if (!steps.quiet || !opened) steps.log(status.view());
    if (opened) {
      if (group.empty() || select_group(session, group, gate, steps)) {
        return ConnectResult::connected;
      }
      return ConnectResult::failed;
    }
    if (steps.quiet) break;
    steps.log("Will Sleep for 2 minutes and try again");
    if (!steps.sleep(steps.wait)) break;
  }
  return ConnectResult::failed;
}

}  // namespace qel
