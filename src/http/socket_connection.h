// A listen-port connection. Writes go straight to the socket while it takes them; once
// the peer falls behind, the rest of the answer is handed to an AsyncTail, so the
// answering thread never waits for a slow reader.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "http/async_tail.h"
#include "http/connection.h"
#include "net/accepted_socket.h"

namespace http {

// Used by one thread at a time, after the socket's reads have finished; the socket's
// blocking mode does not matter. A socket not yet in the I/O loop enters it only when
// its peer falls behind.
class SocketConnection final : public Connection {
public:
    // Without a chatter's address, the socket's peer is the one.
    SocketConnection(net::AcceptedSocket socket, std::chrono::milliseconds writeTimeout, std::string remoteIp = {});
    SocketConnection(asio::ip::tcp::socket socket, std::chrono::milliseconds writeTimeout, std::string remoteIp = {})
        : SocketConnection(net::AcceptedSocket(std::move(socket)), writeTimeout, std::move(remoteIp)) {}
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // The peer has the idle time-out to take each piece; a failure shows in a later call.
    bool write(std::string_view bytes) override;
    bool writeFile(FileSource file) override;
    std::string remoteIp() const override;
    void close() override;
    bool isOpen() const override { return !m_failed && (m_tail || m_socket.is_open()); }
    std::shared_ptr<Connection> takeOver() override;

private:
    bool fail();
    // Sends what the socket takes now; hands the rest to the tail. False on an error.
    bool sendOrHandOver(std::string_view bytes);

    net::AcceptedSocket m_socket;
    std::chrono::milliseconds m_writeTimeout;
    mutable std::string m_remoteIp;  // given, or looked up when first asked
    int m_writes = 0;
    bool m_failed = false;
    std::shared_ptr<AsyncTail> m_tail;
};

}  // namespace http
