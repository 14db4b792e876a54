/*
 * Holds a connection either as a bare descriptor or as an asio socket, and passes its ownership
 * on. A move, a registration or a close leaves the holder with neither, so the descriptor is
 * closed only once.
 */
#include "net/accepted_socket.h"

#include <unistd.h>

#include <utility>

#include "net/port_texts.h"
#include "net/trusted_proxies.h"
#include "store/log.h"

namespace net {

AcceptedSocket::AcceptedSocket(asio::io_context& io, int fd, const asio::ip::tcp::endpoint& peer) noexcept
    : m_executor(io.get_executor()), m_fd(fd), m_peer(peer) {}

AcceptedSocket::AcceptedSocket(asio::ip::tcp::socket socket) noexcept : m_executor(socket.get_executor()), m_socket(std::move(socket)) {}

AcceptedSocket::AcceptedSocket(AcceptedSocket&& other) noexcept
    : m_executor(other.m_executor), m_fd(std::exchange(other.m_fd, -1)), m_peer(other.m_peer), m_socket(std::move(other.m_socket)) {
    // A moved-from optional still counts as holding a socket, which would hide that this holder is
    // empty.
    other.m_socket.reset();
}

AcceptedSocket& AcceptedSocket::operator=(AcceptedSocket&& other) noexcept {
    if (this == &other) return *this;
    // Closed before the members are overwritten, or the descriptor held here would leak.
    close();
    m_executor = other.m_executor;
    m_fd = std::exchange(other.m_fd, -1);
    m_peer = other.m_peer;
    m_socket = std::move(other.m_socket);
    other.m_socket.reset();
    return *this;
}

std::optional<asio::ip::address> AcceptedSocket::peer() const {
    if (!m_socket) {
        if (m_fd < 0) return std::nullopt;
        // Recorded at the accept, so it is known even after the peer has gone; an asio socket has
        // to ask the system.
        return unmapped(m_peer.address());
    }
    asio::error_code ec;
    const auto endpoint = m_socket->remote_endpoint(ec);
    if (ec) return std::nullopt;
    return unmapped(endpoint.address());
}

asio::ip::tcp::socket AcceptedSocket::registered() && {
    if (m_socket) {
        asio::ip::tcp::socket socket = std::move(*m_socket);
        m_socket.reset();
        return socket;
    }
    asio::ip::tcp::socket socket(m_executor);
    if (m_fd < 0) return socket;
    asio::error_code ec;
    socket.assign(m_peer.protocol(), m_fd, ec);
    if (ec) {
        store::logFailure(texts::kNotRegistered, ec.message());
        ::close(m_fd);
    }
    // The asio socket owns the descriptor now, or it was closed above; kept here, the destructor
    // would close it again.
    m_fd = -1;
    return socket;
}

void AcceptedSocket::close() noexcept {
    if (m_socket) {
        asio::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

}  // namespace net
