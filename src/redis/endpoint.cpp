/*
 * Turns "host:port" text into an Endpoint, or into nothing if either half is missing or malformed.
 * Bracketed hosts are split at the bracket, others at the last colon, and both then pass the same
 * checks.
 */
#include <charconv>

#include "redis/link.h"

namespace redis {

std::optional<Endpoint> parseEndpoint(std::string_view hostPort) {
    std::string_view host;
    std::string_view port;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos || close + 1 >= hostPort.size() || hostPort[close + 1] != ':')
            return std::nullopt;
        // For "[::1]:6379" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        host = hostPort.substr(1, close - 1);
        port = hostPort.substr(close + 2);
    } else {
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
        // An IPv6 address without brackets cannot be told from its port.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (host.empty() || port.empty()) return std::nullopt;
    for (const char c : host)
        if (c <= ' ' || c == '[' || c == ']' || c == '/' || c == 0x7f) return std::nullopt;
    // from_chars takes no sign or leading space and reports overflow; comparing end refuses
    // trailing text, as in "6379x".
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    return Endpoint{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace redis
