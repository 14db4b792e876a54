// The health check may wait on the database for as long as a network cut lasts. One
// check runs at a time: a poll that comes meanwhile is answered at once, from the last
// check, or as unhealthy once the running one has taken longer than its patience. So a
// balancer polling a node behind a cut does not take the slow pool's threads one poll
// at a time, and the figures can still be scraped.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace http {

class HealthGate {
public:
    explicit HealthGate(std::chrono::milliseconds patience) : m_patience(patience) {}

    // The answer for a poll while a check runs; nothing when the caller is to run the
    // check now and tell `checked` what it found.
    std::optional<bool> answerOrBegin();
    void checked(bool healthy);

private:
    using Clock = std::chrono::steady_clock;
    std::mutex m_mutex;
    std::chrono::milliseconds m_patience;
    bool m_running = false;
    Clock::time_point m_started{};
    bool m_last = false;  // before the first check: not known to be healthy
};

}  // namespace http
