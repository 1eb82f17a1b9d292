// Logs off, shuts down, reboots or powers off the computer at the end of a run.
#pragma once

#include <string>

#include "afterrun/shutdown_api.h"

namespace qel {

// The mode that does nothing; the others are 0, 1, 2, 4, 5, 6, 8 and 12 (log-off, shutdown,
// reboot, power-off, each with and without force).
inline constexpr int kExitNothing = -1;

// Appends the outcome to `text`: the mode's started text, or its call label followed by the
// system's text for the refusal.
void exitWindows(int mode, std::string& text, ShutdownApi& api);

}  // namespace qel
