// The options of qel-cli: parsed from the command line, then applied over the settings read
// from the store, so a run in a terminal behaves like one started from the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/profile_store.h"
#include "settings/run_settings.h"

namespace qel {

// A --fill-server and the --fill-* options after it.
struct CliFillServer {
  std::string host;
  std::optional<int> port;
  bool tls = false;
  std::optional<std::string> user;
  std::optional<std::string> password_file;
  std::optional<int> connections;
};

struct CliOptions {
  std::optional<std::string> settings_file;
  std::optional<std::string> server;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::string> password_file;
  bool tls = false;                    // --tls, or implied by --ca-file
  std::optional<std::string> ca_file;  // extra CA certificates for TLS
  std::optional<int> connections;      // connections a download may use at once
  // Asked in this order for what the server lacks; replace the remembered ones for this run.
  std::vector<CliFillServer> fill_servers;
  std::vector<std::string> groups;
  std::optional<std::string> types;
  std::optional<int> range_mode;  // radio_check
  std::optional<int> range_value;
  std::optional<std::string> target;
  std::optional<int> level;
  std::optional<std::string> cache_dir;
  bool no_join = false;
  bool no_compress = false;  // no compression on any connection
  bool delete_failed = false;
  // After the downloads (each sets its setting for this run; saved with --save).
  bool no_par2 = false;
  bool keep_par2 = false;
  bool no_unpack = false;
  bool delete_archives = false;
  // The two after-run boxes, for this run only (never saved).
  bool disconnect_dialup = false;
  bool shutdown = false;
  std::optional<int> reconnect_attempts;  // the run's own defaults when not given
  std::optional<std::chrono::seconds> reconnect_wait;
  std::optional<std::chrono::seconds> read_timeout;       // longest wait for the server
  std::optional<std::uint64_t> max_reply_bytes;           // largest article reply taken
  std::optional<std::uint64_t> max_header_bytes;          // header bytes one group's scan may take
  std::vector<std::pair<std::string, std::string>> sets;  // "SECTION/key", value
  bool list_only = false;
  std::vector<std::string> nzb_files;  // download these NZBs' files instead of scanning
  std::optional<std::string> nzb_out;  // write the scan's complete files as an NZB
  std::vector<std::string> selects;
  bool save = false;
  bool version = false;
  bool help = false;
};

struct CliParse {
  bool ok = true;
  std::string error;  // a usage error, shown before the usage text
  CliOptions options;
};

CliParse parse_cli(const std::vector<std::string>& args);
std::string cli_usage();

// Applies the options over settings loaded from the store; --set entries come last. An error
// text when an option cannot be applied (an unknown key, an unreadable password file).
std::string apply_cli_options(const CliOptions& options, RunSettings& settings, CacheKeys& cache);

// Writes every key of both sections, as the three save moments of the window and the cache page
// together would.
void save_all_settings(RunSettings& settings, const CacheKeys& cache, ProfileStore& store);

}  // namespace qel
