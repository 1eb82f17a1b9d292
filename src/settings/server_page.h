// The server page as logic: what its fields show when it opens, which fields a range mode
// enables, switching server slots, the checks run whenever the form is read, and the
// conversions of OK. The page itself is drawn by a front end.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "settings/run_settings.h"

namespace qel {

inline constexpr std::string_view kServerPageTitle = "Server Specification";
// The framework's own message for a number outside its range.
inline constexpr std::string_view kPortRangeMessage =
    "Please enter an integer between 0 and 65535.";
inline constexpr std::string_view kConnectionsRangeMessage =
    "Please enter an integer between 1 and 50.";
inline constexpr std::string_view kLevelRangeMessage = "Please enter an integer between 0 and 9.";

// What the page's controls hold.
struct ServerPageFields {
  std::string server;
  std::string userid;
  std::string password;
  std::string port_text;
  bool tls = false;                    // the "Use TLS" box
  std::string connections_text = "1";  // the selected slot's connections
  std::string level_text = "0";        // and its download level
  bool compress_headers = true;        // "Compress header scans" when the server offers it
  bool compress_all = false;           // and downloads too
  int range_mode = 3;  // 0 all, 1 since a date, 2 last run minus days, 3 last n articles
  std::string month;   // MM
  std::string day;     // DD
  std::string year;    // YYYY
  std::string days_text;
  std::string n_text;
  int slot = 0;                                      // the selected server radio
  std::array<std::string, kServerSlots> slot_texts;  // encoded as in the settings
  // Each slot's "Use for downloads" box. The selected server scans and always downloads; its
  // box is kept for when another slot is chosen.
  std::array<bool, kServerSlots> downloads{};
};

struct RangeFieldEnabling {
  bool date = false;  // MM, DD, YYYY
  bool days = false;
  bool n = false;
};
RangeFieldEnabling range_field_enabling(int range_mode);

// The fields when the page opens. With all five slots empty, slot 0 takes the current server.
ServerPageFields show_server_page(const RunSettings& settings);

// The "Use TLS" box changed: the usual port of the one becomes the usual port of the other.
void set_server_page_tls(ServerPageFields& page, bool tls);

// The caption of a server radio: the slot's server name, at most 256 characters; empty for an
// empty slot.
std::string server_slot_caption(std::string_view slot_text);

// What a slot's row says of its part in downloads: "scans, level 0, 4 connections" for the
// selected one (from the form), "level 1, 2 connections" for one marked for downloads, "not
// used for downloads" otherwise; empty for an empty slot.
std::string server_slot_use(const ServerPageFields& page, int slot);

struct ServerPageCheck {
  enum class Focus { none, password, days, n, year, month, day, port, connections, level };
  bool accepted = true;
  std::string message;  // for Status Messages
  Focus focus = Focus::none;
};

// The checks run each time the form is read. A one-character month or day gets its leading
// "0" in the field.
ServerPageCheck check_server_page(ServerPageFields& page);

// Another server radio: the form is read and checked, the current fields go into the current
// slot, and the chosen slot's fields are loaded. On a failed check nothing moves.
ServerPageCheck choose_server_slot(ServerPageFields& page, int slot);

// OK: checks the form and, when it passes, converts it into the settings (the caller saves
// them). On a failed check the settings are left alone.
ServerPageCheck server_page_ok(ServerPageFields& page, RunSettings& settings);

}  // namespace qel
