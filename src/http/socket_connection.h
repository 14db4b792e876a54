// A listen-port connection answered with blocking writes, each bounded by a time-out.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <string>

#include "http/connection.h"

namespace http {

// Used by one thread at a time, after the socket's reads have finished; the socket's
// blocking mode does not matter.
class SocketConnection final : public Connection {
public:
    SocketConnection(asio::ip::tcp::socket socket, std::chrono::milliseconds writeTimeout);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Fails when the peer has not taken all the bytes within the time-out of one call.
    bool write(std::string_view bytes) override;
    std::string remoteIp() const override;
    void close() override;
    bool isOpen() const override { return m_socket.is_open(); }

private:
    bool fail();

    asio::ip::tcp::socket m_socket;
    std::chrono::milliseconds m_writeTimeout;
    mutable std::string m_remoteIp;  // looked up when first asked
    int m_writes = 0;
    bool m_failed = false;
};

// The peer's address as text; an IPv4 peer of a dual-stack socket reads as IPv4.
std::string remoteAddressOf(const asio::ip::tcp::socket& socket);

}  // namespace http
