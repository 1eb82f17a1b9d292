/*
 * Turns qel-cli's command-line words into CliOptions, then lays those options over the RunSettings
 * and CacheKeys loaded from the store. parse_cli checks only the shape and ranges of the words and
 * stops at the first error; it reads no files. apply_cli_options does the work that needs the
 * settings: it reads password files, matches file types against the known names, and applies --set
 * entries. For --set it writes every setting into an in-memory store, changes the named keys there
 * and loads the settings back. Fill servers are applied after that reload, so --set cannot undo
 * them.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "settings/group_names.h"
#include "settings/memory_profile_store.h"

namespace qel {

namespace {

// Accepts only a whole base-10 number within low..high inclusive. For example, "80x" fails because
// parsing stops at the x, and "65536" fails against 1..65535. A value too large for long long
// makes from_chars report an error, so it fails too. On any failure out is left unchanged.
bool parse_int(std::string_view text, long long low, long long high, long long& out) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// HOST, HOST:PORT, [IPV6]:PORT, or a bare IPv6 address.
bool split_server(const std::string& text, std::string& host, std::optional<int>& port) {
  std::string port_text;
  bool has_port = false;
  // Bracketed form: the host is the text between the brackets, and anything after ']' must be ':'
  // and a port. "[::1]:119" gives host "::1" and port 119, while "[::1]x" fails. "[::1]:" fails
  // later because its port text is empty.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      has_port = true;
      port_text = text.substr(close + 2);
    }
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && colon == text.rfind(':')) {
    // The form with exactly one colon is HOST:PORT. Text with two or more colons, such as "::1",
    // falls through to the bare-address branch with no port.
    host = text.substr(0, colon);
    has_port = true;
    port_text = text.substr(colon + 1);
  } else {
    host = text;  // a name, or an IPv6 address without brackets
  }
  // ":119" or "[]" leaves an empty host and fails. port is assigned only when a port was given, so
  // otherwise the optional keeps whatever it already held.
  if (host.empty()) return false;
  if (has_port) {
    long long value = 0;
    if (!parse_int(port_text, 1, 65535, value)) return false;
    port = static_cast<int>(value);
  }
  return true;
}

}  // namespace

// One string for the caller to print. It should name the same options and bounds that parse_cli
// accepts.
std::string cli_usage() {
  return "usage: qel-cli [options]\n"
         "  --settings FILE          settings file (default: the desktop program's)\n"
         "  --server HOST[:PORT]     news server\n"
         "  --user NAME              user name for AUTHINFO\n"
         "  --password-file FILE     file whose first line is the password\n"
         "  --tls                    NNTP over TLS, the server's certificate verified\n"
         "                           (a default port 119 becomes 563)\n"
         "  --ca-file FILE           also trust the CA certificates in FILE (PEM); implies --tls\n"
         "  --connections N          download and scan over N connections at once, 1..50 (default 1)\n"
         "  --fill-server HOST[:PORT]  ask this server for articles the ones before lack\n"
         "                           (repeatable, one level each, for this run only); the\n"
         "                           --fill-* options below apply to the last one named\n"
         "  --fill-tls, --fill-user NAME, --fill-password-file FILE, --fill-connections N\n"
         "  --group NAME             active group (repeatable; replaces the group list)\n"
         "  --types LIST             mpg,jpg,avi,mp3,wav,gif,mov,zip,rar,wma,wmv,ogg and\n"
         "                           up to two .suffix entries\n"
         "  --all | --since YYYYMMDD | --since-last-run DAYS | --last N\n"
         "                           article range\n"
         "  --target DIR             directory for the downloaded files\n"
         "  --level N                message level 0..5\n"
         "  --cache-dir DIR          cache headers in DIR\n"
         "  --no-join                do not join split files\n"
         "  --no-compress            no compression, not even for the header scan\n"
         "  --delete-failed          delete partial output of failed files\n"
         "  --no-par2                do not verify and repair PAR2 sets after the downloads\n"
         "  --keep-par2              keep the .par2 files and par2's backups after a repair\n"
         "  --no-unpack              do not unpack the archives (RAR, 7z, zip) downloaded\n"
         "  --delete-archives        delete archive volumes after a good unpack\n"
         "  --disconnect-dialup      hang up dial-up connections after the run\n"
         "  --shutdown               power the computer off after the run (asks nothing more)\n"
         "  --reconnect-attempts N   attempts per reconnection (default 7)\n"
         "  --reconnect-wait SECONDS wait between attempts (default 120)\n"
         "  --read-timeout SECONDS   longest wait for the server's next bytes (default 300)\n"
         "  --max-reply-mb N         largest article taken, in MiB (default 64)\n"
         "  --max-header-mb N        memory one group's headers may hold, in MiB\n"
         "                           (default 1024); narrow the range beyond it\n"
         "  --set SECTION/key=value  set any key of ZEDE or CACHE (repeatable, applied last)\n"
         "  --list                   scan and list the complete files, download nothing\n"
         "  --nzb FILE               download the files of an NZB (.nzb or .nzb.gz) by\n"
         "                           message-id, without a scan (repeatable)\n"
         "  --nzb-out FILE           write the complete files the scan found as an NZB\n"
         "  --select GLOB            download only files whose name matches (repeatable)\n"
         "  --save                   write the options back to the settings\n"
         "  --version, --help\n"
         "Exit status: 0 run completed, 1 usage or validation error, 2 no connection,\n"
         "3 some file failed or some group was not scanned, 4 the shutdown was refused,\n"
         "130 stopped with Ctrl-C.\n";
}

// Walks the words once from the first. An option that takes a value consumes the next word by
// advancing i. A later single-valued option overrides an earlier one, while --group,
// --fill-server, --set, --nzb and --select append. On the first error the partly filled options
// are returned with ok false.
CliParse parse_cli(const std::vector<std::string>& args) {
  CliParse result;
  CliOptions& o = result.options;
  // Marks the parse failed and returns a copy of result, so "return fail(...)" ends parse_cli at
  // once.
  const auto fail = [&](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return result;
  };
  // Counts every range option, the same one twice included. After the loop, more than one is
  // rejected, so "--last 5 --last 6" fails.
  int range_options = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Fails only when no word follows. Otherwise it takes the next word even if it looks like an
    // option, so "--user --tls" makes the user name "--tls".
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Fails both when the value is missing and when it is not a whole number in range.
    const auto number = [&](long long low, long long high, long long& out) {
      std::string text;
      return value(text) && parse_int(text, low, high, out);
    };
    std::string text;
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--settings") {
      if (!value(text)) return fail("--settings needs a file");
      o.settings_file = text;
    } else if (arg == "--server") {
      std::string host;
      // split_server writes the port straight into o.port, while the host goes through a local and
      // is stored only on success.
      if (!value(text) || !split_server(text, host, o.port)) {
        return fail("--server needs HOST or HOST:PORT");
      }
      o.server = host;
    } else if (arg == "--user") {
      if (!value(text)) return fail("--user needs a name");
      o.user = text;
    } else if (arg == "--password-file") {
      if (!value(text)) return fail("--password-file needs a file");
      o.password_file = text;
    } else if (arg == "--tls") {
      o.tls = true;
    } else if (arg == "--ca-file") {
      if (!value(text) || text.empty()) return fail("--ca-file needs a file");
      o.ca_file = text;
      o.tls = true;
    } else if (arg == "--connections") {
      if (!number(1, kMaxConnections, n)) return fail("--connections needs a number from 1 to 50");
      o.connections = static_cast<int>(n);
    } else if (arg == "--fill-server") {
      // Each --fill-server starts a new entry. The --fill-* options that follow modify the entry
      // named last.
      CliFillServer fill;
      if (!value(text) || !split_server(text, fill.host, fill.port) || fill.host.empty()) {
        return fail("--fill-server needs HOST or HOST:PORT");
      }
      o.fill_servers.push_back(std::move(fill));
    } else if (arg.starts_with("--fill-")) {
      // Any other word beginning with --fill- would otherwise be taken as a fill option, so the
      // four real names are checked here first.
      if (arg != "--fill-tls" && arg != "--fill-user" && arg != "--fill-password-file" &&
          arg != "--fill-connections") {
        return fail("unknown option " + arg);
      }
      if (o.fill_servers.empty()) return fail(arg + " applies to a --fill-server named before it");
      CliFillServer& fill = o.fill_servers.back();
      if (arg == "--fill-tls") {
        fill.tls = true;
      } else if (arg == "--fill-user") {
        if (!value(text)) return fail("--fill-user needs a name");
        fill.user = text;
      } else if (arg == "--fill-password-file") {
        if (!value(text)) return fail("--fill-password-file needs a file");
        fill.password_file = text;
      } else if (!number(1, kMaxConnections, n)) {
        return fail("--fill-connections needs a number from 1 to 50");
      } else {
        fill.connections = static_cast<int>(n);
      }
    } else if (arg == "--group") {
      if (!value(text) || text.empty()) return fail("--group needs a group name");
      // group_name_problem yields a message when the name is unusable, and that message becomes
      // the error.
      if (const auto problem = group_name_problem(text)) return fail(*problem);
      o.groups.push_back(text);
    } else if (arg == "--types") {
      if (!value(text)) return fail("--types needs a list");
      o.types = text;
    } else if (arg == "--all") {
      ++range_options;
      // range_mode 0..3 is copied to radio_check by apply_cli_options. --all needs no range_value.
      o.range_mode = 0;
    } else if (arg == "--since") {
      ++range_options;
      // Only the number's bounds are checked: eight digits, with a year from 1000 to 9999.
      if (!number(10000101, 99991231, n)) return fail("--since needs a date YYYYMMDD");
      o.range_mode = 1;
      o.range_value = static_cast<int>(n);
    } else if (arg == "--since-last-run") {
      ++range_options;
      if (!number(0, 100000, n)) return fail("--since-last-run needs a number of days");
      o.range_mode = 2;
      o.range_value = static_cast<int>(n);
    } else if (arg == "--last") {
      ++range_options;
      // The upper bound is the largest int, so the cast below is exact.
      if (!number(1, 2147483647, n)) return fail("--last needs a number of articles");
      o.range_mode = 3;
      o.range_value = static_cast<int>(n);
    } else if (arg == "--target") {
      if (!value(text)) return fail("--target needs a directory");
      o.target = text;
    } else if (arg == "--level") {
      if (!number(0, 5, n)) return fail("--level needs a number from 0 to 5");
      o.level = static_cast<int>(n);
    } else if (arg == "--cache-dir") {
      if (!value(text) || text.empty()) return fail("--cache-dir needs a directory");
      o.cache_dir = text;
    } else if (arg == "--no-join") {
      o.no_join = true;
    } else if (arg == "--no-compress") {
      o.no_compress = true;
    } else if (arg == "--delete-failed") {
      o.delete_failed = true;
    } else if (arg == "--no-par2") {
      o.no_par2 = true;
    } else if (arg == "--keep-par2") {
      o.keep_par2 = true;
    } else if (arg == "--no-unpack") {
      o.no_unpack = true;
    } else if (arg == "--delete-archives") {
      o.delete_archives = true;
    } else if (arg == "--disconnect-dialup") {
      o.disconnect_dialup = true;
    } else if (arg == "--shutdown") {
      o.shutdown = true;
    } else if (arg == "--reconnect-attempts") {
      if (!number(1, 1000, n)) return fail("--reconnect-attempts needs a number from 1 to 1000");
      o.reconnect_attempts = static_cast<int>(n);
    } else if (arg == "--reconnect-wait") {
      if (!number(0, 86400, n)) return fail("--reconnect-wait needs a number of seconds");
      o.reconnect_wait = std::chrono::seconds(n);
    } else if (arg == "--read-timeout") {
      if (!number(1, 86400, n)) return fail("--read-timeout needs a number of seconds");
      o.read_timeout = std::chrono::seconds(n);
    } else if (arg == "--max-reply-mb") {
      if (!number(1, 1 << 20, n)) return fail("--max-reply-mb needs a number of MiB");
      // MiB to bytes by a shift of 20, so 64 becomes 67108864. The bound of 1 << 20 MiB keeps the
      // result within 64 bits.
      o.max_reply_bytes = static_cast<std::uint64_t>(n) << 20;
    } else if (arg == "--max-header-mb") {
      if (!number(1, 1 << 24, n)) return fail("--max-header-mb needs a number of MiB");
      o.max_header_bytes = static_cast<std::uint64_t>(n) << 20;
    } else if (arg == "--set") {
      if (!value(text)) return fail("--set needs SECTION/key=value");
      const auto eq = text.find('=');
      // A '/' must come before the first '='. find returns npos, the largest value, when there is
      // no '/', so that case is rejected too. "CACHE/dir=/tmp" passes and "a=b/c" fails. The value
      // may itself contain '='. Whether the section and key exist is checked only in
      // apply_cli_options.
      if (eq == std::string::npos || text.find('/') > eq) {
        return fail("--set needs SECTION/key=value");
      }
      o.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (arg == "--list") {
      o.list_only = true;
    } else if (arg == "--nzb") {
      if (!value(text) || text.empty()) return fail("--nzb needs a file");
      o.nzb_files.push_back(text);
    } else if (arg == "--nzb-out") {
      if (!value(text) || text.empty()) return fail("--nzb-out needs a file");
      o.nzb_out = text;
    } else if (arg == "--select") {
      if (!value(text)) return fail("--select needs a pattern");
      o.selects.push_back(text);
    } else if (arg == "--save") {
      o.save = true;
    } else {
      return fail("unknown option " + arg);
    }
  }
  // Checked after the loop, so the order of the words does not matter.
  if (range_options > 1) return fail("choose one of --all, --since, --since-last-run, --last");
  if (!o.nzb_files.empty() && o.nzb_out) {
    return fail("--nzb-out writes what a scan found; it cannot be used with --nzb");
  }
  return result;
}

namespace {

// Takes only the first line, opened in binary mode, and strips trailing CR and LF so a CRLF file
// gives the same password. A file with no characters fails. A file holding only a line break
// succeeds with an empty password. On failure password is left unchanged.
bool read_password_file(const std::string& file, std::string& password) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  password = line;
  return true;
}

}  // namespace

// Each setting changes only when its option was given. Returns an empty string on success, or a
// message. After a failure, s and cache keep whatever changes were made before it.
std::string apply_cli_options(const CliOptions& o, RunSettings& s, CacheKeys& cache) {
  if (o.server) s.news_server = *o.server;
  if (o.port) s.nntp_port = *o.port;
  if (o.user) s.userid = *o.user;
  if (o.connections) s.connections = *o.connections;
  if (o.no_compress) {
    s.compress_headers = false;
    s.compress_all = false;
  }
  // Runs after the port is applied. The plain default port becomes the TLS default only when no
  // port was given on the command line, so a non-default port from the settings is kept.
  if (o.tls) {
    s.nntp_tls = true;
    if (!o.port && s.nntp_port == kDefaultPort) s.nntp_port = kDefaultTlsPort;
  }
  if (o.ca_file) {
    // The run works in the target directory: a relative name would be looked up there.
    std::error_code ec;
    // Resolved against the current directory now. If that fails, the name is kept as typed.
    const std::filesystem::path absolute = std::filesystem::absolute(*o.ca_file, ec);
    s.tls_ca_file = ec ? *o.ca_file : absolute.string();
  }
  if (o.password_file && !read_password_file(*o.password_file, s.user2)) {
    return "cannot read the password file " + *o.password_file;
  }
  // The given groups replace the whole list, each row prefixed with kActivePrefix so that every
  // one is active.
  if (!o.groups.empty()) {
    std::vector<std::string> rows;
    for (const auto& g : o.groups) rows.push_back(std::string(kActivePrefix) + g);
    s.set_group_list(join_group_list(rows));
  }
  if (o.types) {
    // Clearing first makes the list replace the stored types instead of adding to them.
    s.type_flags.fill(false);
    s.user_suf_1.clear();
    s.user_suf_2.clear();
    std::size_t start = 0;
    const std::string& list = *o.types;
    // Using <= lets the last item, the one with no comma after it, be read. Empty items from ",,"
    // or a trailing comma are skipped. For example, "MPG,.nfo,jpg" sets the mpg and jpg flags and
    // makes ".nfo" the first user suffix. Suffixes keep their case, while names are lowercased
    // before matching.
    while (start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string item = list.substr(start, end - start);
      start = end + 1;
      if (item.empty()) continue;
      if (item.front() == '.') {
        if (user_suffix_too_long(item)) return "a user suffix has at most 10 characters: " + item;
        if (s.user_suf_1.empty()) {
          s.user_suf_1 = item;
        } else if (s.user_suf_2.empty()) {
          s.user_suf_2 = item;
        } else {
          return "at most two user suffixes: " + item;
        }
        continue;
      }
      for (char& c : item) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      bool known = false;
      for (int bit = 0; bit < kFileTypeCount; ++bit) {
        if (kFileTypeNames[bit] == item) {
          s.type_flags[bit] = true;
          known = true;
        }
      }
      // An error here leaves the flags set so far and returns before the mask is rebuilt.
      if (!known) return "unknown file type " + item;
    }
    // Recomputed from the new flags and suffixes so that the mask matches them.
    s.rebuild_suffix_mask();
  }
  if (o.range_mode) {
    s.radio_check = *o.range_mode;
    // range_value is read only for modes 1 to 3, for which parse_cli always sets it together with
    // range_mode.
    if (*o.range_mode == 1) s.since_yymmdd = *o.range_value;
    if (*o.range_mode == 2) s.since_lastrun = *o.range_value;
    if (*o.range_mode == 3) s.n_articles = *o.range_value;
  }
  if (o.target) s.target_directory = *o.target;
  if (o.level) s.message_level = *o.level;
  if (o.cache_dir) {
    cache.cache_directory = *o.cache_dir;
    // Naming a cache directory also turns the cache on.
    cache.cache_enabled = 1;
  }
  if (o.no_join) s.join_binary_split = false;
  if (o.delete_failed) s.delete_failed_files = true;
  if (o.no_par2) s.par2_repair = false;
  if (o.keep_par2) s.par2_keep_files = true;
  if (o.no_unpack) s.unpack_archives = false;
  if (o.delete_archives) s.delete_archives = true;

  if (!o.sets.empty()) {
    MemoryProfileStore store;
    // Fills the in-memory store with every key and its type, so that contains and holds_int below
    // can judge each --set name.
    save_all_settings(s, cache, store);
    for (const auto& [name, value] : o.sets) {
      // parse_cli guarantees a '/' before the '=', so slash is always found here.
      const auto slash = name.find('/');
      const std::string_view section = std::string_view(name).substr(0, slash);
      const std::string_view key = std::string_view(name).substr(slash + 1);
      // Every key the settings know was just written, each with its type.
      if (!store.contains(section, key)) return "unknown setting " + name;
      // The password never comes from the command line: others can read it there.
      if (holds_password(section, key)) {
        return "setting " + name + " holds a password: use --password-file or the settings file";
      }
      if (store.holds_int(section, key)) {
        long long n = 0;
        // Integer keys take values in the 32-bit signed range, so the cast below is exact.
        if (!parse_int(value, -2147483647LL - 1, 2147483647LL, n)) {
          return "setting " + name + " needs a number";
        }
        store.set_int(section, key, static_cast<std::int32_t>(n));
      } else {
        store.set_string(section, key, value);
      }
    }
    // Saved around the reload so that s.load leaves it as it was before.
    const std::string startup = s.startup_directory;
    s.load(store, today_yyyymmdd());
    s.startup_directory = startup;
    cache.load(store);
  }
  // After --set, which reads the remembered servers again.
  if (!o.fill_servers.empty()) {
    // The fill servers named on the command line replace the remembered ones, including those just
    // reloaded by --set.
    s.fill_servers.clear();
    int level = 0;
    for (const CliFillServer& c : o.fill_servers) {
      FillServer fill;
      fill.host = c.host;
      fill.tls = c.tls;
      // With no port given, the default follows the entry's own --fill-tls.
      fill.port = c.port.value_or(c.tls ? kDefaultTlsPort : kDefaultPort);
      fill.userid = c.user.value_or("");
      // Levels run 1, 2, 3 in the order the servers were named.
      fill.level = ++level;
      fill.connections = c.connections.value_or(kDefaultConnections);
      // A password file that cannot be read stops the run with the servers added so far already in
      // s.
      if (c.password_file && !read_password_file(*c.password_file, fill.password)) {
        return "cannot read the password file " + *c.password_file;
      }
      s.fill_servers.push_back(std::move(fill));
    }
  }
  // An empty string means every option was applied.
  return {};
}

// Writes the three window save moments, trimlist_order and the cache keys, then syncs the store so
// that everything written is flushed at the end.
void save_all_settings(RunSettings& s, const CacheKeys& cache, ProfileStore& store) {
  s.save_server_page(store);
  s.save_group_page(store);
  s.save_on_exit(store);
  store.set_int(kMainSection, "trimlist_order", s.trimlist_order);
  cache.save(store);
  store.sync();
}

}  // namespace qel
