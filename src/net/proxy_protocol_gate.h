// Where a connection from a trusted balancer gives its PROXY header before anything else
// reads it. The header is taken off the socket and nothing more, so that the port behind
// reads the client's bytes as if they had come straight; the client's address goes with it.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>

#include "net/trusted_proxies.h"

namespace net {

class ProxyProtocolGate {
public:
    // The connection, with the address it stands for: the client a header named, else its own peer.
    using Next = std::function<void(asio::ip::tcp::socket socket, asio::ip::address peer)>;

    // Off: every connection passes at once. `proxies` must outlive the gate.
    ProxyProtocolGate(bool enabled, const TrustedProxies& proxies, std::chrono::milliseconds deadline)
        : m_enabled(enabled), m_proxies(proxies), m_deadline(deadline) {}

    // From an I/O thread; returns at once. A connection from a trusted address whose header
    // is missing, malformed or not complete by the deadline is closed, with a log line.
    void admit(asio::ip::tcp::socket socket, Next next) const;
    // Whether a connection from `peer` must give a header first.
    bool expectsHeaderFrom(const asio::ip::address& peer) const { return m_enabled && m_proxies.contains(peer); }

private:
    bool m_enabled;
    const TrustedProxies& m_proxies;
    std::chrono::milliseconds m_deadline;
};

}  // namespace net
