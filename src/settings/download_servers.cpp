#include "settings/download_servers.h"

#include <algorithm>

namespace qel {

namespace {

bool same_server(const ServerSlot& slot, const RunSettings& settings) {
  return slot.server == settings.news_server && slot.port == settings.nntp_port;
}

}  // namespace

std::vector<FillServer> fill_servers_of_slots(const RunSettings& settings) {
  std::vector<FillServer> servers;
  for (int i = 0; i < kServerSlots; ++i) {
    if (i == settings.news_server_check) continue;
    const ServerSlot slot = decode_server_slot(settings.news_server_slots[i]);
    if (slot.server.empty() || !slot.downloads || same_server(slot, settings)) continue;
    servers.push_back({slot.server, slot.port, slot.tls, slot.userid, slot.password, slot.level,
                       slot.connections});
  }
  std::stable_sort(servers.begin(), servers.end(),
                   [](const FillServer& a, const FillServer& b) { return a.level < b.level; });
  return servers;
}

int chosen_server_level(const RunSettings& settings) {
  if (settings.news_server_check < 0 || settings.news_server_check >= kServerSlots) return 0;
  const ServerSlot slot =
      decode_server_slot(settings.news_server_slots[settings.news_server_check]);
  return same_server(slot, settings) ? slot.level : 0;
}

}  // namespace qel
