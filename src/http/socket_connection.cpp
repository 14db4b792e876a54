#include "http/socket_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace http {
namespace {

// Waits until the socket can take bytes; false on time-out or error.
bool waitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::string remoteAddressOf(const asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {};
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

SocketConnection::SocketConnection(asio::ip::tcp::socket socket, std::chrono::milliseconds writeTimeout)
    : m_socket(std::move(socket)), m_writeTimeout(writeTimeout) {}

SocketConnection::~SocketConnection() { close(); }

std::string SocketConnection::remoteIp() const {
    if (m_remoteIp.empty()) m_remoteIp = remoteAddressOf(m_socket);
    return m_remoteIp;
}

bool SocketConnection::write(std::string_view bytes) {
    if (m_failed || !m_socket.is_open()) return false;
    // A second small write must not wait for the peer to acknowledge the first.
    if (++m_writes == 2) {
        asio::error_code ec;
        m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    }
    // Each send is non-blocking and waits in poll(), so that a peer that stops reading
    // cannot hold the thread past the time-out.
    const int fd = m_socket.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + m_writeTimeout;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitWritable(fd, deadline)) return fail();
        } else if (errno != EINTR) {
            return fail();
        }
    }
    return true;
}

void SocketConnection::close() {
    if (!m_socket.is_open()) return;
    // Unread input would turn the close into a reset that can destroy the answer in flight.
    const int fd = m_socket.native_handle();
    std::array<char, 4096> discard;
    for (int i = 0; i < 16 && ::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    asio::error_code ec;
    m_socket.close(ec);
}

bool SocketConnection::fail() {
    m_failed = true;
    return false;
}

}  // namespace http
