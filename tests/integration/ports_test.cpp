// The two ports' listening sockets, each with several threads waiting in accept: the
// port stays ours alone, every request is answered, and closing gives the port back.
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

// Nobody may join our port and take a share of its connections, even with the option
// that lets sockets share one.
TEST(Ports, AStrangerCannotJoinThePort) {
    Loop loop;
    net::Ports ports(loop.io, "127.0.0.1", kAcceptors);
    ports.open(0, 0);
    for (const unsigned short port : {ports.listenPort(), ports.sendPort()}) {
        const int stranger = plainListener(port, true);
        EXPECT_LT(stranger, 0) << "a stranger joined port " << port;
        if (stranger >= 0) ::close(stranger);
    }
    ports.close();
}

// Whoever holds the port, and however, we are refused.
TEST(Ports, APortSomeoneHoldsIsRefusedHoweverTheyHoldIt) {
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

// A socket left open would keep the port taken after a stop.
TEST(Ports, ClosingGivesTheWholePortBack) {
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

// Files answered on the accepting threads, commands on the workers.
TEST(Ports, RequestsThroughEveryAcceptorAreAnswered) {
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
