// Handing memory the program freed back to the system.
#pragma once

namespace qel {

// After a large structure made of many small blocks is freed (a group's file sets), its pages
// stay the process's own until the allocator is asked to return them; the next structure then
// does not grow beside them.
void return_free_memory();

// One allocator arena for every thread. A header scan grows its records and sets on a thread
// of its own; in a second arena, the room a doubled vector left behind stays the process's
// own (4 bytes a header more at 10M headers). Called first thing in main, before any thread.
void share_one_allocator_arena();

}  // namespace qel
