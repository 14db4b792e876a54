// A port's listening sockets, one per accepting thread, so that accepts, and what is
// answered where it was accepted, run in parallel. The port stays ours alone: the first
// socket binds without sharing, so a port someone holds is refused as before; the others
// join it; and the kernel is told to hand new connections only to the sockets of this
// group as it was built, so that a later program that joins the port gets none of them.
#pragma once

#include <asio.hpp>

#include <memory>
#include <string>
#include <vector>

namespace net {

using SharedAcceptor = std::shared_ptr<asio::ip::tcp::acceptor>;

// Each acceptor on a strand of its own over `io`. Throws std::runtime_error naming the
// address when the first cannot be had; a later one that cannot join is left out (with
// a log line), so the group may be smaller than asked, never empty.
std::vector<SharedAcceptor> openListenGroup(asio::io_context& io, const std::string& bindAddress, unsigned short port,
                                            int count);

}  // namespace net
