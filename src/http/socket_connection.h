// A listen-port connection answered with blocking writes, each bounded by a time-out.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <string>

#include "http/connection.h"

namespace http {

// Used by one thread at a time, after the socket's reads have finished.
class SocketConnection final : public Connection {
public:
    SocketConnection(asio::ip::tcp::socket socket, std::chrono::milliseconds writeTimeout);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Fails when the peer takes none of the rest within the time-out of one call.
    bool write(std::string_view bytes) override;
    std::string remoteIp() const override { return m_remoteIp; }
    void close() override;
    bool isOpen() const override { return m_socket.is_open(); }

private:
    asio::ip::tcp::socket m_socket;
    std::chrono::milliseconds m_writeTimeout;
    std::string m_remoteIp;
    bool m_failed = false;
};

// The peer's address as text; an IPv4 peer of a dual-stack socket reads as IPv4.
std::string remoteAddressOf(const asio::ip::tcp::socket& socket);

}  // namespace http
