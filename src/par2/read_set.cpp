#include "par2/read_set.h"

#include <cerrno>

#include "par2/packet_reader.h"
#include "par2/set_builder.h"
#include "platform/message_format.h"

namespace qel {

namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int read_par2_set(const std::vector<std::string>& paths, Par2Set& set, BoundedText& status,
                  const Par2ReadOptions& options) {
  set = Par2Set{};
  if (paths.empty()) {
    status.append("PAR2: no .par2 file given\r\n");
    return -1;
  }
  Par2SetBuilder builder;
  Par2ScanOptions scan;
  scan.check_recovery_data = options.check_recovery_data;
  scan.cancelled = options.cancelled;
  for (const std::string& path : paths) {
    const std::string name = baseName(path);
    FileByteSource source;
    if (source.open(path) != 0) {
      const int error = errno;
      status.append(formatText("PAR2 %s: cannot be read (%s)\r\n", name.c_str(),
                               systemErrorText(error).c_str()));
      continue;
    }
    Par2ScanStats stats;
    scan_par2_packets(
        source, scan, [&](const Par2Packet& p) { builder.add(p); }, stats);
    if (stats.cancelled) {
      status.append("PAR2: reading stopped\r\n");
      return -1;
    }
    if (stats.read_error) {
      status.append(
          formatText("PAR2 %s: read error, the rest of the file left out\r\n", name.c_str()));
    }
    if (stats.bad_packets > 0 || stats.oversized > 0) {
      status.append(
          formatText("PAR2 %s: %llu damaged or cut-short packets skipped\r\n", name.c_str(),
                     static_cast<unsigned long long>(stats.bad_packets + stats.oversized)));
    }
    if (stats.packets == 0) {
      status.append(formatText("PAR2 %s: no PAR2 packets found\r\n", name.c_str()));
    }
  }
  const std::string label = "PAR2 " + baseName(paths.front());
  return builder.finish(set, label, status);
}

}  // namespace qel
