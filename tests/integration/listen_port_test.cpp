// The listen port over real loopback sockets, with the port running in this process.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "http/listen_connection.h"
#include "http/responses.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackClient;
using testing_support::httpExchange;
using testing_support::splitReply;

const std::string kLogin = "<html><body>login page\r\n</body></html>\r\n";
const std::string kStyle = "body { color: #333; }\n";

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ListenPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = m_root.path() / "html";
        std::filesystem::create_directory(m_folder);
        write(m_root.path() / "secret.txt", "top secret");
        write(m_folder / "login.htm", kLogin);
        write(m_folder / "style.css", kStyle);
        write(m_folder / "logo.GIF", "GIF89a");
        write(m_folder / "a.b.htm", "<p>ab</p>");
        write(m_folder / "README", "readme");
        write(m_folder / "data.", "data");
    }

    void TearDown() override {
        if (!m_acceptor) return;
        asio::post(m_io, [this] { m_acceptor->close(); });
        m_io.stop();
        for (auto& t : m_ioThreads) t.join();
        m_workers.join();
    }

    // Starts the port on a free loopback port and returns that port.
    unsigned short start(http::ListenOptions options = quick()) {
        m_listen = std::make_unique<http::ListenPort>(m_workers, options);
        m_listen->setTemplateFolder([folder = m_folder] { return folder; });
        m_acceptor = std::make_unique<asio::ip::tcp::acceptor>(
            m_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptNext();
        for (int i = 0; i < 2; ++i) m_ioThreads.emplace_back([this] { m_io.run(); });
        return m_acceptor->local_endpoint().port();
    }

    static http::ListenOptions quick() {
        http::ListenOptions options;
        options.readDeadline = 300ms;
        return options;
    }

    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::unique_ptr<http::ListenPort> m_listen;
    std::filesystem::path m_folder;

private:
    void acceptNext() {
        m_acceptor->async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            m_listen->accept(std::move(socket));
            acceptNext();
        });
    }

    testing_support::TempDir m_root;
    asio::io_context m_io;
    asio::thread_pool m_workers{4};
    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor;
    std::vector<std::thread> m_ioThreads;
};

std::string get(unsigned short port, const std::string& path) {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n");
}

TEST_F(ListenPortTest, ServesTemplateFilesAndRefusesBadNames) {
    const auto port = start();
    struct Served {
        const char* path;
        const char* type;
        std::string content;
    };
    const Served served[] = {
        {"/", "Text/html", kLogin},
        {"/style.css", "text/css", kStyle},
        {"/logo.GIF", "application/x-msdownload", "GIF89a"},
        {"/a.b.htm", "application/x-msdownload", "<p>ab</p>"},
    };
    for (const auto& s : served) {
        const auto reply = splitReply(get(port, s.path));
        EXPECT_EQ(reply.header, http::MakeHeader(s.type, std::to_string(s.content.size())).substr(0, reply.header.size()))
            << s.path;
        EXPECT_TRUE(contains(reply.header, std::string("Content-Type: ") + s.type + "\r\n")) << s.path;
        EXPECT_TRUE(contains(reply.header, "Content-Length:" + std::to_string(s.content.size()) + "\r\n")) << s.path;
        EXPECT_EQ(reply.body, s.content) << s.path;
    }

    const std::string missing = gbk("沃岑提示：不存在的请求文件:");
    struct Refused {
        const char* path;
        std::string notice;
    };
    const Refused refused[] = {
        {"/README", gbk("无效的文件请求!<br><font size=2>无文件名称</font>")},
        {"/data.", gbk("无效的文件请求!<br><font size=2>无文件扩展名称</font>")},
        {"/..\\secret.txt", missing + "..\\secret.txt"},
        {"/../secret.txt", missing + "../secret.txt"},
        {"/%2e%2e/secret.txt", missing + "../secret.txt"},
        {"/html/../../secret.txt", missing + "html/../../secret.txt"},
        {"/nothere.htm", missing + "nothere.htm"},
    };
    for (const auto& r : refused) {
        const auto reply = splitReply(get(port, r.path));
        EXPECT_EQ(reply.header, http::MakeHeader("text/html", "").substr(0, reply.header.size())) << r.path;
        EXPECT_TRUE(contains(reply.body, "<TD width=269><P>\r" + r.notice + "</P>")) << r.path << "\n" << reply.body;
        EXPECT_FALSE(contains(reply.body, "top secret")) << r.path;
    }
}

TEST_F(ListenPortTest, AnswersWhatTheCommandsOfTheRequestAsk) {
    const auto port = start();
    struct Case {
        const char* name;
        std::string request;
        std::string expected;  // a part of the answer
    };
    const Case cases[] = {
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
         gbk("无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>不支持的请求方法</font></li></ul>")},
        {"POST without body", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", gbk("不支持的请求方法")},
        {"unknown command", "GET /?action=/msg+hi HTTP/1.1\r\nHost: a\r\n\r\n", gbk("不能够识别的命令！")},
        {"explicit getfile", "GET /chat/x.htm?action=/getfile+style.css HTTP/1.1\r\nHost: a\r\n\r\n", kStyle},
        {"lower-case get", "get /style.css HTTP/1.1\r\nHost: a\r\n\r\n", kStyle},
    };
    for (const auto& c : cases) EXPECT_TRUE(contains(httpExchange(port, c.request), c.expected)) << c.name;
}

TEST_F(ListenPortTest, HandlerGetsTheParameterTextAndPeer) {
    const auto port = start();
    std::mutex mutex;
    std::vector<std::string> seen;
    m_listen->setRequestHandler([&](http::Connection& connection, const std::string& params) {
        std::scoped_lock lock(mutex);
        seen.push_back(params + " from " + connection.remoteIp());
        connection.write(http::ShortHeader());
        connection.write("done");
    });
    const std::string reply = get(port, "/chat/room.htm?action=/list&usertag=x");
    EXPECT_EQ(reply, std::string(http::ShortHeader()) + "done");
    std::scoped_lock lock(mutex);
    EXPECT_EQ(seen, std::vector<std::string>{"action=/list&usertag=x from 127.0.0.1"});
}

// A file needs no chat state and is answered by the file handler, where the request was
// read; a word that only begins like /getfile is a command like any other.
TEST_F(ListenPortTest, FileRequestsGoToTheFileHandlerTheRestToTheCommands) {
    const auto port = start();
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto recorder = [&](const char* who) {
        return [&, who](http::Connection& connection, const std::string& params) {
            std::scoped_lock lock(mutex);
            seen.push_back(std::string(who) + " " + params);
            connection.write(http::ShortHeader());
        };
    };
    m_listen->setRequestHandler(recorder("command"));
    m_listen->setFileHandler(recorder("file"));
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/style.css", "file action=/getfile style.css"},
        {"/", "file action=/getfile "},
        {"/?action=/getfile+a.htm&usertag=t", "file action=/getfile+a.htm&usertag=t"},
        {"/?action=/getfiles+a.htm", "command action=/getfiles+a.htm"},
        {"/?action=/msg+hi", "command action=/msg+hi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(port, c.path), std::string(http::ShortHeader())) << c.path;
        std::scoped_lock lock(mutex);
        ASSERT_EQ(seen.size(), 1u) << c.path;
        EXPECT_EQ(seen.front(), c.expected);
        seen.clear();
    }

    // Arriving after the connection, it takes the same way.
    const std::string body = "action=/getfile+style.css";
    LoopbackClient client(port);
    client.send("POST /chat HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    client.send(body);
    EXPECT_EQ(client.readUntilClosed(5s).bytes, std::string(http::ShortHeader()));
    std::scoped_lock lock(mutex);
    EXPECT_EQ(seen, std::vector<std::string>{"file action=/getfile+style.css"});
}

// A push request may arrive with its connection or after it; both ways it is handed over.
TEST_F(ListenPortTest, PushRequestsAreHandedOverWithTheirSocket) {
    const auto port = start();
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<asio::ip::tcp::socket> streams;
    m_listen->setPushHandler([&](asio::ip::tcp::socket socket, std::string request, std::string) {
        asio::write(socket, asio::buffer(std::string_view("stream open\r")));
        std::scoped_lock lock(mutex);
        requests.push_back(std::move(request));
        streams.push_back(std::move(socket));
    });
    const std::string request = "GET /push?usertag=t HTTP/1.1\r\nHost: a\r\n\r\n";
    LoopbackClient whole(port);
    whole.send(request);
    LoopbackClient split(port);
    split.send(request.substr(0, 10));
    std::this_thread::sleep_for(50ms);
    split.send(request.substr(10));
    for (auto* client : {&whole, &split}) {
        const auto reply = client->readUntilClosed(500ms);
        EXPECT_EQ(reply.bytes, "stream open\r");
        EXPECT_FALSE(reply.closed) << "the stream stays open";
    }
    EXPECT_EQ(splitReply(get(port, "/style.css")).body, kStyle) << "other requests are answered as before";
    std::scoped_lock lock(mutex);
    EXPECT_EQ(requests, (std::vector<std::string>{request, request}));
    streams.clear();
}

TEST_F(ListenPortTest, BodyInALaterSegmentIsAwaited) {
    const auto port = start();
    const std::string body = "usertag=t&action=/getfile+style.css";
    LoopbackClient client(port);
    client.send("POST /chat HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    client.send(body);
    EXPECT_EQ(splitReply(client.readUntilClosed(5s).bytes).body, kStyle);
}

TEST_F(ListenPortTest, LongHeadersDoNotHideTheBody) {
    const auto port = start();
    std::string headers = "POST /chat HTTP/1.1\r\nHost: a\r\n";
    while (headers.size() < 1500) headers += "X-Filler-" + std::to_string(headers.size()) + ": " + std::string(60, 'f') + "\r\n";
    const std::string body = "action=/getfile+style.css";
    const std::string reply =
        httpExchange(port, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(splitReply(reply).body, kStyle);
}

TEST_F(ListenPortTest, OverLongRequestsGetTheErrorPageWhole) {
    const auto port = start();
    struct Case {
        const char* name;
        std::string request;
        std::string notice;
    };
    const Case cases[] = {
        {"20 KiB header block",
         "GET /style.css HTTP/1.1\r\nHost: a\r\nCookie: " + std::string(20 * 1024, 'c') + "\r\n\r\n", gbk("请求头过长")},
        {"header block without end", "GET /style.css HTTP/1.1\r\n" + std::string(40 * 1024, 'h'), gbk("请求头过长")},
        {"body over 64 KiB", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'b'), gbk("请求内容过长")},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nab", gbk("请求长度无效")},
    };
    for (const auto& c : cases) {
        LoopbackClient client(port);
        client.send(c.request);
        const auto reply = client.readUntilClosed(5s);
        EXPECT_TRUE(reply.closed) << c.name;
        EXPECT_FALSE(reply.reset) << c.name;
        EXPECT_TRUE(contains(reply.bytes, c.notice)) << c.name;
        EXPECT_TRUE(reply.bytes.ends_with("</BODY></HTML>")) << c.name;
    }
}

TEST_F(ListenPortTest, SilentClientIsClosedAtTheDeadlineWithoutAnswer) {
    const auto port = start();
    LoopbackClient client(port);
    const auto reply = client.readUntilClosed(5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_GE(reply.elapsed, 250ms);
    EXPECT_LT(reply.elapsed, 3s);
}

TEST_F(ListenPortTest, UnfinishedRequestIsAnsweredAsItStandsAtTheDeadline) {
    const auto port = start();
    LoopbackClient client(port);
    client.send("GET /style.css HTTP/1.1\r\nHost: a");
    const auto reply = client.readUntilClosed(5s);
    EXPECT_EQ(splitReply(reply.bytes).body, kStyle);
    EXPECT_GE(reply.elapsed, 250ms);
}

TEST_F(ListenPortTest, OneLineRequestEndedByTheClientGetsTheDefaultPage) {
    http::ListenOptions options;
    options.readDeadline = 5s;
    const auto port = start(options);
    LoopbackClient client(port);
    client.send("GET /style.css HTTP/1.0");
    client.shutdownSend();
    const auto reply = client.readUntilClosed(4s);
    EXPECT_EQ(splitReply(reply.bytes).body, kLogin);
    EXPECT_LT(reply.elapsed, 2s) << "answered at the end of the stream, not at the deadline";
}

TEST_F(ListenPortTest, ConcurrentClientsEachGetTheirOwnAnswer) {
    const auto port = start();
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 48; ++i) {
        const std::string path = i % 2 ? "/style.css" : "/";
        replies.push_back(std::async(std::launch::async, [port, path] { return splitReply(get(port, path)).body; }));
    }
    for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].get(), i % 2 ? kStyle : kLogin) << i;
}

// A connection to the port with a small receive buffer that asks for a file.
int requestWithSmallWindow(unsigned short port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

std::string bigFile() {
    std::string bytes(5 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

// Readers that stop reading a large file hold no worker: the answers of everybody
// else go on (before, each held a worker for its write time-out, and 64 of them kept
// four workers busy for over a minute).
TEST_F(ListenPortTest, StalledReadersOfALargeFileHoldNoWorker) {
    write(m_folder / "big.css", bigFile());
    const auto port = start();
    std::vector<int> stalled;
    for (int i = 0; i < 64; ++i) stalled.push_back(requestWithSmallWindow(port, "/big.css"));
    std::this_thread::sleep_for(200ms);  // let their answers start
    for (int i = 0; i < 8; ++i) EXPECT_EQ(splitReply(get(port, "/style.css")).body, kStyle) << i;
    for (const int fd : stalled) ::close(fd);
}

// What the port hands to the I/O threads still arrives whole and in order.
TEST_F(ListenPortTest, ASlowReaderGetsALargeFileWhole) {
    const std::string bytes = bigFile();
    write(m_folder / "big.css", bytes);
    const auto port = start();
    const int fd = requestWithSmallWindow(port, "/big.css");
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(300ms);  // the peer falls behind first
    std::string got;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto reply = splitReply(got);
    EXPECT_NE(reply.header.find("Content-Length:" + std::to_string(bytes.size())), std::string::npos) << reply.header;
    EXPECT_TRUE(reply.body == bytes) << reply.body.size();
}

// A reader that takes nothing for the write time-out loses its answer: the connection
// closes before the file is through, and no descriptor waits on it for ever.
TEST_F(ListenPortTest, AStalledReaderIsClosedAtTheWriteTimeOut) {
    const std::string bytes = bigFile();
    write(m_folder / "big.css", bytes);
    http::ListenOptions options = quick();
    options.writeTimeout = 300ms;
    const auto port = start(options);
    const int fd = requestWithSmallWindow(port, "/big.css");
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(1500ms);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::size_t got = 0;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got += static_cast<std::size_t>(n);
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    EXPECT_TRUE(n == 0 || error == ECONNRESET) << "recv ended with errno " << error;
    EXPECT_LT(got, bytes.size());
}

TEST_F(ListenPortTest, SilentClientIsClosedAfterSixSecondsByDefault) {
    const auto port = start(http::ListenOptions{});
    LoopbackClient client(port);
    const auto reply = client.readUntilClosed(10s);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_GE(reply.elapsed, 5900ms);
    EXPECT_LT(reply.elapsed, 8s);
}

}  // namespace
