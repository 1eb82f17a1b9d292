#include "platform/thread_policy.h"

#include <pthread.h>
#include <sched.h>

namespace qel {

void prefer_throughput_for_this_thread() {
#ifdef SCHED_BATCH
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace qel
