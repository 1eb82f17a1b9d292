/*
 * Keeps RunSettings and CacheKeys in the profile store, under sections ZEDE and CACHE. It also
 * encodes the values that do not fit one key: the archive password list as LF-separated text, each
 * server slot as blank-separated fields ("%XX"-escaped when a field needs it), and the group list
 * as ";"-joined entries. load reads every ZEDE key, then derives active_groups, type_flags,
 * fill_servers and startup_directory from what it read. The three RunSettings saves each write
 * only their own subset of keys and end with sync, and set_group_list and save_group_page keep
 * active_groups in step with group_list.
 */
#include "settings/run_settings.h"

#include "settings/download_servers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace qel {

namespace {

// Keys of the five server slots.
bool get_flag(const ProfileStore& store, std::string_view key, bool fallback) {
  // Flags are stored as the integers 1 and 0; any nonzero stored value, such as 2, reads as true.
  return store.get_int(kMainSection, key, fallback ? 1 : 0) != 0;
}

void set_flag(ProfileStore& store, std::string_view key, bool value) {
  store.set_int(kMainSection, key, value ? 1 : 0);
}

}  // namespace

// True only for the password key and the archive password key of ZEDE; the slot keys hold a
// password inside a larger encoded text, so only holds_password covers them.
bool holds_plain_secret(std::string_view section, std::string_view key) {
  return section == kMainSection && (key == kPasswordKey || key == kUnpackPasswordsKey);
}

// Empty passwords and any containing CR or LF are skipped, since decoding would drop or split
// them; the rest are joined with LF and no trailing line end. Example: {"a", "", "b\nc", "d"}
// gives "a\nd".
std::string encode_password_list(const std::vector<std::string>& passwords) {
  std::string text;
  for (const auto& p : passwords) {
    if (p.empty() || p.find_first_of("\r\n") != std::string::npos) continue;
    if (!text.empty()) text += '\n';
    text += p;
  }
  return text;
}

std::vector<std::string> decode_password_list(std::string_view text) {
  std::vector<std::string> list;
  std::size_t start = 0;
  // The condition uses <= so the text after the last LF is still read; empty text runs the loop
  // once and yields nothing. Example: "a\r\n\nb" gives {"a", "b"}, the CR stripped and the empty
  // line dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) list.emplace_back(line);
    start = end + 1;
  }
  return list;
}

// The two keys of holds_plain_secret plus the five server slot keys, in ZEDE only.
bool holds_password(std::string_view section, std::string_view key) {
  return section == kMainSection &&
         (key == kPasswordKey || key == kUnpackPasswordsKey ||
          std::find(kSlotKeys.begin(), kSlotKeys.end(), key) != kSlotKeys.end());
}

namespace {

// A slot whose fields hold a blank (a password may) or a control character cannot be split at
// blanks: it is written with this mark in front and its text fields escaped. A host name never
// begins with it, so every slot written before keeps reading as it was.
constexpr char kEscapedSlotMark = '%';

// Blank, "%", bytes below 0x20 and DEL are escaped; bytes from 0x80 up, as in UTF-8 text, pass
// through unchanged.
bool needs_escape(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == ' ' || c == '%' || u < 0x20 || u == 0x7f;
}

void append_escaped(std::string& out, std::string_view field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : field) {
    if (!needs_escape(c)) {
      out += c;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    // Each escaped byte becomes "%" and two uppercase hex digits: a blank gives "%20", "%" gives
    // "%25".
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0x0f];
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // i + 2 < size makes sure both hex digits exist; a "%" in either of the last two places is
    // copied as it is.
    if (field[i] == '%' && i + 2 < field.size()) {
      const int high = hex_value(field[i + 1]);
      const int low = hex_value(field[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::string encode_server_slot(const ServerSlot& slot) {
  // A slot without a server encodes as empty text whatever its other fields hold.
  if (slot.server.empty()) return {};
  // Only a blank or a control character needs the escaped form; "%" alone reads back as it is.
  const auto plain = [](std::string_view field) {
    return std::none_of(field.begin(), field.end(),
                        [](char c) { return c != '%' && needs_escape(c); });
  };
  // A server starting with "%" also forces the escaped form, because the decoder would otherwise
  // take that character for the mark; server "%host" is written as "%%25host" followed by the
  // other fields.
  const bool escaped = !plain(slot.server) || !plain(slot.userid) || !plain(slot.password) ||
                       slot.server.front() == kEscapedSlotMark;
  std::string text;
  const auto field = [&](std::string_view value) {
    if (escaped) {
      append_escaped(text, value);
    } else {
      text += value;
    }
  };
  if (escaped) text += kEscapedSlotMark;
  field(slot.server);
  // An empty userid or password leaves two blanks in a row, read back as an empty field; server
  // "h" with everything else default gives "h   119".
  text += ' ';
  field(slot.userid);
  text += ' ';
  field(slot.password);
  text += ' ';
  text += std::to_string(slot.port);
  // The four extended fields appear only when one of these differs from its default, and TLS is
  // then always written before them. Example: level 2, connections 4, downloads on, no TLS gives
  // "h u p 119 0 2 4 1"; all defaults but TLS give "h u p 119 1".
  const bool has_use = slot.downloads || slot.level != 0 || slot.connections != kDefaultConnections;
  if (has_use) {
    text += slot.tls ? " 1 " : " 0 ";
    text += std::to_string(slot.level);
    text += ' ';
    text += std::to_string(slot.connections);
    text += slot.downloads ? " 1" : " 0";
  } else if (slot.tls) {
    text += " 1";
  }
  return text;
}

ServerSlot decode_server_slot(std::string_view text) {
  ServerSlot slot;
  // Only a leading "%" selects unescaping; it is removed before splitting so it does not become
  // part of the server field.
  const bool escaped = !text.empty() && text.front() == kEscapedSlotMark;
  if (escaped) text.remove_prefix(1);
  constexpr int kFields = 8;
  std::string_view fields[kFields];
  int count = 0;
  std::size_t start = 0;
  // Split at every single blank (two blanks in a row leave an empty field); stop after eight.
  while (count < kFields && start <= text.size()) {
    const std::size_t blank = text.find(' ', start);
    const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
    // Fields never reached stay empty views, so a text such as "h" gives an empty userid and
    // password and default numbers.
    fields[count++] = text.substr(start, end - start);
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  const auto field = [&](std::string_view value) {
    return escaped ? unescape(value) : std::string(value);
  };
  slot.server = field(fields[0]);
  slot.userid = field(fields[1]);
  slot.password = field(fields[2]);
  // A number field read whole and in range; anything else keeps the default.
  const auto number = [&](int index, long low, long high, int& out) {
    if (count <= index || fields[index].empty()) return;
    const std::string digits(fields[index]);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (end != digits.c_str() && errno == 0 && value >= low && value <= high) {
      out = static_cast<int>(value);
    }
  };
  number(3, 0, 65535, slot.port);
  // TLS needs a fifth field equal to "1"; any other text, or a four-field slot, reads as plain.
  slot.tls = count >= 5 && fields[4] == "1";
  // Level, connections and the downloads flag are read only when all eight fields are present; a
  // slot of five to seven fields keeps their defaults.
  if (count == kFields) {
    number(5, 0, kMaxServerLevel, slot.level);
    number(6, 1, kMaxConnections, slot.connections);
    slot.downloads = fields[7] == "1";
  }
  return slot;
}

// Empty entries from ";;" or a trailing ";" are skipped: "A;;B;" gives {"A", "B"}.
std::vector<std::string> split_group_list(std::string_view group_list) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start <= group_list.size()) {
    std::size_t end = group_list.find(';', start);
    if (end == std::string_view::npos) end = group_list.size();
    if (end > start) rows.emplace_back(group_list.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

std::string join_group_list(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) {
    if (row.empty()) continue;
    if (!text.empty()) text += ';';
    text += row;
  }
  return text;
}

// Each entry starting with the exact active prefix contributes the rest of it plus ";"; inactive
// and unprefixed entries add nothing. The default group list gives "alt.binaries.sounds.mp3;".
std::string derive_active_groups(std::string_view group_list) {
  std::string active;
  for (const auto& row : split_group_list(group_list)) {
    if (std::string_view(row).substr(0, kActivePrefix.size()) == kActivePrefix) {
      active.append(row, kActivePrefix.size());
      active += ';';
    }
  }
  return active;
}

void RunSettings::load(const ProfileStore& store, std::int32_t today) {
  // A default-constructed RunSettings supplies each fallback, so the defaults come from the
  // struct's initializers.
  const RunSettings defaults;
  const auto str = [&](std::string_view key, const std::string& fallback) {
    return store.get_string(kMainSection, key, fallback);
  };
  const auto num = [&](std::string_view key, std::int32_t fallback) {
    return store.get_int(kMainSection, key, fallback);
  };
  target_directory = str("target_directory", defaults.target_directory);
  group_list = str("group_list", defaults.group_list);
  news_server = str("news_server", defaults.news_server);
  userid = str("userid", defaults.userid);
  user2 = str("user2", defaults.user2);
  nntp_port = num("nntp_port", defaults.nntp_port);
  nntp_tls = get_flag(store, "nntp_tls", defaults.nntp_tls);
  tls_ca_file = str("tls_ca_file", defaults.tls_ca_file);
  // Connections is the only value clamped here: a stored 0 becomes 1, a stored 80 becomes
  // kMaxConnections.
  connections = std::clamp(num("connections", defaults.connections), 1, kMaxConnections);
  compress_headers = get_flag(store, "compress_headers", defaults.compress_headers);
  compress_all = get_flag(store, "compress_all", defaults.compress_all);
  radio_check = num("radio_check", defaults.radio_check);
  since_lastrun = num("since_lastrun", defaults.since_lastrun);
  since_yymmdd = num("since_yymmdd", defaults.since_yymmdd);
  n_articles = num("n_articles", defaults.n_articles);
  news_server_check = num("news_server_check", defaults.news_server_check);
  for (int i = 0; i < kServerSlots; ++i) news_server_slots[i] = str(kSlotKeys[i], {});
  suffix_mask = num("suffix_mask", defaults.suffix_mask);
  user_suf_1 = str("user_suf_1", defaults.user_suf_1);
  user_suf_2 = str("user_suf_2", defaults.user_suf_2);
  message_level = num("message_level", defaults.message_level);
  join_binary_split = get_flag(store, "join_binary_split", defaults.join_binary_split);
  delete_failed_files = get_flag(store, "delete_failed_files", defaults.delete_failed_files);
  trim_filelist = get_flag(store, "trim_filelist", defaults.trim_filelist);
  retrim_filelist = get_flag(store, "retrim_filelist", defaults.retrim_filelist);
  disconnect_dialup = get_flag(store, "disconnect_dialup", defaults.disconnect_dialup);
  shutdown_computer = get_flag(store, "shutdown_computer", defaults.shutdown_computer);
  // Falls back to 0 rather than a struct default so the check after the reads can put today in its
  // place.
  last_good_run = num("last_good_run", 0);
  trimlist_order = num("trimlist_order", defaults.trimlist_order);
  par2_repair = get_flag(store, "par2_repair", defaults.par2_repair);
  par2_keep_files = get_flag(store, "par2_keep_files", defaults.par2_keep_files);
  unpack_archives = get_flag(store, "unpack_archives", defaults.unpack_archives);
  delete_archives = get_flag(store, "delete_archives", defaults.delete_archives);
  unpack_passwords = decode_password_list(str(kUnpackPasswordsKey, {}));

  // Bit i of suffix_mask sets the i-th type in FileType order: a mask of 9 (bits 0 and 3) turns on
  // mpg and mp3; bits above the twelfth are ignored.
  for (int bit = 0; bit < kFileTypeCount; ++bit) type_flags[bit] = (suffix_mask >> bit) & 1;
  // The derived values come after every key is read; fill_servers_of_slots gets the whole object
  // with the slots already loaded.
  active_groups = derive_active_groups(group_list);
  fill_servers = fill_servers_of_slots(*this);
  if (last_good_run < 1) last_good_run = today;
  std::error_code ec;
  // The error_code overload does not throw and yields an empty path on failure, leaving
  // startup_directory empty; the result is cut to 256 bytes.
  startup_directory = std::filesystem::current_path(ec).string().substr(0, 256);
}

void RunSettings::rebuild_suffix_mask() {
  // Starting from zero lets a cleared flag drop its bit; any bits above the twelfth that load read
  // are lost at the next save.
  suffix_mask = 0;
  for (int bit = 0; bit < kFileTypeCount; ++bit) {
    if (type_flags[bit]) suffix_mask |= 1 << bit;
  }
}

void RunSettings::set_group_list(std::string list) {
  group_list = std::move(list);
  // Derived again at once so active_groups never lags behind group_list.
  active_groups = derive_active_groups(group_list);
}

void RunSettings::save_on_exit(ProfileStore& store) {
  // The mask is rebuilt first so edits to type_flags are what gets written. The server page's keys
  // and the group list are not written here; they have their own saves.
  rebuild_suffix_mask();
  store.set_string(kMainSection, "target_directory", target_directory);
  store.set_int(kMainSection, "suffix_mask", suffix_mask);
  set_flag(store, "delete_failed_files", delete_failed_files);
  store.set_string(kMainSection, "user_suf_1", user_suf_1);
  store.set_string(kMainSection, "user_suf_2", user_suf_2);
  store.set_int(kMainSection, "message_level", message_level);
  set_flag(store, "join_binary_split", join_binary_split);
  set_flag(store, "trim_filelist", trim_filelist);
  set_flag(store, "retrim_filelist", retrim_filelist);
  set_flag(store, "disconnect_dialup", disconnect_dialup);
  set_flag(store, "shutdown_computer", shutdown_computer);
  set_flag(store, "par2_repair", par2_repair);
  set_flag(store, "par2_keep_files", par2_keep_files);
  set_flag(store, "unpack_archives", unpack_archives);
  set_flag(store, "delete_archives", delete_archives);
  // Empty passwords and ones containing a line end are dropped by the encoding, so they are gone
  // after the next load.
  store.set_string(kMainSection, kUnpackPasswordsKey, encode_password_list(unpack_passwords));
  store.set_int(kMainSection, "last_good_run", last_good_run);
  store.sync();
}

void RunSettings::save_server_page(ProfileStore& store) const {
  // Writes the keys edited on the server page, including the five encoded slots; fill_servers is
  // derived and not stored.
  store.set_string(kMainSection, "news_server", news_server);
  store.set_string(kMainSection, "userid", userid);
  store.set_string(kMainSection, "user2", user2);
  store.set_int(kMainSection, "nntp_port", nntp_port);
  store.set_int(kMainSection, "radio_check", radio_check);
  store.set_int(kMainSection, "since_lastrun", since_lastrun);
  store.set_int(kMainSection, "since_yymmdd", since_yymmdd);
  store.set_int(kMainSection, "n_articles", n_articles);
  store.set_int(kMainSection, "news_server_check", news_server_check);
  for (int i = 0; i < kServerSlots; ++i) {
    store.set_string(kMainSection, kSlotKeys[i], news_server_slots[i]);
  }
  set_flag(store, "nntp_tls", nntp_tls);
  store.set_string(kMainSection, "tls_ca_file", tls_ca_file);
  store.set_int(kMainSection, "connections", connections);
  set_flag(store, "compress_headers", compress_headers);
  set_flag(store, "compress_all", compress_all);
  store.sync();
}

void RunSettings::save_group_page(ProfileStore& store) {
  store.set_string(kMainSection, "group_list", group_list);
  // Derived again so the running settings match the group list just written.
  active_groups = derive_active_groups(group_list);
  store.sync();
}

void CacheKeys::load(const ProfileStore& store) {
  // The directory fallback is computed at read time from the environment; the other fallbacks
  // equal the struct's initializers.
  cache_directory = store.get_string(kCacheSection, "cache_directory", default_cache_directory());
  cache_enabled = store.get_int(kCacheSection, "cache_enabled", 0);
  cache_radio = store.get_int(kCacheSection, "cache_radio", 0);
  cache_expire = store.get_int(kCacheSection, "cache_expire", 0);
  cache_expire_days = store.get_int(kCacheSection, "cache_expire_days", 45);
  cache_limit_meg = store.get_int(kCacheSection, "cache_limit_meg", 10);
  cache_limit_count = store.get_int(kCacheSection, "cache_limit_count", 15000);
}

void CacheKeys::save(ProfileStore& store) const {
  store.set_string(kCacheSection, "cache_directory", cache_directory);
  store.set_int(kCacheSection, "cache_enabled", cache_enabled);
  store.set_int(kCacheSection, "cache_radio", cache_radio);
  store.set_int(kCacheSection, "cache_expire", cache_expire);
  store.set_int(kCacheSection, "cache_expire_days", cache_expire_days);
  store.set_int(kCacheSection, "cache_limit_meg", cache_limit_meg);
  store.set_int(kCacheSection, "cache_limit_count", cache_limit_count);
  store.sync();
}

std::string default_cache_directory() {
  // The XDG cache location; the header cache files of every server go below it.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    // XDG_CACHE_HOME counts only when it starts with "/"; a relative or empty value falls through
    // to HOME.
    return (std::filesystem::path(xdg) / "qel").string();
  }
  // An unset or empty HOME falls through to the temporary directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return (std::filesystem::path(home) / ".cache" / "qel").string();
  }
  // This overload of temp_directory_path throws filesystem_error when no temporary directory can
  // be found.
  return (std::filesystem::temp_directory_path() / "qel-cache").string();
}

}  // namespace qel
