// How many processors the process may run on.
#pragma once

namespace base {

// The processors of the process's affinity mask (taskset, a container's cpuset), which
// may be fewer than the machine has; at least 1. Thread pools sized by the machine's
// count would put several busy threads on each allowed core.
int usableCores();

}  // namespace base
