// The servers a download asks beside the chosen one: remembered slots marked for downloads,
// each with its level and connections.
#pragma once

#include <string>
#include <vector>

#include "settings/run_settings.h"

namespace qel {

// Every non-empty slot but the chosen one that is marked for downloads, lower levels first and
// slot order within a level. A slot naming the chosen server and port again is left out: the
// run already asks it.
std::vector<FillServer> fill_servers_of_slots(const RunSettings& settings);

// The chosen server's level as its slot remembers it; 0 when no slot holds it.
int chosen_server_level(const RunSettings& settings);

}  // namespace qel
