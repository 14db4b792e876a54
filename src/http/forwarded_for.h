// The chatter's address of a request: the connection's own, or, on a connection from a
// trusted proxy, the nearest address its X-Forwarded-For names that is not a proxy of
// ours. Computed once, where the request has been read; everything after uses it as is.
#pragma once

#include <asio.hpp>

#include <string>
#include <string_view>

#include "net/trusted_proxies.h"

namespace http {

// `request` is the header block (what has arrived of it will do). The header is read
// from the right, as the proxies appended to it: what a chatter wrote to its left
// changes nothing. A malformed value is counted and the proxy's own address used.
std::string chatterAddress(const asio::ip::address& peer, std::string_view request, const net::TrustedProxies& proxies);

// The same without any proxies given: nobody's header is believed.
std::string chatterAddress(const asio::ip::address& peer, std::string_view request, const net::TrustedProxies* proxies);

}  // namespace http
