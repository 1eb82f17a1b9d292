#include "run/run_validation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "settings/group_names.h"

namespace qel {

namespace {
RunValidation refuse(std::string message, RunValidation::Focus focus) {
  return RunValidation{false, std::move(message), focus};
}
}  // namespace

RunValidation validate_run(const RunSettings& settings, const std::string& target_directory,
                           bool nzb_run) {
  using Focus = RunValidation::Focus;
  if (target_directory.empty()) {
    return refuse("You must specify a target directory", Focus::target_directory);
  }
  if (::chdir(target_directory.c_str()) != 0) {
    return refuse("Cannot chdir to " + target_directory + " (" + std::strerror(errno) + ")",
                  Focus::target_directory);
  }
  if (nzb_run) {
    if (settings.news_server.empty()) return refuse(kNoNewsServer, Focus::server);
    return {};
  }
  // WMA, WMV and OGG alone do not make a run.
  bool wanted = !settings.user_suf_1.empty() || !settings.user_suf_2.empty();
  for (int bit = 0; bit <= static_cast<int>(FileType::rar); ++bit) {
    wanted = wanted || settings.type_flags[bit];
  }
  if (!wanted) {
    return refuse(
        "You must check at least one of MPG, MP3, AVI, JPG, GIF, WAV, MOV, or Select a User "
        "Suffix",
        Focus::file_types);
  }
  if (settings.active_groups.empty()) {
    return refuse("No Groups specified to be searched", Focus::groups);
  }
  // A settings file written by hand or by an older version may hold names no server takes.
  std::string_view groups = settings.active_groups;
  while (!groups.empty()) {
    const std::size_t end = std::min(groups.find(';'), groups.size());
    if (end > 0) {
      if (auto problem = group_name_problem(groups.substr(0, end))) {
        return refuse(std::move(*problem), Focus::groups);
      }
    }
    groups.remove_prefix(std::min(end + 1, groups.size()));
  }
  if (settings.news_server.empty()) return refuse(kNoNewsServer, Focus::server);
  return {};
}

}  // namespace qel
