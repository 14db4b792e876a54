// Which failed accepts reach the error log. A port out of descriptors fails every retry
// until one closes: the first failure of such a burst is logged with its reason, and the
// end of the burst with how many accepts it cost, never each retry.
#pragma once

#include <cstddef>
#include <optional>

namespace net {

class AcceptFailures {
public:
    // True when this failure opens a burst and so owes a line.
    bool failed() {
        ++m_failures;
        return m_failures == 1;
    }
    // A connection came through: the count of the burst it ends, if one was running.
    std::optional<std::size_t> accepted() {
        if (m_failures == 0) return std::nullopt;
        const std::size_t failures = m_failures;
        m_failures = 0;
        return failures;
    }

private:
    std::size_t m_failures = 0;
};

}  // namespace net
