// Scheduling hints for the threads of a run.
#pragma once

namespace qel {

// For threads that work ahead of the one that waits for them (article read-ahead): the calling
// thread keeps its share of the CPU but no longer preempts a running thread when it wakes, so
// the decoder it feeds is not pushed off its core each time a reply arrives. Best effort: a
// system that refuses it leaves the thread as it was.
void prefer_throughput_for_this_thread();

}  // namespace qel
