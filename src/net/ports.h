// The two listening ports. Each is one listening socket on which several threads wait in
// accept: the kernel wakes one waiting thread per connection, so a connection goes to a
// thread that is free, never queues behind a busy one, and no I/O loop is woken for it.
// Each accepted connection is handed to its port's handler on the thread that accepted it.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/accept_failures.h"
#include "net/accepted_socket.h"

namespace net {

// An accepted connection of one of the two ports, handed over by the acceptor; called
// on many threads at once. A handler that takes an asio socket gets it in the loop.
using ConnectionHandler = std::function<void(AcceptedSocket)>;

class Ports {
public:
    // `acceptors` threads per port; accepted connections belong to `io`.
    Ports(asio::io_context& io, std::string bindAddress, int acceptors = 1);
    // Closes first: the accepting threads point at the ports.
    ~Ports() { close(); }
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    // Set before the first open. Without a handler an accepted connection is closed.
    void setListenHandler(ConnectionHandler handler) { m_listen.handler = std::move(handler); }
    void setSendHandler(ConnectionHandler handler) { m_send.handler = std::move(handler); }

    // Closes what is open, then opens both; throws std::runtime_error saying which port
    // and why when either cannot be had (neither is open then). Waits for the accepting
    // threads: never call it from a handler.
    void open(std::int32_t listenPort, std::int32_t sendPort);
    void close();

    // 0 while closed.
    unsigned short listenPort() const { return m_listen.port.load(); }
    unsigned short sendPort() const { return m_send.port.load(); }
    // How many threads accept for the listen port (0 while closed).
    std::size_t listenAcceptors() const;

private:
    struct Port {
        ConnectionHandler handler;
        int listening = -1;                // under m_mutex
        std::vector<std::thread> threads;  // under m_mutex
        std::atomic<bool> closing{false};
        std::atomic<unsigned short> port{0};
        std::mutex failuresMutex;
        AcceptFailures failures;  // one burst for all the port's threads
        std::atomic<bool> failing{false};  // so that an accept takes the lock only after a failure
    };
    int bind(std::int32_t port);
    void acceptOn(int listening, Port& port);
    void failed(Port& port, const asio::error_code& ec);
    void accepted(Port& port);

    asio::io_context& m_io;
    std::string m_bindAddress;
    int m_acceptorsPerPort;
    // Opening and closing.
    mutable std::mutex m_mutex;
    Port m_listen;
    Port m_send;
};

}  // namespace net
