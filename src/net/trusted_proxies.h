// The addresses whose word about a chatter's own address is taken: the reverse proxies
// and balancers in front of the server, as networks (CIDR).
#pragma once

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class TrustedProxies {
public:
    // Adds "CIDR[,CIDR...]"; an address without a prefix is one host. False (nothing
    // added) when any part is no network; `error` then names it.
    bool add(std::string_view list, std::string* error = nullptr);
    bool contains(const asio::ip::address& address) const;
    bool empty() const { return m_networks.empty(); }

private:
    // IPv4 is kept as its IPv6-mapped form, so one comparison serves both families.
    struct Network {
        std::array<std::uint8_t, 16> bytes;
        int prefix;  // of the 128 bits
    };
    std::vector<Network> m_networks;
};

// Whether the peer is one of them; false without any.
bool isTrustedProxy(const TrustedProxies* proxies, const asio::ip::address& peer);

// An IPv4 peer of a dual-stack socket (::ffff:a.b.c.d) as the IPv4 address it is.
asio::ip::address unmapped(const asio::ip::address& address);

// An accepted socket's peer, unmapped; none when the peer left before it was looked at,
// and then the socket is closed.
std::optional<asio::ip::address> peerOrClose(asio::ip::tcp::socket& socket);

}  // namespace net
