// A connection to the news server the settings name, as a run makes it: the stream (TLS with
// verified certificates and the extra CA file, or plain TCP), host, port and log-in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nntp/session.h"
#include "platform/byte_stream.h"
#include "run/run_events.h"
#include "settings/run_settings.h"

namespace qel {

std::unique_ptr<ByteStream> make_news_stream(const RunSettings& settings);
// The same for any server: TLS (certificates verified, the extra CA file trusted) or plain TCP.
std::unique_ptr<ByteStream> make_news_stream(bool tls, const std::string& ca_file);

// Host, port, user id and password from the settings; compression when asked for every
// connection.
void set_news_server(NntpSession& session, const RunSettings& settings);

// How the run opens one of its connections again: the run's own and the download's extra ones
// go through the same attempts, waits and log lines.
struct ConnectSteps {
  int attempts = 7;
  std::chrono::milliseconds wait{std::chrono::minutes(2)};
  // A first log-in of an extra connection: one attempt and no wait after it, and a log-in that
  // works logs nothing (so the log of a run over several connections reads as with one);
  // failures are logged all the same.
  bool quiet = false;
  // A "too many connections" answer ends the attempts unlogged: asked again, the server would
  // refuse again. The caller reports it once.
  bool stop_on_too_many = false;
  // A line for the run log.
  std::function<void(std::string_view)> log;
  // The wait between attempts; false when the run (or the caller) gives up meanwhile.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

enum class ConnectResult { connected, failed, too_many };

// Closes the session, opens it again (greeting, log-in) and selects the group when one is
// given. Every attempt passes the gate and logs the server's status; a failed one logs "Will
// Sleep for 2 minutes and try again" and waits, the last one too. With too_many, `refusal`
// gets the server's answer.
ConnectResult connect_session(NntpSession& session, std::string_view group, RunGate& gate,
                              const ConnectSteps& steps, std::string* refusal = nullptr);

// GROUP on an open connection, logged as connect_session logs it; false when not selected (a
// status other than "2" closes the connection).
bool select_group(NntpSession& session, std::string_view group, RunGate& gate,
                  const ConnectSteps& steps);

// A "too many connections" answer to a log-in.
inline bool refused_as_too_many(std::string_view status) {
  return status.starts_with("502") || status.starts_with("400");
}

}  // namespace qel
