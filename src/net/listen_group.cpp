#include "net/listen_group.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "net/port_texts.h"
#include "store/log.h"

namespace net {
namespace {

SharedAcceptor openOne(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, bool joining) {
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(asio::make_strand(io));
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    if (joining) acceptor->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    asio::error_code ec;
    acceptor->bind(endpoint, ec);
    if (ec) throw std::system_error(ec);
    return acceptor;
}

// Picks one of the first `count` sockets of the group at random for each connection.
// A socket that joins later sits past them and is never picked; without this the
// kernel would spread connections over it too.
void keepConnectionsToFirst(asio::ip::tcp::acceptor& member, int count) {
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<__u32>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<__u32>(count)},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::setsockopt(member.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
        throw std::system_error(errno, std::generic_category());
}

}  // namespace

std::vector<SharedAcceptor> openListenGroup(asio::io_context& io, const std::string& bindAddress, unsigned short port,
                                            int count) {
    const asio::ip::tcp::endpoint asked(asio::ip::make_address(bindAddress), port);
    std::vector<SharedAcceptor> group;
    try {
        group.push_back(openOne(io, asked, false));
    } catch (const std::system_error& e) {
        throw std::runtime_error(texts::kBind + bindAddress + ":" + std::to_string(port) + texts::kBindFailed +
                                 e.code().message());
    }
    const asio::ip::tcp::endpoint bound = group.front()->local_endpoint();
    if (count > 1) {
        // Only now that the port is ours may others of the group join it.
        group.front()->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
        try {
            for (int i = 1; i < count; ++i) group.push_back(openOne(io, bound, true));
        } catch (const std::system_error& e) {
            store::logFailure(texts::kPort + std::to_string(bound.port()) + texts::kJoinFailed, e.code().message());
        }
    }
    for (const SharedAcceptor& acceptor : group) {
        acceptor->listen(asio::socket_base::max_listen_connections);
        // So that a completion can take every waiting connection without blocking.
        acceptor->non_blocking(true);
    }
    if (group.size() > 1) {
        try {
            keepConnectionsToFirst(*group.front(), static_cast<int>(group.size()));
        } catch (const std::system_error& e) {
            // Without the filter a stranger could share the port: one socket, closed to others, as before.
            store::logFailure(texts::kPort + std::to_string(bound.port()) + texts::kJoinFailed, e.code().message());
            group.resize(1);
        }
    }
    if (group.size() == 1)
        group.front()->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(false));
    return group;
}

}  // namespace net
