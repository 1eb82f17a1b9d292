// Every persisted option of the program, the encodings of its composite values, and the
// moments at which they go back to the profile store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/profile_store.h"

namespace qel {

inline constexpr std::string_view kMainSection = "ZEDE";
inline constexpr std::string_view kCacheSection = "CACHE";

inline constexpr std::string_view kDefaultGroupList =
    "ACTIVE: alt.binaries.sounds.mp3;INACT_: alt.binaries.music.mp3;"
    "INACT_: alt.binaries.sounds.country.mp3;INACT_: alt.binaries.sounds.mp3.1950s;"
    "INACT_: alt.binaries.sounds.mp3.1960s;INACT_: alt.binaries.sounds.mp3.1970s;"
    "INACT_: alt.binaries.sounds.mp3.1980s;INACT_: alt.binaries.sounds.mp3.1990s;"
    "INACT_: alt.binaries.sounds.mp3.2000s;INACT_: alt.binaries.sounds.mp3.books";

inline constexpr int kDefaultPort = 119;
inline constexpr int kDefaultTlsPort = 563;
inline constexpr int kServerSlots = 5;
// The keys that hold a password: the log-in's, and each server slot (which keeps one).
inline constexpr std::string_view kPasswordKey = "user2";
inline constexpr std::array<std::string_view, kServerSlots> kSlotKeys = {
    "news_server_1", "news_server_2", "news_server_3", "news_server_4", "news_server_5"};
// The key of the archive passwords: a list kept like a password.
inline constexpr std::string_view kUnpackPasswordsKey = "unpack_passwords";
bool holds_password(std::string_view section, std::string_view key);
// The password keys that hold one text as it is (not a server slot).
bool holds_plain_secret(std::string_view section, std::string_view key);
// The archive passwords as one text: one a line; empty lines and line ends inside are dropped.
std::string encode_password_list(const std::vector<std::string>& passwords);
std::vector<std::string> decode_password_list(std::string_view text);
inline constexpr std::size_t kUserSuffixMax = 10;
// The limit counts characters: a UTF-8 suffix of ten letters is not refused, nor cut, for its
// bytes.
inline std::size_t utf8_character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}
inline bool user_suffix_too_long(std::string_view suffix) {
  return utf8_character_count(suffix) > kUserSuffixMax;
}

// The twelve file types, in the bit order of suffix_mask.
enum class FileType { mpg, jpg, avi, mp3, wav, gif, mov, zip, rar, wma, wmv, ogg };
inline constexpr int kFileTypeCount = 12;
inline constexpr std::array<std::string_view, kFileTypeCount> kFileTypeNames = {
    "mpg", "jpg", "avi", "mp3", "wav", "gif", "mov", "zip", "rar", "wma", "wmv", "ogg"};

inline constexpr std::int32_t kDefaultConnections = 1;
inline constexpr std::int32_t kMaxConnections = 50;
// Download servers are asked level by level: 0 is the main level, higher levels only get what
// the lower ones lacked.
inline constexpr int kMaxServerLevel = 9;

// One of the five server slots.
struct ServerSlot {
  std::string server;
  std::string userid;
  std::string password;
  int port = kDefaultPort;
  bool tls = false;
  // Downloads: the chosen server always takes part; another slot only when `downloads` is on.
  bool downloads = false;
  int level = 0;
  int connections = kDefaultConnections;
};

// A server a download asks beside the chosen one, for the articles lower levels lacked.
struct FillServer {
  std::string host;
  int port = kDefaultPort;
  bool tls = false;
  std::string userid;
  std::string password;  // never shown or logged
  int level = 1;
  int connections = kDefaultConnections;
};

// "server userid password port", and " 1" behind them for a TLS server (older slots have no
// fifth field and read as plain); an empty slot (no server) is an empty text. A slot used for
// downloads, or with a level or connections of its own, adds "tls level connections downloads"
// (the TLS field then always written, 0 or 1), which older readers skip. A slot whose fields
// hold a blank or a control character is written as "%" followed by the same fields with "%",
// blanks and control characters as "%XX", so any character survives.
std::string encode_server_slot(const ServerSlot& slot);
ServerSlot decode_server_slot(std::string_view text);

// The group list: entries joined with ";", each an 8-character prefix and a group name.
inline constexpr std::string_view kActivePrefix = "ACTIVE: ";
inline constexpr std::string_view kInactivePrefix = "INACT_: ";

// The non-empty entries, in order.
std::vector<std::string> split_group_list(std::string_view group_list);
// The non-empty rows joined with ";".
std::string join_group_list(const std::vector<std::string>& rows);
// Names of the active groups, each followed by ";".
std::string derive_active_groups(std::string_view group_list);

// A number the window thread may change while a run's worker reads it (the message level,
// read again by Browse during a run). Copies take its value.
class SharedNumber {
 public:
  SharedNumber(std::int32_t value = 0) : value_(value) {}  // NOLINT: used like the number
  SharedNumber(const SharedNumber& other) : value_(other.load()) {}
  SharedNumber& operator=(const SharedNumber& other) {
    store(other.load());
    return *this;
  }
  SharedNumber& operator=(std::int32_t value) {
    store(value);
    return *this;
  }
  operator std::int32_t() const { return load(); }  // NOLINT: used like the number

  std::int32_t load() const { return value_.load(std::memory_order_relaxed); }
  void store(std::int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value_;
};

struct RunSettings {
  // Section ZEDE.
  std::string target_directory;
  std::string group_list{kDefaultGroupList};
  std::string news_server;
  std::string userid;
  std::string user2;  // the password; never shown or logged
  std::int32_t nntp_port = kDefaultPort;
  bool nntp_tls = false;    // NNTP over TLS with verified certificates
  std::string tls_ca_file;  // extra CA certificates for a private server; empty: none
  // Connections a download may use at once; 1 fetches one article at a time.
  std::int32_t connections = kDefaultConnections;
  // Compression where the server offers it: on the header scan's connection (COMPRESS
  // DEFLATE, or the overview extensions), and on every connection, downloads too (yEnc
  // bodies hardly shrink, so that is off by default).
  bool compress_headers = true;
  bool compress_all = false;
  std::int32_t radio_check = 3;
  std::int32_t since_lastrun = 2;
  std::int32_t since_yymmdd = 0;
  std::int32_t n_articles = 1000;
  std::int32_t news_server_check = 0;
  std::array<std::string, kServerSlots> news_server_slots;  // news_server_1 .. news_server_5
  std::int32_t suffix_mask = 0;
  std::string user_suf_1;
  std::string user_suf_2;
  SharedNumber message_level = 0;
  bool join_binary_split = true;
  bool delete_failed_files = false;
  bool trim_filelist = true;
  bool retrim_filelist = false;
  bool disconnect_dialup = false;
  bool shutdown_computer = false;
  std::int32_t last_good_run = 0;
  std::int32_t trimlist_order = 0;
  // After the downloads: PAR2 sets verified and repaired (their .par2 files and par2's
  // backups removed after success unless kept), then archive sets unpacked.
  bool par2_repair = true;
  bool par2_keep_files = false;
  bool unpack_archives = true;
  bool delete_archives = false;  // the volumes, after every entry came out good
  // Passwords tried on encrypted archives after the NZB's own; secrets like user2.
  std::vector<std::string> unpack_passwords;

  // Derived.
  std::string active_groups;
  // The remembered slots marked for downloads, lowest level first; qel-cli's --fill-server
  // replaces them for one run.
  std::vector<FillServer> fill_servers;
  std::array<bool, kFileTypeCount> type_flags{};
  std::string startup_directory;

  // Reads every key of ZEDE (missing keys give their defaults), decodes suffix_mask into
  // type_flags, derives active_groups and replaces a last_good_run below 1 by `today`.
  void load(const ProfileStore& store, std::int32_t today);
  // suffix_mask from the twelve type flags alone, starting from zero.
  void rebuild_suffix_mask();
  void set_group_list(std::string group_list);

  void save_on_exit(ProfileStore& store);
  void save_server_page(ProfileStore& store) const;
  void save_group_page(ProfileStore& store);
};

// The seven keys of section CACHE; the header cache owns their meaning and page.
struct CacheKeys {
  std::string cache_directory;
  std::int32_t cache_enabled = 0;
  std::int32_t cache_radio = 0;
  std::int32_t cache_expire = 0;
  std::int32_t cache_expire_days = 45;
  std::int32_t cache_limit_meg = 10;
  std::int32_t cache_limit_count = 15000;

  void load(const ProfileStore& store);
  void save(ProfileStore& store) const;
};

// The user's cache location, standing in for the old fixed default directory.
std::string default_cache_directory();

}  // namespace qel
