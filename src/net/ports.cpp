#include "net/ports.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/port_texts.h"
#include "store/log.h"

namespace net {

Ports::Ports(asio::io_context& io, std::string bindAddress)
    : m_io(io), m_bindAddress(std::move(bindAddress)), m_strand(asio::make_strand(io)) {}

std::shared_ptr<asio::ip::tcp::acceptor> Ports::bind(std::int32_t port) {
    if (port < 0 || port > 65535) throw std::runtime_error(texts::kPort + std::to_string(port) + texts::kOutOfRange);
    const auto address = asio::ip::make_address(m_bindAddress);
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(m_strand);
    const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    asio::error_code ec;
    acceptor->bind(endpoint, ec);
    if (ec) throw std::runtime_error(texts::kBind + m_bindAddress + ":" + std::to_string(port) + texts::kBindFailed + ec.message());
    acceptor->listen(asio::socket_base::max_listen_connections);
    // So that a completion can take every waiting connection without blocking.
    acceptor->non_blocking(true);
    return acceptor;
}

void Ports::open(std::int32_t listenPort, std::int32_t sendPort) {
    close();
    // The reason comes back as text and is thrown again here: an exception object handed
    // from the strand's thread to this one is shared by both while it is destroyed.
    std::promise<std::optional<std::string>> done;
    asio::post(m_strand, [&] {
        std::optional<std::string> failure;
        try {
            m_listen.acceptor = bind(listenPort);
            m_send.acceptor = bind(sendPort);
            m_listen.port = m_listen.acceptor->local_endpoint().port();
            m_send.port = m_send.acceptor->local_endpoint().port();
            accept(m_listen.acceptor, m_listen);
            accept(m_send.acceptor, m_send);
        } catch (const std::exception& e) {
            failure = std::string(e.what());
        } catch (...) {
            failure = std::string("unknown failure");
        }
        if (failure) {
            m_listen.acceptor.reset();
            m_send.acceptor.reset();
        }
        done.set_value(std::move(failure));
    });
    if (auto failure = done.get_future().get()) throw std::runtime_error(*failure);
}

void Ports::close() {
    std::promise<void> done;
    asio::post(m_strand, [&] {
        for (Port* port : {&m_listen, &m_send}) {
            asio::error_code ignored;
            if (port->acceptor) port->acceptor->close(ignored);
            port->acceptor.reset();
            port->port = 0;
            // A burst cut short by the close is no news: the next open starts afresh.
            port->failures = AcceptFailures{};
        }
        done.set_value();
    });
    done.get_future().wait();
}

// Runs on the strand, like every completion of the loop. A connection accepted just
// before its port closed is closed too: the port is gone.
void Ports::accept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, Port& port) {
    // Accepted sockets belong to the whole pool, not to the strand.
    acceptor->async_accept(m_io, [this, acceptor, &port](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!acceptor->is_open()) return;
        if (ec) {
            failed(port, ec);
            // Out of descriptors, say: try again shortly instead of spinning.
            auto retry = std::make_shared<asio::steady_timer>(m_strand, std::chrono::milliseconds(100));
            retry->async_wait([this, acceptor, &port, retry](const asio::error_code&) {
                if (acceptor->is_open()) accept(acceptor, port);
            });
            return;
        }
        accepted(port);
        auto handOver = [&port](asio::ip::tcp::socket connection) {
            if (port.handler) {
                port.handler(std::move(connection));
            } else {
                asio::error_code ignored;
                connection.close(ignored);
            }
        };
        handOver(std::move(socket));
        // One trip through the loop per connection caps the rate; take all that wait.
        for (;;) {
            asio::ip::tcp::socket next(m_io);
            asio::error_code again;
            acceptor->accept(next, again);
            if (again) {
                if (again != asio::error::would_block && again != asio::error::try_again) failed(port, again);
                break;
            }
            handOver(std::move(next));
        }
        accept(acceptor, port);
    });
}

void Ports::failed(Port& port, const asio::error_code& ec) {
    if (port.failures.failed(ec.message()))
        store::logFailure(texts::kPort + std::to_string(port.port.load()) + texts::kAcceptFailed, ec.message());
}

void Ports::accepted(Port& port) {
    if (const auto burst = port.failures.accepted())
        store::logLine(texts::kPort + std::to_string(port.port.load()) + texts::kAcceptsAgain +
                           std::to_string(burst->failures) + texts::kTimesBecause + burst->reason + texts::kClose,
                       store::LogKind::Error);
}

}  // namespace net
