/*
 * Opens and closes the sd-bus connection behind SystemBus and turns bus failures into text. Any
 * failed step leaves bus_ null and error_ negative, so callers check get() before using the bus.
 */
#include "afterrun/system_bus.h"
#include "platform/message_format.h"

#include <cstring>

namespace qel {

SystemBus::SystemBus(const BusAddress& where) {
  if (where.address.empty()) {
    error_ = sd_bus_open_system(&bus_);
  } else {
    error_ = sd_bus_new(&bus_);
    if (error_ >= 0) error_ = sd_bus_set_address(bus_, where.address.c_str());
    if (error_ >= 0) error_ = sd_bus_set_bus_client(bus_, 1);
    if (error_ >= 0) error_ = sd_bus_start(bus_);
  }
  // A failure at any step releases the half-built bus. open_error_text() later negates error_ to
  // look up the errno text.
  if (error_ < 0) {
    sd_bus_unref(bus_);
    bus_ = nullptr;
    return;
  }
  // A successful step may return a positive value, so error_ is reset to 0 here.
  error_ = 0;
  // Lets the system ask the user for the right to shut down (a password prompt of its own).
  sd_bus_set_allow_interactive_authorization(bus_, 1);
}

SystemBus::~SystemBus() {
  sd_bus_flush_close_unref(bus_);
}

std::string SystemBus::open_error_text() const {
  return "cannot connect to the system bus: " + systemErrorText(-error_);
}

std::string BusError::text(int result) const {
  if (error_.message != nullptr && *error_.message != '\0') return error_.message;
  if (error_.name != nullptr) return error_.name;
  // result may be a negative errno or a positive one; its magnitude picks the text either way.
  return systemErrorText(result < 0 ? -result : result);
}

}  // namespace qel
