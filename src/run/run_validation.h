// The checks that gate a run, shared by the desktop window and the terminal front end.
#pragma once

#include <string>

#include "settings/run_settings.h"

namespace qel {

inline constexpr const char* kNoNewsServer = "No news server specified";

struct RunValidation {
  enum class Focus { none, target_directory, file_types, groups, server };
  bool ok = true;
  std::string message;
  Focus focus = Focus::none;
};

// In order: a target directory, which becomes the working directory (so the run's log files
// land there); a wanted type among MPG..RAR or a user suffix; an active group; a server. A run
// of NZB files needs neither file types nor groups.
RunValidation validate_run(const RunSettings& settings, const std::string& target_directory,
                           bool nzb_run = false);

}  // namespace qel
