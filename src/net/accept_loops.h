// The threads the ports accept on, each with an I/O context of its own: a connection's
// accept, and what is answered where it was accepted, run on the thread that waited for
// it, with no other thread woken to take the completion over. What a connection waits on
// later goes to the shared I/O loop.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace net {

class AcceptLoops {
public:
    explicit AcceptLoops(int count);
    // Ends the threads once each has finished what it runs.
    ~AcceptLoops();
    AcceptLoops(const AcceptLoops&) = delete;
    AcceptLoops& operator=(const AcceptLoops&) = delete;

    std::size_t size() const { return m_loops.size(); }
    // The i-th loop, counted round.
    asio::any_io_executor executor(std::size_t i) const { return m_loops[i % m_loops.size()]->get_executor(); }

private:
    std::vector<std::unique_ptr<asio::io_context>> m_loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
};

}  // namespace net
