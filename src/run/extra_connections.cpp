#include "run/extra_connections.h"

#include <algorithm>

#include "nntp/transport.h"
#include "platform/bounded_text.h"

namespace qel {

std::vector<ExtraConnection*> ExtraConnections::take(int count) {
  const auto wanted = static_cast<std::size_t>(std::max(0, count));
  std::stable_partition(connections_.begin(), connections_.end(),
                        [](const auto& c) { return c->session->connected(); });
  while (connections_.size() > wanted) {
    close(*connections_.back(), true);
    connections_.pop_back();
  }
  while (connections_.size() < wanted) {
    auto connection = std::make_unique<ExtraConnection>();
    connection->session = factory_();
    connections_.push_back(std::move(connection));
  }
  std::vector<ExtraConnection*> out;
  for (const auto& c : connections_) out.push_back(c.get());
  return out;
}

void ExtraConnections::close(ExtraConnection& connection, bool quit) {
  NntpSession& session = *connection.session;
  if (quit && session.connected()) {
    // Its answer tells nothing the run needs: not waited for.
    BoundedText error(512);
    writen(session.stream(), "QUIT\r\n", error);
  }
  session.close();
  session.read_buffers().free_read_buffers();
  connection.group.clear();
}

void ExtraConnections::close_all(bool quit) {
  for (const auto& c : connections_) close(*c, quit);
}

int ExtraConnections::open_count() const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->session->connected(); }));
}

CompressionCounts ExtraConnections::compression_counts() const {
  CompressionCounts sum;
  for (const auto& c : connections_) {
    sum.received += c->session->compression_counts().received;
    sum.inflated += c->session->compression_counts().inflated;
  }
  return sum;
}

bool idle_connection_usable(NntpSession& session) {
  if (!session.connected()) return false;
  if (session.read_buffers().unread(session.socket()) > 0) return false;
  char byte = 0;
  return session.stream().read_now(&byte, 1) == kNothingWaiting;
}

}  // namespace qel
