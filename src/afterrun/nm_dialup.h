// Dial-up connections as NetworkManager knows them: its active connections of a dial-up kind
// (PPPoE and ADSL, mobile broadband, Bluetooth dial-up networking). Hanging one up
// deactivates it; it is gone once its active-connection object no longer exists.
#pragma once

#include <string>

#include "afterrun/dialup_api.h"
#include "afterrun/system_bus.h"

namespace qel {

class NetworkManagerDialup : public DialupApi {
 public:
  // Connects for the life of the object; a failed connection makes every operation fail.
  explicit NetworkManagerDialup(const BusAddress& where);

  // Empty when NetworkManager is on the bus; otherwise the bus's text for why it is not.
  static std::string probe(const BusAddress& where);

  int enumerate_connections(int room, std::vector<DialupConnection>& connections) override;
  int hang_up(const DialupConnection& connection) override;
  int connect_status(const DialupConnection& connection) override;

 private:
  bool is_dialup(const std::string& path);

  SystemBus bus_;
};

}  // namespace qel
