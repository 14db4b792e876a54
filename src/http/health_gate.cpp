/*
 * Gives the check to the first caller, who must report through `checked`; until then m_running
 * holds, and other callers get an immediate answer.
 */
#include "http/health_gate.h"

namespace http {

std::optional<bool> HealthGate::answerOrBegin() {
    std::scoped_lock lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (!m_running) {
        m_running = true;
        m_started = now;
        return std::nullopt;
    }
    return now - m_started <= m_patience && m_last;
}

void HealthGate::checked(bool healthy) {
    std::scoped_lock lock(m_mutex);
    m_running = false;
    m_last = healthy;
}

}  // namespace http
