#include "engine/password_queue.h"

#include <utility>

namespace engine {

void PasswordQueue::submit(Work check, Work dropped) {
    Work pushedOut;
    bool post = false;
    {
        std::scoped_lock lock(m_mutex);
        m_waiting.push_back({std::move(check), std::move(dropped)});
        if (m_cap > 0 && m_waiting.size() > m_cap) {
            pushedOut = std::move(m_waiting.front().dropped);
            m_waiting.pop_front();
        }
        // One turn on the pool per waiting check, never more: turns posted for checks that
        // were pushed out would each hash a later one, ahead of the pool's other work.
        post = m_turns < m_waiting.size();
        if (post) ++m_turns;
    }
    if (post) m_post([this] { runNext(); });
    if (pushedOut) pushedOut();
}

void PasswordQueue::runNext() {
    Work run;
    {
        std::scoped_lock lock(m_mutex);
        --m_turns;
        if (m_waiting.empty()) return;
        run = std::move(m_waiting.front().run);
        m_waiting.pop_front();
    }
    run();
}

std::size_t PasswordQueue::waiting() const {
    std::scoped_lock lock(m_mutex);
    return m_waiting.size();
}

}  // namespace engine
