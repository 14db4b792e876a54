/*
 * Works out which address a request is to be attributed to, walking the forwarding list from its
 * newest entry back towards the client. Lines are collected in order, then visited last to first,
 * and each line is split at its commas from the right. The walk stops at the first address that is
 * not a trusted proxy. Without a trusted peer the header is not even parsed.
 */
#include "http/forwarded_for.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/metrics.h"

namespace http {
namespace {

constexpr std::string_view kHeaderName = "x-forwarded-for";

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Only the request's side is folded to lower case, so kHeaderName must itself stay in lower case.
bool isHeaderName(std::string_view name) {
    return name.size() == kHeaderName.size() &&
           std::equal(name.begin(), name.end(), kHeaderName.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Every X-Forwarded-For line's value, in order; several lines make one list.
std::vector<std::string_view> headerValues(std::string_view request) {
    std::vector<std::string_view> values;
    std::size_t lineEnd = request.find('\n');  // past the request line
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = request.find('\n', start);
        std::string_view line = request.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the body starts
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && isHeaderName(line.substr(0, colon)))
            values.push_back(line.substr(colon + 1));
    }
    return values;
}

// One element: an address, IPv6 perhaps in brackets, perhaps with a port.
std::optional<asio::ip::address> addressIn(std::string_view element) {
    std::string_view host = element;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || after.size() == 1 ||
                               !std::all_of(after.begin() + 1, after.end(), [](char c) { return c >= '0' && c <= '9'; })))
            return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        host = host.substr(0, host.find(':'));  // IPv4 with a port
    }
    asio::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    // Passed through net::unmapped just as the peer is, so that both are compared with the proxies
    // in the same form.
    return net::unmapped(address);
}

}  // namespace

// Say the peer is trusted and the value is "X, C, P" with P a trusted proxy: P is passed over and
// noted as farthest, C is not a proxy and is returned, and X is never parsed, so even a malformed
// X does no harm.
std::string chatterAddress(const asio::ip::address& peer, std::string_view request, const net::TrustedProxies& proxies) {
    const asio::ip::address own = net::unmapped(peer);
    if (proxies.empty() || !proxies.contains(own)) return own.to_string();
    const std::vector<std::string_view> values = headerValues(request);
    std::optional<asio::ip::address> farthest;
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        std::string_view list = *value;
        while (true) {
            const std::size_t comma = list.rfind(',');
            const std::string_view element = trimBlanks(comma == std::string_view::npos ? list : list.substr(comma + 1));
            // Empty elements, as in "C,,P" or a blank value, are skipped and do not count as
            // malformed.
            if (!element.empty()) {
                const auto address = addressIn(element);
                if (!address) {
                    base::metrics().malformedForwardedFor.add();
                    return own.to_string();
                }
                if (!proxies.contains(*address)) return address->to_string();
                farthest = address;
            }
            if (comma == std::string_view::npos) break;
            list = list.substr(0, comma);
        }
    }
    // Every hop is ours: the first of them is as near the chatter as anyone can tell.
    return (farthest ? *farthest : own).to_string();
}

// A null pointer stands for an empty set, which makes the other overload return the peer's own
// address.
std::string chatterAddress(const asio::ip::address& peer, std::string_view request, const net::TrustedProxies* proxies) {
    static const net::TrustedProxies kNone;
    return chatterAddress(peer, request, proxies ? *proxies : kNone);
}

}  // namespace http
