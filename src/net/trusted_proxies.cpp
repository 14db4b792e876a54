/*
 * Parses comma-separated networks into 16-byte prefixes and tests peer addresses against them.
 * Parsing and matching both pass addresses through the same mapping to 16 bytes, so a stored IPv4
 * network matches a peer given in either plain or mapped form. Matching is a linear scan that
 * stops at the first network containing the peer.
 */
#include "net/trusted_proxies.h"

#include <charconv>

namespace net {
namespace {

std::array<std::uint8_t, 16> mappedBytes(const asio::ip::address& address) {
    if (address.is_v6()) return address.to_v6().to_bytes();
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

asio::ip::address unmapped(const asio::ip::address& address) {
    // The mapped check must come first: make_address_v4 throws for an IPv6 address that is not
    // v4-mapped.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool TrustedProxies::add(std::string_view list, std::string* error) {
    std::vector<Network> found;
    while (true) {
        const std::size_t comma = list.find(',');
        // Without a comma the count is npos, which takes the rest. An empty part, as after a
        // trailing comma, fails to parse and rejects the whole list.
        const std::string_view part = trimmed(list.substr(0, comma));
        const std::size_t slash = part.find('/');
        asio::error_code ec;
        const auto address = asio::ip::make_address(std::string(part.substr(0, slash)), ec);
        const int width = !ec && address.is_v4() ? 32 : 128;
        int prefix = width;
        if (!ec && slash != std::string_view::npos) {
            const std::string_view digits = part.substr(slash + 1);
            const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            if (failed != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix < 0 ||
                prefix > width)
                ec = asio::error::invalid_argument;
        }
        if (ec) {
            if (error) *error = "not a network: \"" + std::string(part) + "\"";
            return false;
        }
        found.push_back({mappedBytes(address), prefix + (128 - width)});
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // Reached only once every part has parsed, so a failed call leaves the earlier networks as
    // they were.
    m_networks.insert(m_networks.end(), found.begin(), found.end());
    return true;
}

bool TrustedProxies::contains(const asio::ip::address& address) const {
    const auto bytes = mappedBytes(address);
    for (const Network& network : m_networks) {
        const int whole = network.prefix / 8;
        bool inside = std::equal(bytes.begin(), bytes.begin() + whole, network.bytes.begin());
        // A prefix of 108 compares 13 whole bytes, then the top 4 bits under mask 0xF0. At 128
        // there is no byte 16 to read, so the remainder test must come first.
        if (inside && network.prefix % 8 != 0) {
            const auto mask = static_cast<std::uint8_t>(0xFF << (8 - network.prefix % 8));
            inside = (bytes[whole] & mask) == (network.bytes[whole] & mask);
        }
        if (inside) return true;
    }
    return false;
}

bool isTrustedProxy(const TrustedProxies* proxies, const asio::ip::address& peer) {
    return proxies && !proxies->empty() && proxies->contains(peer);
}

std::optional<asio::ip::address> peerOrClose(asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) {
        socket.close(ec);
        return std::nullopt;
    }
    return unmapped(endpoint.address());
}

}  // namespace net
