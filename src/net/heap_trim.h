// Hands the pages a burst of stream openings or closings freed back to the system once
// the streams settle. malloc keeps what it frees in its arenas: a room filling up frees
// each entrant's user list and the members' grown queues between their long-lived
// blocks, and those pages would stay resident for good.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>

namespace net {

class HeapTrim {
public:
    HeapTrim(asio::strand<asio::io_context::executor_type> strand, std::chrono::milliseconds tick);

    // Both on the strand.
    void start();
    void stop();

private:
    void schedule();
    void tick();

    std::chrono::milliseconds m_tick;
    asio::steady_timer m_timer;
    std::uint64_t m_seen = 0;  // the streams' openings and closings at the last tick
    bool m_owed = false;       // they changed since the last trim
    std::chrono::steady_clock::time_point m_lastTrim{};
};

}  // namespace net
