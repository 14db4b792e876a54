#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

LoopbackClient::LoopbackClient(unsigned short port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run for a constructor that throws, so a failed connect has to close
    // the descriptor here.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

LoopbackClient::~LoopbackClient() {
    if (m_fd >= 0) ::close(m_fd);
}

bool LoopbackClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return; SIGPIPE would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackClient::shutdownSend() { ::shutdown(m_fd, SHUT_WR); }

LoopbackClient::Reply LoopbackClient::readUntilClosed(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    Reply reply;
    char buffer[16384];
    for (;;) {
        // Worked out anew each round from the fixed deadline, so trickling bytes cannot stretch
        // the time-out. Less than a millisecond left truncates to 0 and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        reply.closed = true;
        // recv gives 0 for an orderly end of stream and a negative value for an error, which
        // counts as a reset.
        reply.reset = n < 0;
        break;
    }
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return reply;
}

std::string httpExchange(unsigned short port, std::string_view request, std::chrono::milliseconds timeout) {
    LoopbackClient client(port);
    client.send(request);
    return client.readUntilClosed(timeout).bytes;
}

HttpReply splitReply(const std::string& bytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return {bytes, {}};
    // The header keeps the CRLF of its last line: "A: b\r\n\r\nhi" has end 4, so the header is the
    // first 6 bytes and the body starts at 8.
    return {bytes.substr(0, end + 2), bytes.substr(end + 4)};
}

}  // namespace testing_support
