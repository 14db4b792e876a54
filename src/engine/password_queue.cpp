#include "engine/password_queue.h"

#include <utility>

namespace engine {

void PasswordQueue::submit(Work check, Work dropped) {
    Work pushedOut;
    {
        std::scoped_lock lock(m_mutex);
        m_waiting.push_back({std::move(check), std::move(dropped)});
        if (m_cap > 0 && m_waiting.size() > m_cap) {
            pushedOut = std::move(m_waiting.front().dropped);
            m_waiting.pop_front();
        }
    }
    // One turn per submit: a turn whose check was pushed out finds the next one, or none.
    m_post([this] { runNext(); });
    if (pushedOut) pushedOut();
}

void PasswordQueue::runNext() {
    Work run;
    {
        std::scoped_lock lock(m_mutex);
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
