// A plain blocking TCP client on 127.0.0.1 for tests that talk to a port in-process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testing_support {

class LoopbackClient {
public:
    // Throws std::runtime_error when the connection cannot be made.
    explicit LoopbackClient(unsigned short port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool send(std::string_view bytes);
    void shutdownSend();

    struct Reply {
        std::string bytes;
        bool closed = false;  // the server closed (end of stream, or reset)
        bool reset = false;
        std::chrono::milliseconds elapsed{0};  // from the call until the close or the time-out
    };
    // Reads until the server closes the connection or the time-out passes.
    Reply readUntilClosed(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

// Sends the request in one piece and reads the whole answer.
std::string httpExchange(unsigned short port, std::string_view request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The answer cut at its first blank line: the header lines, then the rest.
struct HttpReply {
    std::string header;
    std::string body;
};
HttpReply splitReply(const std::string& bytes);

}  // namespace testing_support
