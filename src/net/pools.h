// The server's threads: the I/O pool over one io_context with the write turns of the
// push streams, the bounded worker pool for chat commands and file answers, the slow
// pool for password hashing and database work, and the control thread.
#pragma once

#include <asio.hpp>

#include <optional>
#include <thread>
#include <vector>

#include "net/write_turns.h"

namespace net {

struct PoolSizes {
    int ioThreads = 0;      // 0: one per core, at least 2
    int workerThreads = 0;  // 0: four per core, at least 8
    int slowThreads = 0;    // 0: one per core, at least 2
};

// The sizes with every 0 replaced by its default.
PoolSizes resolved(PoolSizes asked);

class Pools {
public:
    explicit Pools(PoolSizes sizes);
    // Ends every thread, as stop() does.
    ~Pools();
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;

    asio::io_context& io() { return m_io; }
    int ioThreads() const { return m_sizes.ioThreads; }
    // Where push streams start their writes: one turn per I/O thread's share of them.
    WriteTurns& writeTurns() { return m_writeTurns; }
    // The bounded pool for chat commands and file answers.
    asio::thread_pool& workers() { return m_workers; }
    // The bounded pool for password hashing and database work; nothing of a chat line
    // ever queues behind it.
    asio::thread_pool& slow() { return m_slow; }
    // One thread for start, stop and restart: never one that stop waits for.
    asio::thread_pool& control() { return m_control; }

    // The shutdown in its two halves, so that the owner can stop the server between
    // them: the control thread first (nothing starts the server again), then the rest.
    void joinControl() { m_control.join(); }
    void stop();

private:
    PoolSizes m_sizes;
    asio::io_context m_io;
    WriteTurns m_writeTurns;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_ioWork;
    std::vector<std::thread> m_ioThreads;
    asio::thread_pool m_workers;
    asio::thread_pool m_slow;
    asio::thread_pool m_control{1};
    bool m_stopped = false;
};

}  // namespace net
