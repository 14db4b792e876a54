// The threads that make full TLS handshakes' signatures. A handshake already begun goes
// before one not yet begun, so that under a flood each handshake waits its turn once,
// not once per step, and a begun one is finished before its client gives up on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace net {

class HandshakeQueue {
public:
    explicit HandshakeQueue(int threads);
    // Runs what is queued, then ends the threads.
    ~HandshakeQueue();
    HandshakeQueue(const HandshakeQueue&) = delete;
    HandshakeQueue& operator=(const HandshakeQueue&) = delete;

    void begin(std::function<void()> step);
    void goOn(std::function<void()> step);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_goingOn;
    std::deque<std::function<void()>> m_beginning;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace net
