// A connection as it comes from accept, not yet known to the I/O loop. A request that
// has come with its connection and is answered at once never waits on the socket, so
// it need not pay for the loop's registration (and the removal at the close); the
// connection enters the loop only when something must wait on it.
#pragma once

#include <asio.hpp>

#include <optional>

namespace net {

class AcceptedSocket {
public:
    // Takes `fd`, a connected TCP socket of `io`'s pool whose peer is `peer`.
    AcceptedSocket(asio::io_context& io, int fd, const asio::ip::tcp::endpoint& peer) noexcept;
    // One already in the loop.
    explicit AcceptedSocket(asio::ip::tcp::socket socket) noexcept;
    AcceptedSocket(AcceptedSocket&& other) noexcept;
    AcceptedSocket& operator=(AcceptedSocket&& other) noexcept;
    AcceptedSocket(const AcceptedSocket&) = delete;
    AcceptedSocket& operator=(const AcceptedSocket&) = delete;
    ~AcceptedSocket() { close(); }

    int native_handle() { return m_socket ? m_socket->native_handle() : m_fd; }
    bool is_open() const { return m_socket ? m_socket->is_open() : m_fd >= 0; }
    // Unmapped (an IPv4 peer of a dual-stack socket as IPv4); none when the peer is gone.
    std::optional<asio::ip::address> peer() const;

    // The socket in the loop, for a connection that must wait on it; closed when the loop
    // refuses it (the reason logged).
    asio::ip::tcp::socket registered() &&;
    // So that a handler that waits on its connection takes an asio socket as it always did.
    operator asio::ip::tcp::socket() && { return std::move(*this).registered(); }

    void close() noexcept;

private:
    asio::any_io_executor m_executor;
    int m_fd = -1;
    asio::ip::tcp::endpoint m_peer;
    std::optional<asio::ip::tcp::socket> m_socket;  // once in the loop
};

}  // namespace net
