#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "net/accept_failures.h"
#include "net/ports.h"
#include "net/socket_push_stream.h"
#include "store/log.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::size_t countOf(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// A repeating failure (a port out of descriptors) costs one line when it starts and
// one when it ends, whatever the number of retries in between.
TEST(AcceptFailures, ABurstOwesOneLineAtEachEnd) {
    struct Case {
        const char* name;
        std::vector<bool> accepts;  // true: a connection came through; false: a failed accept
        std::size_t startLines;
        std::vector<std::size_t> endedBursts;  // failures of each burst, as it ended
    };
    const Case cases[] = {
        {"no failure", {true, true}, 0, {}},
        {"one burst of retries", {false, false, false, true}, 1, {3}},
        {"a burst still running", {true, false, false}, 1, {}},
        {"two bursts", {false, true, true, false, false, true}, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        net::AcceptFailures failures;
        std::size_t startLines = 0;
        std::vector<std::size_t> ended;
        for (bool accepted : c.accepts) {
            if (!accepted) {
                startLines += failures.failed(ended.empty() ? "Too many open files" : "later") ? 1 : 0;
            } else if (const auto burst = failures.accepted()) {
                ended.push_back(burst->failures);
                EXPECT_FALSE(burst->reason.empty()) << c.name << ": the end repeats the reason";
            }
        }
        EXPECT_EQ(startLines, c.startLines) << c.name;
        EXPECT_EQ(ended, c.endedBursts) << c.name;
    }
}

// A peer that resets its connection fails the next write: the stream closes and the
// error log says so once, with the reason, however many lines are sent after.
TEST(SocketPushStreamFailures, AFailedWriteIsLoggedOncePerStream) {
    testing_support::TempDir home;
    store::setLogDirectory(home.path());
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::vector<std::shared_ptr<net::SocketPushStream>> streams;
    for (int i = 0; i < 2; ++i) {
        asio::ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        streams.push_back(std::make_shared<net::SocketPushStream>(acceptor.accept(), 1 << 20));
        client.set_option(asio::socket_base::linger(true, 0));
        client.close();  // a reset, not a goodbye
    }
    const auto line = std::make_shared<const std::string>("a line\r\n");
    for (const auto& stream : streams) {
        for (int i = 0; i < 400 && stream->isConnected(); ++i) {
            stream->send(line);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(stream->isConnected());
        for (int i = 0; i < 10; ++i) stream->send(line);
    }
    streams.clear();
    work.reset();
    runner.join();

    std::ifstream in(home.path() / std::string(store::logFileFor("error")), std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    store::setLogDirectory(".");
    EXPECT_EQ(countOf(log, base::utf8ToGbk("已关闭：写入失败：")), 2u) << log;
    EXPECT_EQ(countOf(log, base::utf8ToGbk("推送连接 127.0.0.1 已关闭")), 2u) << log;
}

// The error log keeps which port and why, in the program's language; the system's reason
// stays its own.
TEST(PortsFailures, APortThatCannotBeHadIsNamedInTheProgramsLanguage) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int held = holder.local_endpoint().port();
    net::Ports ports(io, "127.0.0.1");
    struct Case {
        std::int32_t listen;
        std::string starts;
    };
    const Case cases[] = {
        {held, "绑定 127.0.0.1:" + std::to_string(held) + " 失败："},
        {70000, "端口 70000 超出范围"},
    };
    for (const Case& c : cases) {
        try {
            ports.open(c.listen, 0);
            ADD_FAILURE() << "opened " << c.listen;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(base::utf8ToGbk(c.starts), 0), 0u) << e.what();
        }
        EXPECT_EQ(ports.listenPort(), 0);
    }
    ports.close();
    work.reset();
    io.stop();
    runner.join();
}

}  // namespace
