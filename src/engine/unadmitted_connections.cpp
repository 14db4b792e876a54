/*
 * Counts held connections per address in one map under one mutex. tryEnter adds one and returns a
 * slot whose deleter calls leave.
 */
#include "engine/unadmitted_connections.h"

namespace engine {

UnadmittedConnections::Slot UnadmittedConnections::tryEnter(const std::string& address) {
    {
        std::scoped_lock lock(m_mutex);
        std::size_t& held = m_counts[address];
        // A refusal needs held to be at least 1, so the zero entry that operator[] may have just
        // made is not left behind.
        if (m_perAddress > 0 && held >= m_perAddress) return nullptr;
        ++held;
    }
    // The slot owns nothing but its release; the counter outlives every connection.
    return Slot(static_cast<void*>(this), [this, address](void*) { leave(address); });
}

void UnadmittedConnections::leave(const std::string& address) {
    std::scoped_lock lock(m_mutex);
    const auto it = m_counts.find(address);
    if (it == m_counts.end()) return;
    if (--it->second == 0) m_counts.erase(it);
}

std::size_t UnadmittedConnections::count(const std::string& address) const {
    std::scoped_lock lock(m_mutex);
    const auto it = m_counts.find(address);
    return it == m_counts.end() ? 0 : it->second;
}

}  // namespace engine
