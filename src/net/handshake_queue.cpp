/*
 * Runs queued steps on a fixed set of threads: begin() and goOn() append under the mutex and wake
 * one thread, and run() empties m_goingOn before it takes from m_beginning.
 */
#include "net/handshake_queue.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

namespace net {

HandshakeQueue::HandshakeQueue(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i) m_threads.emplace_back([this] { run(); });
}

HandshakeQueue::~HandshakeQueue() {
    {
        std::scoped_lock lock(m_mutex);
        // Set under the mutex, so that a thread between testing its wait condition and falling
        // asleep cannot miss the wake-up.
        m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void HandshakeQueue::begin(std::function<void()> step) {
    {
        std::scoped_lock lock(m_mutex);
        m_beginning.push_back(std::move(step));
    }
    m_ready.notify_one();
}

void HandshakeQueue::goOn(std::function<void()> step) {
    {
        std::scoped_lock lock(m_mutex);
        m_goingOn.push_back(std::move(step));
    }
    m_ready.notify_one();
}

void HandshakeQueue::run() {
    pthread_setname_np(pthread_self(), "tls-handshakes");
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client gone must not
    // stop the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::function<void()> step;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_goingOn.empty() || !m_beginning.empty(); });
            // m_beginning is chosen only when m_goingOn is empty, so an empty choice means both
            // are drained.
            auto& from = !m_goingOn.empty() ? m_goingOn : m_beginning;
            if (from.empty()) return;  // stopping, and nothing left
            step = std::move(from.front());
            from.pop_front();
        }
        // Run with the mutex released, so a step may itself call goOn().
        step();
    }
}

}  // namespace net
