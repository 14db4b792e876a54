#include "net/ports.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/port_texts.h"
#include "store/log.h"

namespace net {
namespace {

asio::ip::tcp::endpoint endpointOf(const sockaddr_storage& address, socklen_t length) {
    asio::ip::tcp::endpoint endpoint;
    const std::size_t size = std::min<std::size_t>(length, endpoint.capacity());
    std::memcpy(endpoint.data(), &address, size);
    endpoint.resize(size);
    return endpoint;
}

}  // namespace

Ports::Ports(asio::io_context& io, std::string bindAddress, int acceptors)
    : m_io(io), m_bindAddress(std::move(bindAddress)), m_acceptorsPerPort(std::max(1, acceptors)) {}

// One socket, not shared with the port (no SO_REUSEPORT): a port someone holds is
// refused, and nobody can join ours and take its connections. No loop watches it: the
// threads sleep in accept itself, and a loop would be woken by every connection for nothing.
int Ports::bind(std::int32_t port) {
    if (port < 0 || port > 65535) throw std::runtime_error(texts::kPort + std::to_string(port) + texts::kOutOfRange);
    asio::ip::tcp::acceptor acceptor(m_io);
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_bindAddress, ec), static_cast<unsigned short>(port));
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error(texts::kBind + m_bindAddress + ":" + std::to_string(port) + texts::kBindFailed +
                                 ec.message());
    return acceptor.release();
}

void Ports::open(std::int32_t listenPort, std::int32_t sendPort) {
    close();
    std::scoped_lock lock(m_mutex);
    m_listen.listening = bind(listenPort);
    try {
        m_send.listening = bind(sendPort);
    } catch (...) {
        ::close(std::exchange(m_listen.listening, -1));
        throw;
    }
    for (Port* port : {&m_listen, &m_send}) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(port->listening, reinterpret_cast<sockaddr*>(&address), &length);
        port->port = endpointOf(address, length).port();
    }
    for (Port* port : {&m_listen, &m_send}) {
        port->closing = false;
        const int listening = port->listening;
        for (int i = 0; i < m_acceptorsPerPort; ++i)
            port->threads.emplace_back([this, listening, port] { acceptOn(listening, *port); });
    }
}

void Ports::close() {
    std::scoped_lock lock(m_mutex);
    for (Port* port : {&m_listen, &m_send}) {
        if (port->listening < 0) continue;
        port->closing = true;
        // Ends the listening, which wakes every thread waiting in accept.
        ::shutdown(port->listening, SHUT_RDWR);
        for (std::thread& thread : port->threads) thread.join();
        port->threads.clear();
        ::close(std::exchange(port->listening, -1));
        port->port = 0;
    }
    for (Port* port : {&m_listen, &m_send}) {
        // A burst cut short by the close is no news: the next open starts afresh.
        std::scoped_lock failures(port->failuresMutex);
        port->failures = AcceptFailures{};
        port->failing = false;
    }
}

std::size_t Ports::listenAcceptors() const {
    std::scoped_lock lock(m_mutex);
    return m_listen.threads.size();
}

// One accepting thread. A connection accepted just before its port closed is closed too:
// the port is gone.
void Ports::acceptOn(int listening, Port& port) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (port.closing.load()) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            const int error = errno;
            // The peer gave up while it waited, or a signal came: the next one may be fine.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors, say: try again shortly instead of spinning.
            failed(port, asio::error_code(error, asio::system_category()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        accepted(port);
        AcceptedSocket connection(m_io, fd, endpointOf(address, length));
        if (!port.handler) continue;
        try {
            port.handler(std::move(connection));
        } catch (const std::exception& e) {
            // It costs that connection, not the thread.
            store::logFailure(texts::kPort + std::to_string(port.port.load()) + texts::kHandlerFailed, e);
        }
    }
}

void Ports::failed(Port& port, const asio::error_code& ec) {
    std::scoped_lock lock(port.failuresMutex);
    port.failing = true;
    if (port.failures.failed(ec.message()))
        store::logFailure(texts::kPort + std::to_string(port.port.load()) + texts::kAcceptFailed, ec.message());
}

void Ports::accepted(Port& port) {
    if (!port.failing.load(std::memory_order_relaxed)) return;
    std::optional<AcceptFailures::Burst> burst;
    {
        std::scoped_lock lock(port.failuresMutex);
        port.failing = false;
        burst = port.failures.accepted();
    }
    if (burst)
        store::logLine(texts::kPort + std::to_string(port.port.load()) + texts::kAcceptsAgain +
                           std::to_string(burst->failures) + texts::kTimesBecause + burst->reason + texts::kClose,
                       store::LogKind::Error);
}

}  // namespace net
