// A connection to the system's message bus (sd-bus), owned for the length of one operation.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace qel {

// Where the system bus is: empty for the machine's own, otherwise a D-Bus address (tests use
// a private bus of their own).
struct BusAddress {
  std::string address;
};

class SystemBus {
 public:
  explicit SystemBus(const BusAddress& where);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // Null when the connection failed; open_error() then says why.
  sd_bus* get() const { return bus_; }
  int open_error() const { return error_; }  // a negative errno
  std::string open_error_text() const;

 private:
  sd_bus* bus_ = nullptr;
  int error_ = 0;
};

// An sd_bus_error freed on every path.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  sd_bus_error* get() { return &error_; }
  bool has_name(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
  // The bus's text for a failed call; the errno text when the call failed before it was sent.
  std::string text(int result) const;

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// An sd_bus_message reference released on every path.
class BusMessage {
 public:
  BusMessage() = default;
  ~BusMessage() { sd_bus_message_unref(message_); }
  BusMessage(const BusMessage&) = delete;
  BusMessage& operator=(const BusMessage&) = delete;

  sd_bus_message** out() { return &message_; }
  sd_bus_message* get() const { return message_; }

 private:
  sd_bus_message* message_ = nullptr;
};

}  // namespace qel
