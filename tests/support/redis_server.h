// A redis-server of the test's own: loopback, a free port, no persistence, its own folder.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

class RedisServer {
public:
    // Why no server can be started here (redis-server is not installed), or nothing.
    static std::optional<std::string> unavailable();

    // Starts the server and waits until it answers as itself. Throws std::runtime_error when it does not.
    RedisServer();
    // Kills the server's own PID, nothing else.
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    unsigned short port() const { return m_port; }
    // "127.0.0.1:PORT".
    std::string endpoint() const;

    // SIGTERM and waits: a Redis that goes down, losing everything it held.
    void stop();
    // Starts again on the same port: with stop(), a Redis restart.
    void start();
    // SIGSTOP / SIGCONT: a Redis that holds its connections and answers nothing.
    void pause();
    void resume();
    pid_t pid() const { return m_pid; }
    // What the server wrote to its log so far.
    std::string log() const;

private:
    // False when the server ended before answering (its port was taken meanwhile).
    bool launch();

    TempDir m_dir;
    unsigned short m_port = 0;
    pid_t m_pid = -1;
    bool m_paused = false;
};

// A loopback port below the ephemeral range that was free a moment ago: a server may be
// stopped and started on it again without an outgoing connection taking it meanwhile.
unsigned short freeFixedLoopbackPort();

}  // namespace testing_support
