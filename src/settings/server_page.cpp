/*
 * Moves server settings between RunSettings and ServerPageFields, the page's editable texts.
 * show_server_page fills the fields. The selected slot lives in separate fields (server, userid,
 * password, port, TLS, connections, level), the others only as encoded texts in slot_texts, with
 * each slot's downloads box in page.downloads. choose_server_slot and server_page_ok validate
 * first, then store the selected slot's fields and the downloads boxes back into slot_texts. The
 * first then loads another slot, while the second copies everything into RunSettings.
 */
#include "settings/server_page.h"

#include "settings/download_servers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace qel {

namespace {

// Slot captions are cut to this many bytes.
constexpr std::size_t kCaptionMax = 256;

// The text as a whole decimal number; false for empty text, other characters or overflow.
bool whole_number(std::string_view text, long long& value) {
  if (text.empty()) return false;
  // from_chars takes an optional minus but no plus or blanks, and the whole text must be consumed:
  // "-5" passes here and fails later range checks, "5 " fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The number at the start of the text, as a C reader of a number field takes it.
bool leading_number(std::string_view text, long long& value) {
  // Unlike whole_number, trailing text is allowed: "12abc" gives 12; empty or non-numeric text
  // fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

std::int32_t number_or(std::string_view text, std::int32_t fallback) {
  long long value = 0;
  // A value outside int32, such as "99999999999", also gives the fallback.
  if (!leading_number(text, value) || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<std::int32_t>(value);
}

void load_slot(ServerPageFields& page, int slot) {
  const ServerSlot s = decode_server_slot(page.slot_texts[static_cast<std::size_t>(slot)]);
  page.slot = slot;
  // An empty slot shows the defaults: port 119, one connection, level 0, TLS off.
  if (s.server.empty()) {
    page.server.clear();
    page.userid.clear();
    page.password.clear();
    page.port_text = std::to_string(kDefaultPort);
    page.tls = false;
    page.connections_text = std::to_string(kDefaultConnections);
    page.level_text = "0";
    return;
  }
  page.server = s.server;
  page.userid = s.userid;
  page.password = s.password;
  page.port_text = std::to_string(s.port);
  page.tls = s.tls;
  page.connections_text = std::to_string(s.connections);
  page.level_text = std::to_string(s.level);
}

void store_slot(ServerPageFields& page) {
  ServerSlot s;
  s.server = page.server;
  s.userid = page.userid;
  s.password = page.password;
  s.tls = page.tls;
  long long number = kDefaultPort;
  // A number field that is not a whole number keeps the ServerSlot default; ranges are checked by
  // check_server_page, which choose_server_slot and server_page_ok run before storing.
  if (whole_number(page.port_text, number)) s.port = static_cast<int>(number);
  if (whole_number(page.connections_text, number)) s.connections = static_cast<int>(number);
  if (whole_number(page.level_text, number)) s.level = static_cast<int>(number);
  s.downloads = page.downloads[static_cast<std::size_t>(page.slot)];
  // An empty server encodes as empty text, so clearing the server field empties the slot.
  page.slot_texts[static_cast<std::size_t>(page.slot)] = encode_server_slot(s);
}

// The other slots' boxes go into their texts.
void store_download_boxes(ServerPageFields& page) {
  for (int i = 0; i < kServerSlots; ++i) {
    // The selected slot is skipped because store_slot already wrote it with its box; empty slots
    // stay empty text.
    if (i == page.slot) continue;
    auto& text = page.slot_texts[static_cast<std::size_t>(i)];
    ServerSlot s = decode_server_slot(text);
    if (s.server.empty()) continue;
    s.downloads = page.downloads[static_cast<std::size_t>(i)];
    text = encode_server_slot(s);
  }
}

// A two-digit date field: empty, too long, or outside its range fails.
ServerPageCheck check_date_part(std::string& text, int low, int high, const char* required,
                                const char* out_of_range, ServerPageCheck::Focus focus) {
  if (text.empty()) return {false, required, focus};
  // A one-digit entry is padded in place, so the page then shows "05" for "5".
  if (text.size() == 1) text.insert(0, "0");
  if (text.size() > 2) return {false, "Only 2 digits allowed", focus};
  long long value = 0;
  if (!whole_number(text, value) || value < low || value > high) {
    return {false, out_of_range, focus};
  }
  return {};
}

}  // namespace

RangeFieldEnabling range_field_enabling(int range_mode) {
  // The three flags are on for modes 1, 2 and 3 in turn; mode 0 turns all off.
  return {range_mode == 1, range_mode == 2, range_mode == 3};
}

ServerPageFields show_server_page(const RunSettings& settings) {
  ServerPageFields page;
  page.range_mode = std::clamp(settings.radio_check, 0, 3);
  if (settings.since_lastrun >= 0) page.days_text = std::to_string(settings.since_lastrun);
  if (settings.n_articles >= 0) page.n_text = std::to_string(settings.n_articles);
  if (settings.since_yymmdd > 0) {
    char digits[16];
    // Padded to eight digits, so six-digit 990315 becomes "00990315": year "0099" starts with "0"
    // and has "9" third, giving "1999"; 50101 gives "2005".
    std::snprintf(digits, sizeof digits, "%08d", static_cast<int>(settings.since_yymmdd));
    std::string year(digits, 4);
    // A stored six-digit YYMMDD shows a four-digit year.
    if (year[0] == '0') year.replace(0, 2, year[2] == '9' ? "19" : "20");
    page.year = year;
    page.month.assign(digits + 4, 2);
    page.day.assign(digits + 6, 2);
  }
  page.connections_text = std::to_string(settings.connections);
  page.compress_headers = settings.compress_headers;
  page.compress_all = settings.compress_all;
  page.slot_texts = settings.news_server_slots;
  for (int i = 0; i < kServerSlots; ++i) {
    page.downloads[static_cast<std::size_t>(i)] =
        decode_server_slot(page.slot_texts[static_cast<std::size_t>(i)]).downloads;
  }
  const bool all_empty = std::all_of(page.slot_texts.begin(), page.slot_texts.end(),
                                     [](const std::string& s) { return s.empty(); });
  // With every slot empty, the older single-server keys are copied into the fields and stored as
  // slot 0; the connections text set above is kept.
  if (all_empty) {
    page.slot = 0;
    page.server = settings.news_server;
    page.userid = settings.userid;
    page.password = settings.user2;
    page.port_text = std::to_string(settings.nntp_port);
    page.tls = settings.nntp_tls;
    store_slot(page);
  } else {
    // The stored choice is clamped to the five slots.
    load_slot(page, std::clamp(settings.news_server_check, 0, kServerSlots - 1));
    // The run's own setting speaks for the chosen server (slots once kept no connections).
    page.connections_text = std::to_string(settings.connections);
  }
  return page;
}

void set_server_page_tls(ServerPageFields& page, bool tls) {
  // A port follows the switch only while it is the other mode's default: turning TLS on changes
  // "119" to "563", while "8119" stays.
  if (page.tls == tls) return;
  page.tls = tls;
  const std::string from = std::to_string(tls ? kDefaultPort : kDefaultTlsPort);
  if (page.port_text == from) page.port_text = std::to_string(tls ? kDefaultTlsPort : kDefaultPort);
}

std::string server_slot_caption(std::string_view slot_text) {
  std::string name = decode_server_slot(slot_text).server;
  if (name.size() > kCaptionMax) name.resize(kCaptionMax);
  return name;
}

std::string server_slot_use(const ServerPageFields& page, int slot) {
  if (slot < 0 || slot >= kServerSlots) return {};
  const auto index = static_cast<std::size_t>(slot);
  const ServerSlot s = decode_server_slot(page.slot_texts[index]);
  const bool selected = slot == page.slot;
  // The selected slot is judged by its live fields, which may hold unstored edits; the others by
  // their stored text but with their current downloads box.
  if (selected ? page.server.empty() : s.server.empty()) return {};
  if (!selected && !page.downloads[index]) return "not used for downloads";
  const std::string level = selected ? page.level_text : std::to_string(s.level);
  const std::string connections = selected ? page.connections_text : std::to_string(s.connections);
  std::string text = selected ? "scans, level " : "level ";
  text += level;
  text += ", ";
  text += connections;
  // The singular depends on the text itself, so "01" reads as "connections".
  text += connections == "1" ? " connection" : " connections";
  return text;
}

ServerPageCheck check_server_page(ServerPageFields& page) {
  using Focus = ServerPageCheck::Focus;
  // Checks run in this order and the first failure is returned with the field to focus, so a
  // userid without a password is reported before any range field.
  if (page.password.empty() && !page.userid.empty()) {
    return {false, "Password must be specified with userid", Focus::password};
  }
  switch (page.range_mode) {
    case 2:
      if (page.days_text.empty()) {
        return {false, "Number required - days before last run to search articles.", Focus::days};
      }
      break;
    case 3:
      if (page.n_text.empty()) {
        return {false, "Number required - Most recent number of articles to search.", Focus::n};
      }
      break;
    case 1: {
      // The run takes the date as YYYYMMDD, so the year must be exactly four digits.
      const bool four_digits =
          page.year.size() == 4 && std::all_of(page.year.begin(), page.year.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
      if (!four_digits) return {false, "4 digit year required.", Focus::year};
      // Month and day may be padded in place even when a later check fails.
      auto month = check_date_part(page.month, 1, 12, "Month (1 - 12) required.",
                                   "Month must be inrange 1 - 12", Focus::month);
      if (!month.accepted) return month;
      auto day = check_date_part(page.day, 1, 31, "Day of month required.",
                                 "Day of month must be inrange 1 - 31", Focus::day);
      if (!day.accepted) return day;
      break;
    }
    default:
      break;
  }
  long long port = 0;
  // Port, connections and level are checked in every range mode and must be whole numbers: "563 "
  // or "+563" fail.
  if (!whole_number(page.port_text, port) || port < 0 || port > 65535) {
    return {false, std::string(kPortRangeMessage), Focus::port};
  }
  long long connections = 0;
  if (!whole_number(page.connections_text, connections) || connections < 1 ||
      connections > kMaxConnections) {
    return {false, std::string(kConnectionsRangeMessage), Focus::connections};
  }
  long long level = 0;
  if (!whole_number(page.level_text, level) || level < 0 || level > kMaxServerLevel) {
    return {false, std::string(kLevelRangeMessage), Focus::level};
  }
  return {};
}

ServerPageCheck choose_server_slot(ServerPageFields& page, int slot) {
  ServerPageCheck check = check_server_page(page);
  // A failed check stores nothing and leaves the current slot selected.
  if (!check.accepted) return check;
  store_slot(page);
  store_download_boxes(page);
  // Clamped, so a request for slot 7 opens the fifth slot.
  load_slot(page, std::clamp(slot, 0, kServerSlots - 1));
  return check;
}

ServerPageCheck server_page_ok(ServerPageFields& page, RunSettings& settings) {
  ServerPageCheck check = check_server_page(page);
  if (!check.accepted) return check;
  // Read leniently: "7 days" stores 7, while empty or non-numeric text stores 2.
  settings.since_lastrun = number_or(page.days_text, 2);
  // Only outside date mode, where the date fields are not checked, can a year typed earlier
  // still hold two digits; it becomes the four-digit year the page would show for it.
  std::string year = page.year;
  if (year.size() == 2) year.insert(0, year[0] == '9' ? "19" : "20");
  // Unchecked there too, a one-digit month or day gets the "0" date mode would give it, so
  // the date keeps its YYYYMMDD places.
  const auto two_places = [](const std::string& part) {
    return part.size() == 1 ? "0" + part : part;
  };
  long long date = 0;
  const std::string joined = year + two_places(page.month) + two_places(page.day);
  // Outside date mode, year "05", month "3" and day "9" join to "20050309"; all three empty join
  // to "", which stores 0.
  settings.since_yymmdd = whole_number(joined, date) && date >= 0 && date <= INT32_MAX
                              ? static_cast<std::int32_t>(date)
                              : 0;
  settings.n_articles = number_or(page.n_text, 1000);
  settings.radio_check = page.range_mode;
  // Stored before copying, so the settings get the selected slot's edits and every downloads box.
  store_slot(page);
  store_download_boxes(page);
  settings.news_server_slots = page.slot_texts;
  settings.news_server_check = page.slot;
  settings.news_server = page.server;
  settings.userid = page.userid;
  settings.user2 = page.password;
  settings.nntp_tls = page.tls;
  settings.compress_headers = page.compress_headers;
  settings.compress_all = page.compress_all;
  long long connections = kDefaultConnections;
  // The result is ignored because check_server_page already required a whole number in range.
  whole_number(page.connections_text, connections);
  settings.connections = static_cast<std::int32_t>(connections);
  long long port = kDefaultPort;
  whole_number(page.port_text, port);
  settings.nntp_port = static_cast<std::int32_t>(port);
  // Rebuilt from the updated settings so fill_servers reflects the new slots and boxes.
  settings.fill_servers = fill_servers_of_slots(settings);
  return check;
}

}  // namespace qel
