// Which failed accepts reach the error log. A port out of descriptors fails every retry
// until one closes: the first failure of such a burst is logged with its reason, and the
// end of the burst with how many accepts it cost, never each retry. The end repeats the
// reason: out of descriptors, the first line may not have reached the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace net {

class AcceptFailures {
public:
    struct Burst {
        std::size_t failures = 0;
        std::string reason;  // of its first failure
    };

    // True when this failure opens a burst and so owes a line.
    bool failed(const std::string& reason) {
        if (m_burst.failures++ > 0) return false;
        m_burst.reason = reason;
        return true;
    }
    // A connection came through: the burst it ends, if one was running.
    std::optional<Burst> accepted() {
        if (m_burst.failures == 0) return std::nullopt;
        return std::exchange(m_burst, Burst{});
    }

private:
    Burst m_burst;
};

}  // namespace net
