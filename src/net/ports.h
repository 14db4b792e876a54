// The two listening ports, each with one acceptor per accepting thread, each accepted
// connection handed to its port's handler on the thread that accepted it.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/accept_failures.h"
#include "net/accept_loops.h"
#include "net/accepted_socket.h"
#include "net/listen_group.h"

namespace net {

// An accepted connection of one of the two ports, handed over by the acceptor; called
// on many threads at once. A handler that takes an asio socket gets it in the loop.
using ConnectionHandler = std::function<void(AcceptedSocket)>;

class Ports {
public:
    // `acceptors` per port, each on a thread of its own; accepted connections belong to `io`.
    Ports(asio::io_context& io, std::string bindAddress, int acceptors = 1);
    // Closes first: the accepting threads point at the ports.
    ~Ports() { close(); }
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    // Set before the first open. Without a handler an accepted connection is closed.
    void setListenHandler(ConnectionHandler handler) { m_listen.handler = std::move(handler); }
    void setSendHandler(ConnectionHandler handler) { m_send.handler = std::move(handler); }

    // Closes what is open, then opens both; throws std::runtime_error saying which port
    // and why when either cannot be had (neither is open then). Waits for the acceptors'
    // strands: never call it on an I/O thread.
    void open(std::int32_t listenPort, std::int32_t sendPort);
    void close();

    // 0 while closed.
    unsigned short listenPort() const { return m_listen.port.load(); }
    unsigned short sendPort() const { return m_send.port.load(); }
    // How many sockets accept for the listen port (0 while closed).
    std::size_t listenAcceptors() const;

private:
    struct Port {
        ConnectionHandler handler;
        std::vector<SharedAcceptor> acceptors;  // under m_mutex
        std::atomic<unsigned short> port{0};
        std::mutex failuresMutex;
        AcceptFailures failures;  // one burst for all the port's acceptors
        std::atomic<bool> failing{false};  // so that an accept takes the lock only after a failure
    };
    std::vector<SharedAcceptor> bind(std::int32_t port);
    void accept(SharedAcceptor acceptor, Port& port);
    void retryLater(const SharedAcceptor& acceptor, Port& port, const asio::error_code& ec);
    void failed(Port& port, const asio::error_code& ec);
    void accepted(Port& port);

    asio::io_context& m_io;
    std::string m_bindAddress;
    int m_acceptorsPerPort;
    AcceptLoops m_loops;
    // Opening and closing; each acceptor is served only on its own strand.
    mutable std::mutex m_mutex;
    Port m_listen;
    Port m_send;
};

}  // namespace net
