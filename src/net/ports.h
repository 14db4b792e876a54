// The two listening ports: opened, closed and served on one strand, each accepted
// connection handed to its port's handler on the I/O pool.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/accept_failures.h"

namespace net {

// An accepted connection of one of the two ports, handed over by the acceptor.
using ConnectionHandler = std::function<void(asio::ip::tcp::socket)>;

class Ports {
public:
    Ports(asio::io_context& io, std::string bindAddress);
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    // Set before the first open. Without a handler an accepted connection is closed.
    void setListenHandler(ConnectionHandler handler) { m_listen.handler = std::move(handler); }
    void setSendHandler(ConnectionHandler handler) { m_send.handler = std::move(handler); }

    // Closes what is open, then opens both; throws std::runtime_error saying which port
    // and why when either cannot be had (neither is open then). Waits for the strand:
    // never call it on an I/O thread.
    void open(std::int32_t listenPort, std::int32_t sendPort);
    void close();

    // 0 while closed.
    unsigned short listenPort() const { return m_listen.port.load(); }
    unsigned short sendPort() const { return m_send.port.load(); }

private:
    struct Port {
        ConnectionHandler handler;
        std::shared_ptr<asio::ip::tcp::acceptor> acceptor;
        std::atomic<unsigned short> port{0};
        AcceptFailures failures;  // on the strand
    };
    std::shared_ptr<asio::ip::tcp::acceptor> bind(std::int32_t port);
    void accept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, Port& port);
    void failed(Port& port, const asio::error_code& ec);
    void accepted(Port& port);

    asio::io_context& m_io;
    std::string m_bindAddress;
    // Acceptors are opened, closed and served only on this strand.
    asio::strand<asio::io_context::executor_type> m_strand;
    Port m_listen;
    Port m_send;
};

}  // namespace net
