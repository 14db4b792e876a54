/*
 * Each address gets a fixed number of places for jobs, and jobs beyond that wait in line. enter
 * starts or queues a job, and done passes its place on or gives it up. Both run jobs outside the
 * lock, since a job may call back into the gate.
 */
#include "http/opening_gate.h"

#include <utility>

namespace http {

void OpeningGate::enter(const std::string& address, Job job) {
    {
        std::scoped_lock lock(m_mutex);
        Address& entry = m_addresses[address];
        if (entry.running >= m_perAddress) {
            entry.waiting.push_back(std::move(job));
            return;
        }
        ++entry.running;
    }
    job();
}

void OpeningGate::done(const std::string& address) {
    Job next;
    {
        std::scoped_lock lock(m_mutex);
        const auto it = m_addresses.find(address);
        if (it == m_addresses.end()) return;
        Address& entry = it->second;
        if (!entry.waiting.empty()) {
            // The finished opening's place goes to the next in line.
            next = std::move(entry.waiting.front());
            entry.waiting.pop_front();
        } else if (--entry.running == 0) {
            // Dropping the entry at zero keeps the table to addresses with openings under way.
            m_addresses.erase(it);
        }
    }
    if (next) next();
}

std::size_t OpeningGate::waiting(const std::string& address) const {
    std::scoped_lock lock(m_mutex);
    const auto it = m_addresses.find(address);
    return it == m_addresses.end() ? 0 : it->second.waiting.size();
}

}  // namespace http
