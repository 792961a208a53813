// How many cores this process may run on: what the program's worker pools are sized by.
#pragma once

namespace qv::platform {

// The cores of the process's CPU affinity (a `taskset` or a container's CPU set), not the
// machine's count; at least 1.
unsigned usable_cores();

}  // namespace qv::platform
