// What /proc says about another process: CPU time used so far and resident memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace bench {

struct ProcessSample {
    double cpuSeconds = 0;          // utime + stime
    std::int64_t rssBytes = 0;      // VmRSS
    std::int64_t peakRssBytes = 0;  // VmHWM
};

// Empty when the process is gone or /proc cannot be read.
std::optional<ProcessSample> sampleProcess(pid_t pid);

}  // namespace bench
