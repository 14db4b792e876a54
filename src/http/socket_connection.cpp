#include "http/socket_connection.h"

#include <poll.h>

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
    : m_socket(std::move(socket)), m_writeTimeout(writeTimeout), m_remoteIp(remoteAddressOf(m_socket)) {
    // Writes wait in poll() so that a peer that stops reading cannot hold the thread.
    asio::error_code ec;
    m_socket.non_blocking(true, ec);
    if (ec) m_failed = true;
}

SocketConnection::~SocketConnection() { close(); }

bool SocketConnection::write(std::string_view bytes) {
    if (m_failed || !m_socket.is_open()) return false;
    const auto deadline = std::chrono::steady_clock::now() + m_writeTimeout;
    while (!bytes.empty()) {
        asio::error_code ec;
        const std::size_t sent = m_socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (waitWritable(m_socket.native_handle(), deadline)) continue;
            m_failed = true;
            return false;
        }
        if (ec && ec != asio::error::interrupted) {
            m_failed = true;
            return false;
        }
        bytes.remove_prefix(sent);
    }
    return true;
}

void SocketConnection::close() {
    if (!m_socket.is_open()) return;
    asio::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    // Unread input would turn the close into a reset that can destroy the answer in flight.
    std::array<char, 4096> discard;
    for (int i = 0; i < 16 && m_socket.available(ec) > 0 && !ec; ++i) m_socket.read_some(asio::buffer(discard), ec);
    m_socket.close(ec);
}

}  // namespace http
