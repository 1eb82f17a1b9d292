// The download's extra connections at work for the header scan: they fetch slices of a long
// overview side by side with the run's own connection.
#include <string>

#include "platform/message_format.h"
#include "run/run_driver.h"

namespace qel {

HeaderScan::ListingConnections Run::listing_connections(const std::string& group) {
  HeaderScan::ListingConnections out;
  const std::vector<ExtraConnection*> extras = extra_connections_.take(connections_ - 1);
  const bool compress = shared_.settings.compress_headers || shared_.settings.compress_all;
  for (ExtraConnection* extra : extras) {
    NntpSession& session = *extra->session;
    // One the server let go while it was idle is logged in again like a new one.
    if (session.connected() && !idle_connection_usable(session)) session.close();
    if (!session.connected()) session.compress = compress;
    out.sessions.push_back(&session);
    out.ready.push_back(session.connected() && extra->group == group);
  }
  // On the connection's own thread: each touches only its own connection.
  out.connect = [this, extras, group](std::size_t index, bool first_time,
                                      const ParallelListing::ConnectHooks& hooks) {
    ConnectSteps steps;
    steps.attempts = shared_.limits.reconnect_attempts;
    steps.wait = shared_.limits.reconnect_wait;
    steps.log = hooks.log;
    steps.sleep = hooks.sleep;
    if (index == 0) {
      return connect_session(session_, group, shared_.gate, steps) == ConnectResult::connected;
    }
    ExtraConnection& extra = *extras[index - 1];
    // A first log-in that works logs nothing, so the log reads as with one connection.
    steps.quiet = first_time;
    steps.stop_on_too_many = true;
    if (first_time && extra.session->connected()) {
      // Open in another group: the connection stays, the group changes.
      if (select_group(*extra.session, group, shared_.gate, steps)) {
        extra.group = group;
        return true;
      }
    }
    std::string refusal;
    const ConnectResult result =
        connect_session(*extra.session, group, shared_.gate, steps, &refusal);
    extra.group = result == ConnectResult::connected ? group : std::string();
    if (result == ConnectResult::too_many) {
      hooks.log(
          formatText("The server refused a connection (%s), scanning over fewer "
                     "connections%s",
                     refusal.c_str(), "\r\n"));
    }
    return result == ConnectResult::connected;
  };
  return out;
}

void Run::end_listing_connections() {
  if (shared_.settings.compress_all) return;
  for (ExtraConnection* extra : extra_connections_.take(connections_ - 1)) {
    if (!extra->session->deflate_active()) continue;
    extra->session->close();
    extra->group.clear();
  }
}

}  // namespace qel
