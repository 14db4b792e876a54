/*
 * Registers counter labels under a lock and hands out slot numbers, by which callers then count
 * without it; also holds the process's single registry, built on first use.
 */
#include "base/metrics.h"

#include <algorithm>

namespace base {

LabelledCounters::LabelledCounters(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1)), m_counters(new Counter[m_capacity]) {}

std::size_t LabelledCounters::slot(std::string_view label) {
    std::scoped_lock lock(m_mutex);
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        if (m_labels[i] == label) return i;
    // With capacity 3, two labels get slots 0 and 1; the third new one registers "other" at slot
    // 2, and later new ones share it.
    if (m_labels.size() + 1 < m_capacity) {
        m_labels.emplace_back(label);
        return m_labels.size() - 1;
    }
    // The last slot is shared by everything that did not fit.
    if (m_labels.size() + 1 == m_capacity) m_labels.emplace_back("other");
    return m_capacity - 1;
}

std::vector<std::pair<std::string, std::uint64_t>> LabelledCounters::read() const {
    std::scoped_lock lock(m_mutex);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    out.reserve(m_labels.size());
    for (std::size_t i = 0; i < m_labels.size(); ++i) out.emplace_back(m_labels[i], m_counters[i].value());
    return out;
}

Metrics& metrics() {
    static Metrics registry;
    return registry;
}

}  // namespace base
