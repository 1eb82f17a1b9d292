// Handing memory the program freed back to the system.
#pragma once

namespace qel {

// After a large structure made of many small blocks is freed (a group's file sets), its pages
// stay the process's own until the allocator is asked to return them; the next structure then
// does not grow beside them.
void return_free_memory();

}  // namespace qel
