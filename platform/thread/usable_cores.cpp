/*
 * Counts the CPUs this process's affinity mask allows, falling back to the hardware count, and
 * never returns below one.
 */
#include "platform/thread/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace qv::platform {

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qv::platform
