#include "net/ports.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/port_texts.h"
#include "store/log.h"

namespace net {

Ports::Ports(asio::io_context& io, std::string bindAddress, int acceptors)
    : m_io(io),
      m_bindAddress(std::move(bindAddress)),
      m_acceptorsPerPort(std::max(1, acceptors)),
      m_loops(m_acceptorsPerPort) {}

std::vector<SharedAcceptor> Ports::bind(std::int32_t port) {
    if (port < 0 || port > 65535) throw std::runtime_error(texts::kPort + std::to_string(port) + texts::kOutOfRange);
    return openListenGroup([this](int i) { return m_loops.executor(static_cast<std::size_t>(i)); }, m_bindAddress,
                           static_cast<unsigned short>(port), m_acceptorsPerPort);
}

void Ports::open(std::int32_t listenPort, std::int32_t sendPort) {
    close();
    std::scoped_lock lock(m_mutex);
    // Nothing runs on the new acceptors yet, so they are set up right here.
    m_listen.acceptors = bind(listenPort);
    try {
        m_send.acceptors = bind(sendPort);
    } catch (...) {
        m_listen.acceptors.clear();
        throw;
    }
    m_listen.port = m_listen.acceptors.front()->local_endpoint().port();
    m_send.port = m_send.acceptors.front()->local_endpoint().port();
    for (Port* port : {&m_listen, &m_send})
        for (const SharedAcceptor& acceptor : port->acceptors) accept(acceptor, *port);
}

void Ports::close() {
    std::scoped_lock lock(m_mutex);
    std::vector<std::future<void>> closed;
    for (Port* port : {&m_listen, &m_send}) {
        // Each is closed on its own strand, never beside one of its completions.
        for (const SharedAcceptor& acceptor : port->acceptors) {
            auto done = std::make_shared<std::promise<void>>();
            closed.push_back(done->get_future());
            asio::post(acceptor->get_executor(), [acceptor, done] {
                asio::error_code ignored;
                acceptor->close(ignored);
                done->set_value();
            });
        }
        port->acceptors.clear();
        port->port = 0;
    }
    for (auto& one : closed) one.wait();
    for (Port* port : {&m_listen, &m_send}) {
        // A burst cut short by the close is no news: the next open starts afresh.
        std::scoped_lock failures(port->failuresMutex);
        port->failures = AcceptFailures{};
        port->failing = false;
    }
}

std::size_t Ports::listenAcceptors() const {
    std::scoped_lock lock(m_mutex);
    return m_listen.acceptors.size();
}

// Runs on the acceptor's strand, like every completion of its loop. A connection accepted
// just before its port closed is closed too: the port is gone.
void Ports::accept(SharedAcceptor acceptor, Port& port) {
    // Waited for, then taken by hand: asio's own accept would put each connection in the
    // loop, which a request answered at once never needs.
    acceptor->async_wait(asio::socket_base::wait_read, [this, acceptor, &port](const asio::error_code& ec) {
        if (!acceptor->is_open()) return;
        if (ec) return retryLater(acceptor, port, ec);
        // One trip through the loop per connection caps the rate; take all that wait.
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) break;
                // The peer gave up while it waited, or a signal came: the next one may be fine.
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                // Out of descriptors, say: try again shortly instead of spinning.
                return retryLater(acceptor, port, asio::error_code(error, asio::system_category()));
            }
            accepted(port);
            asio::ip::tcp::endpoint peer;
            const std::size_t size = std::min<std::size_t>(length, peer.capacity());
            std::memcpy(peer.data(), &address, size);
            peer.resize(size);
            AcceptedSocket connection(m_io, fd, peer);
            if (port.handler) port.handler(std::move(connection));
        }
        accept(acceptor, port);
    });
}

void Ports::retryLater(const SharedAcceptor& acceptor, Port& port, const asio::error_code& ec) {
    failed(port, ec);
    auto retry = std::make_shared<asio::steady_timer>(acceptor->get_executor(), std::chrono::milliseconds(100));
    retry->async_wait([this, acceptor, &port, retry](const asio::error_code&) {
        if (acceptor->is_open()) accept(acceptor, port);
    });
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
