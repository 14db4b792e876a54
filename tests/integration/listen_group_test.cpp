// A port's acceptors, one per I/O thread: the port stays ours alone, every acceptor
// gets connections, and closing gives the whole port back.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "http/listen_connection.h"
#include "net/listen_group.h"
#include "net/ports.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAcceptors = 4;
constexpr int kConnections = 64;

// A loop with threads of its own, ended before what the test made on it.
struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    explicit Loop(int count = 2) {
        for (int i = 0; i < count; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Loop() {
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
};

// A listening socket made outside the group, as another program would.
int plainListener(unsigned short port, bool reusePort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reusePort) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

unsigned short portOf(int fd) {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

// Takes every connection waiting on the socket without blocking.
int drain(int fd) {
    int taken = 0;
    for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; ++taken) ::close(c);
    return taken;
}

std::vector<std::unique_ptr<testing_support::LoopbackClient>> connectMany(unsigned short port) {
    std::vector<std::unique_ptr<testing_support::LoopbackClient>> clients;
    for (int i = 0; i < kConnections; ++i) clients.push_back(std::make_unique<testing_support::LoopbackClient>(port));
    std::this_thread::sleep_for(50ms);  // the handshakes end in the kernel
    return clients;
}

TEST(ListenGroup, EveryAcceptorGetsConnectionsAndAStrangerThatJoinsGetsNone) {
    asio::io_context io;
    const auto group = net::openListenGroup(io, "127.0.0.1", 0, kAcceptors);
    ASSERT_EQ(group.size(), static_cast<std::size_t>(kAcceptors));
    const unsigned short port = group.front()->local_endpoint().port();
    // The kernel lets a program of the same user join a port whose sockets allow it.
    const int stranger = plainListener(port, true);
    const auto clients = connectMany(port);

    int total = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const int taken = drain(group[i]->native_handle());
        EXPECT_GT(taken, 0) << "acceptor " << i;
        total += taken;
    }
    EXPECT_EQ(total, kConnections);
    if (stranger >= 0) {
        EXPECT_EQ(drain(stranger), 0);
        ::close(stranger);
    }
}

// The first socket binds without sharing: whoever holds the port, we are refused.
TEST(ListenGroup, APortSomeoneHoldsIsRefusedHoweverTheyHoldIt) {
    Loop loop;
    struct Case {
        const char* holder;
        int fd;
        std::unique_ptr<net::Ports> ports;
    };
    std::vector<Case> cases;
    cases.push_back({"a plain listener", plainListener(0, false), nullptr});
    cases.push_back({"a listener that allows sharing", plainListener(0, true), nullptr});
    auto velorin = std::make_unique<net::Ports>(loop.io, "127.0.0.1", kAcceptors);
    velorin->open(0, 0);
    cases.push_back({"another server of ours", -1, std::move(velorin)});

    for (Case& c : cases) {
        const unsigned short held = c.ports ? c.ports->listenPort() : portOf(c.fd);
        ASSERT_NE(held, 0) << c.holder;
        net::Ports ports(loop.io, "127.0.0.1", kAcceptors);
        try {
            ports.open(held, 0);
            ADD_FAILURE() << "opened a port held by " << c.holder;
        } catch (const std::runtime_error& e) {
            const std::string named = base::utf8ToGbk("绑定 127.0.0.1:" + std::to_string(held) + " 失败：");
            EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << c.holder << ": " << e.what();
        }
        EXPECT_EQ(ports.listenPort(), 0) << c.holder;
        EXPECT_EQ(ports.listenAcceptors(), 0u) << c.holder;
        if (c.fd >= 0) ::close(c.fd);
        if (c.ports) c.ports->close();
    }
}

// A socket of the group left open would keep the port taken after a stop.
TEST(ListenGroup, ClosingGivesTheWholePortBack) {
    Loop loop;
    net::Ports ports(loop.io, "127.0.0.1", kAcceptors);
    ports.open(0, 0);
    const unsigned short port = ports.listenPort();
    EXPECT_EQ(ports.listenAcceptors(), static_cast<std::size_t>(kAcceptors));
    ports.close();
    EXPECT_EQ(ports.listenAcceptors(), 0u);
    const int after = plainListener(port, false);
    EXPECT_GE(after, 0) << "the port is still held";
    if (after >= 0) ::close(after);
    ports.open(port, 0);  // and the server can have it again
    EXPECT_EQ(ports.listenPort(), port);
    ports.close();
}

// Files answered on the accepting threads, commands on the workers, through every acceptor.
TEST(ListenGroup, RequestsThroughEveryAcceptorAreAnswered) {
    testing_support::TempDir root;
    std::ofstream(root.path() / "style.css", std::ios::binary) << "body{}";
    asio::thread_pool workers(4);
    std::atomic<int> commands{0};
    {
        Loop loop(kAcceptors);
        http::ListenPort listen(workers);
        listen.setTemplateFolder([folder = root.path()] { return folder; });
        listen.setRequestHandler([&](http::Connection& connection, const std::string&) {
            ++commands;
            connection.write("HTTP/1.1 200 OK\r\n\r\ncommand");
        });
        net::Ports ports(loop.io, "127.0.0.1", kAcceptors);
        ports.setListenHandler([&](asio::ip::tcp::socket socket) { listen.accept(std::move(socket)); });
        ports.open(0, 0);
        const unsigned short port = ports.listenPort();
        std::vector<std::future<std::string>> replies;
        for (int i = 0; i < kConnections; ++i) {
            const std::string path = i % 2 ? "/style.css" : "/?action=/who";
            replies.push_back(std::async(std::launch::async, [port, path] {
                return testing_support::splitReply(
                           testing_support::httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"))
                    .body;
            }));
        }
        for (int i = 0; i < kConnections; ++i) EXPECT_EQ(replies[i].get(), i % 2 ? "body{}" : "command") << i;
        ports.close();
    }
    workers.join();
    EXPECT_EQ(commands.load(), kConnections / 2);
}

}  // namespace
