// A connection kept out of the I/O loop: it still closes when dropped, names its peer,
// and once taken into the loop waits there like any asio socket.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "net/accepted_socket.h"

namespace {

using namespace std::chrono_literals;

// Both ends of one loopback connection, the client on asio and the server end as accepted by hand.
struct Accepted {
    asio::ip::tcp::socket client;
    net::AcceptedSocket server;
};

// Connecting first works on one thread: the kernel completes the handshake from the listen
// backlog, so the blocking accept below finds a connection waiting.
Accepted connectOnce(asio::io_context& io, asio::ip::tcp::acceptor& acceptor) {
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Calling accept4 directly yields a bare descriptor, where asio's own accept would return a
    // socket already tied to the loop.
    const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0);
    asio::ip::tcp::endpoint peer;
    // The endpoint takes the length the kernel reported before the raw address bytes are copied
    // into it.
    peer.resize(length);
    std::memcpy(peer.data(), &address, length);
    return {std::move(client), net::AcceptedSocket(io, fd, peer)};
}

TEST(AcceptedSocket, ClosesWhenDroppedAndWaitsInTheLoopOnceTakenThere) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));

    {
        Accepted dropped = connectOnce(io, acceptor);
        ASSERT_TRUE(dropped.server.is_open());
        EXPECT_EQ(dropped.server.peer(), asio::ip::make_address("127.0.0.1"));
        net::AcceptedSocket moved = std::move(dropped.server);
        EXPECT_FALSE(dropped.server.is_open());
        moved.close();
        char byte;
        asio::error_code ec;
        // Nothing was ever sent, so this blocking read can end with eof only once the server's
        // descriptor is closed.
        dropped.client.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof);
    }

    Accepted taken = connectOnce(io, acceptor);
    asio::ip::tcp::socket socket = std::move(taken.server).registered();
    ASSERT_TRUE(socket.is_open());
    EXPECT_FALSE(taken.server.is_open());
    std::string got(2, '\0');
    std::promise<std::string> read;
    asio::async_read(socket, asio::buffer(got), [&](asio::error_code ec, std::size_t) { read.set_value(ec ? "" : got); });
    // The read is started before this thread, since run_for returns at once when the loop has no
    // work.
    std::thread loop([&] { io.run_for(5s); });
    asio::write(taken.client, asio::buffer(std::string("hi")));
    auto result = read.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), "hi");
    io.stop();
    // The handler refers to locals by reference, so the thread must end before they are destroyed.
    loop.join();
}

}  // namespace
