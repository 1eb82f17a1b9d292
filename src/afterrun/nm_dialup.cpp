#include "afterrun/nm_dialup.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace qel {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kSettingsConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr std::uint64_t kProbeTimeoutUsec = 5ULL * 1000 * 1000;

// A failed call as a code that cannot be mistaken for one with a meaning of its own.
int failure_code(int result) {
  const int code = result < 0 ? -result : result;
  if (code == ENOMEM) return kDialupNoMemory;
  if (code == 0 || code == kDialupInvalidHandle || code == kDialupNoMemory) return EIO;
  return code;
}

bool object_gone(const BusError& error) {
  return error.has_name(SD_BUS_ERROR_UNKNOWN_OBJECT) ||
         error.has_name(SD_BUS_ERROR_UNKNOWN_METHOD) ||
         error.has_name(SD_BUS_ERROR_UNKNOWN_INTERFACE);
}

// The "type" of the "bluetooth" setting ("dun" or "panu") in a GetSettings reply, or empty.
std::string bluetooth_type(sd_bus_message* m) {
  std::string type;
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return type;
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const char* setting = nullptr;
    if (sd_bus_message_read(m, "s", &setting) < 0) return type;
    if (std::string_view(setting) != "bluetooth") {
      if (sd_bus_message_skip(m, "a{sv}") < 0) return type;
    } else {
      if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return type;
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return type;
        if (std::string_view(key) == "type" && sd_bus_message_enter_container(m, 'v', "s") > 0) {
          const char* value = nullptr;
          if (sd_bus_message_read(m, "s", &value) >= 0) type = value;
          sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
          return type;
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  return type;
}

}  // namespace

NetworkManagerDialup::NetworkManagerDialup(const BusAddress& where) : bus_(where) {}

std::string NetworkManagerDialup::probe(const BusAddress& where) {
  SystemBus bus(where);
  if (bus.get() == nullptr) return bus.open_error_text();
  BusError error;
  BusMessage call;
  int r = sd_bus_message_new_method_call(bus.get(), call.out(), "org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetNameOwner");
  if (r >= 0) r = sd_bus_message_append(call.get(), "s", kService);
  // The window waits for this when it opens: a stuck bus must not hold it long.
  if (r >= 0) r = sd_bus_call(bus.get(), call.get(), kProbeTimeoutUsec, error.get(), nullptr);
  return r < 0 ? error.text(r) : std::string();
}

bool NetworkManagerDialup::is_dialup(const std::string& path) {
  BusError error;
  char* type = nullptr;
  if (sd_bus_get_property_string(bus_.get(), kService, path.c_str(), kActive, "Type", error.get(),
                                 &type) < 0) {
    return false;  // gone since it was listed
  }
  const std::string kind(type);
  free(type);
  if (kind == "pppoe" || kind == "adsl" || kind == "gsm" || kind == "cdma") return true;
  if (kind != "bluetooth") return false;
  // A Bluetooth connection dials up only in its DUN form; PAN is a network link.
  BusError path_error;
  BusMessage connection;
  if (sd_bus_get_property(bus_.get(), kService, path.c_str(), kActive, "Connection",
                          path_error.get(), connection.out(), "o") < 0) {
    return false;
  }
  const char* settings_path = nullptr;
  if (sd_bus_message_read(connection.get(), "o", &settings_path) < 0) return false;
  BusError settings_error;
  BusMessage settings;
  if (sd_bus_call_method(bus_.get(), kService, settings_path, kSettingsConnection, "GetSettings",
                         settings_error.get(), settings.out(), "") < 0) {
    return false;
  }
  return bluetooth_type(settings.get()) == "dun";
}

int NetworkManagerDialup::enumerate_connections(int room,
                                                std::vector<DialupConnection>& connections) {
  connections.clear();
  if (bus_.get() == nullptr) return failure_code(bus_.open_error());
  BusError error;
  BusMessage reply;
  int r = sd_bus_get_property(bus_.get(), kService, kManagerPath, kManager, "ActiveConnections",
                              error.get(), reply.out(), "ao");
  if (r < 0) return failure_code(r);
  std::vector<std::string> paths;
  if ((r = sd_bus_message_enter_container(reply.get(), 'a', "o")) < 0) return failure_code(r);
  const char* path = nullptr;
  while ((r = sd_bus_message_read(reply.get(), "o", &path)) > 0) paths.emplace_back(path);
  if (r < 0) return failure_code(r);
  int code = kDialupOk;
  for (const auto& p : paths) {
    if (!is_dialup(p)) continue;
    if (static_cast<int>(connections.size()) == room) {
      code = kDialupBufferTooSmall;
      break;
    }
    connections.push_back({p});
  }
  return code;
}

int NetworkManagerDialup::hang_up(const DialupConnection& connection) {
  if (bus_.get() == nullptr) return failure_code(bus_.open_error());
  BusError error;
  const int r =
      sd_bus_call_method(bus_.get(), kService, kManagerPath, kManager, "DeactivateConnection",
                         error.get(), nullptr, "o", connection.handle.c_str());
  return r < 0 ? failure_code(r) : kDialupOk;
}

int NetworkManagerDialup::connect_status(const DialupConnection& connection) {
  if (bus_.get() == nullptr) return failure_code(bus_.open_error());
  BusError error;
  std::uint32_t state = 0;
  const int r = sd_bus_get_property_trivial(bus_.get(), kService, connection.handle.c_str(),
                                            kActive, "State", error.get(), 'u', &state);
  if (r >= 0) return kDialupOk;
  return object_gone(error) ? kDialupInvalidHandle : failure_code(r);
}

}  // namespace qel
