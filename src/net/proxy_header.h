// The PROXY protocol header (version 1 text or version 2 binary) that a TCP balancer sends
// first on each connection, naming the client it carries.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace net {

struct ProxyHeader {
    enum class Status { NeedMore, Complete, Invalid };
    Status status = Status::NeedMore;
    std::size_t length = 0;  // bytes of the header, once complete; what follows is the client's
    // The client's address; none for a balancer's own connection (LOCAL, UNKNOWN) or a
    // family other than TCP over IPv4 or IPv6: then the connection's own address stands.
    std::optional<asio::ip::address> source;
};

// Reads the header at the start of what has arrived; bytes of neither version are Invalid
// at once, so that a client speaking plain HTTP is told apart by its first bytes.
ProxyHeader parseProxyHeader(std::string_view bytes);

}  // namespace net
