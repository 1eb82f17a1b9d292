// Hangs up every dial-up connection at the end of a run and says how many went down.
#pragma once

#include <string>

#include "afterrun/dialup_api.h"

namespace qel {

// Appends the outcome to `text`. With no api (the service was not found), only the line that
// nothing was terminated. Blocks up to polls.status_queries * polls.wait per connection that
// does not go down.
void hangUpDialup(std::string& text, DialupApi* api, const DialupPolls& polls = {});

}  // namespace qel
