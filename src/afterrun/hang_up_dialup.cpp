#include "afterrun/hang_up_dialup.h"

#include <thread>

#include "platform/message_format.h"

namespace qel {

namespace {

bool operations_found(std::string& text, const DialupApi& api) {
  struct Named {
    DialupOperation operation;
    const char* line;
  };
  static constexpr Named kOperations[] = {
      {DialupOperation::enumerate_connections,
       "Cannot get proc address for RasEnumConnections from rasapi32.dll\r\n"},
      {DialupOperation::hang_up, "Cannot get proc address for RasHangUp from rasapi32.dll\r\n"},
      {DialupOperation::connect_status,
       "Cannot get proc address for RasGetConnectStatus from rasapi32.dll\r\n"},
  };
  bool all = true;
  for (const auto& op : kOperations) {
    if (!api.has_operation(op.operation)) {
      text += op.line;
      all = false;
    }
  }
  return all;
}

bool goes_down(DialupApi& api, const DialupConnection& connection, const DialupPolls& polls) {
  for (int query = 0; query < polls.status_queries; ++query) {
    if (api.connect_status(connection) == kDialupInvalidHandle) return true;
    if (query + 1 < polls.status_queries) std::this_thread::sleep_for(polls.wait);
  }
  return false;
}

int hang_up_all(std::string& text, DialupApi& api, const DialupPolls& polls) {
  std::vector<DialupConnection> connections;
  const int code = api.enumerate_connections(kDialupTableRoom, connections);
  if (code == kDialupBufferTooSmall) {
    // The connections that fit are still hung up below.
    text += formatText("Error enumerating dialup connections, buffer too small\r\n%s", "");
  } else if (code == kDialupNoMemory) {
    text += "Error enumerating dialup connections, out of memory\r\n";
  } else if (code != kDialupOk) {
    text += formatText("Error enumerating dialup connections, error code = %d\r\n", code);
  }
  if (connections.size() > static_cast<std::size_t>(kDialupTableRoom)) {
    connections.resize(kDialupTableRoom);
  }
  int terminated = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (const int hang_up = api.hang_up(connections[i]); hang_up != kDialupOk) {
      text += formatText("Error hanging up dialup connections %d, error code = %d\r\n",
                         static_cast<int>(i), hang_up);
      continue;
    }
    if (goes_down(api, connections[i], polls)) ++terminated;
  }
  return terminated;
}

}  // namespace

void hangUpDialup(std::string& text, DialupApi* api, const DialupPolls& polls) {
  int terminated = 0;
  if (api != nullptr && operations_found(text, *api)) terminated = hang_up_all(text, *api, polls);
  if (terminated > 1) {
    text += formatText("%d Dialup connections terminated\r\n", terminated);
  } else if (terminated == 1) {
    text += "Dialup connection terminated\r\n";
  } else {
    text += "No Dialup connections terminated\r\n";
  }
}

}  // namespace qel
