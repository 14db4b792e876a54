#include "net/accept_loops.h"

#include <algorithm>

namespace net {

AcceptLoops::AcceptLoops(int count) {
    const auto n = static_cast<std::size_t>(std::max(1, count));
    for (std::size_t i = 0; i < n; ++i) {
        // Run by one thread: the context may skip what it does for many.
        m_loops.push_back(std::make_unique<asio::io_context>(1));
        m_work.emplace_back(m_loops.back()->get_executor());
    }
    for (auto& loop : m_loops) m_threads.emplace_back([&context = *loop] { context.run(); });
}

AcceptLoops::~AcceptLoops() {
    m_work.clear();
    for (auto& loop : m_loops) loop->stop();
    for (auto& thread : m_threads) thread.join();
}

}  // namespace net
