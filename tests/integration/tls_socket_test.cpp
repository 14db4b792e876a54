// Both ports over TLS of the server's own, with real sockets and a certificate made here.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/push_line.h"
#include "support/live_server.h"
#include "support/push_client.h"
#include "support/temp_dir.h"
#include "support/tls_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::streamQuery;
using testing_support::TlsClient;

const std::string kHall = gbk("大厅");

class TlsPorts : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::writeSelfSignedCertificate(cert(), key(), "first");
        m_server = std::make_unique<LiveServer>(testing_support::LiveServerOptions{
            .tls = net::TlsFiles{cert(), key()}, .tlsHandshakeDeadline = 500ms});
    }

    std::filesystem::path cert() const { return m_files.path() / "cert.pem"; }
    std::filesystem::path key() const { return m_files.path() / "key.pem"; }
    LiveServer& server() { return *m_server; }

    // /login over TLS; the tag of the chat page.
    std::string logIn(const std::string& nick) {
        TlsClient client(server().listenPort());
        const std::string body = "action=/login&user=" + nick + "&password=&channel=" +
                                 testing_support::percentEncode(kHall) + "&sex=";
        client.send(testing_support::formPostRequest(body));
        EXPECT_TRUE(client.readUntilClosed());
        static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
        std::smatch match;
        if (!std::regex_search(client.bytes(), match, kTag)) ADD_FAILURE() << client.bytes().substr(0, 300);
        return match.empty() ? std::string() : match[1].str();
    }

    // An open push stream over TLS on the send port or the listen port's /push, after its init.
    std::unique_ptr<TlsClient> openStream(const std::string& nick, bool viaListenPort) {
        const std::string tag = logIn(nick);
        auto stream = std::make_unique<TlsClient>(viaListenPort ? server().listenPort() : server().sendPort());
        stream->send("GET " + std::string(viaListenPort ? "/push" : "/") + "?" + streamQuery(tag, kHall, nick) +
                     " HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(stream->readUntil("init|" + nick + "|")) << stream->bytes().substr(0, 300);
        return stream;
    }

    testing_support::TempDir m_files;
    std::unique_ptr<LiveServer> m_server;
};

TEST_F(TlsPorts, TheLogInPageLoginAndBothKindsOfStreamWorkOverTls) {
    TlsClient page(server().listenPort());
    EXPECT_TRUE(page.protocol() == "TLSv1.3" || page.protocol() == "TLSv1.2") << page.protocol();
    page.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(page.readUntilClosed());
    EXPECT_EQ(page.bytes().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.bytes().substr(0, 200);
    EXPECT_NE(page.bytes().find("loginForm"), std::string::npos);

    auto sendPortStream = openStream("ann", false);
    auto pushStream = openStream("bob", true);
    // Lines reach both through their TLS relays.
    server().server().membership().BroadCasetMsg(kHall, engine::MakePushLine("mark|1"));
    EXPECT_TRUE(sendPortStream->readUntil("mark|1"));
    EXPECT_TRUE(pushStream->readUntil("mark|1"));
}

TEST_F(TlsPorts, PlainTextAndAnUnfinishedHandshakeAreClosedAndOthersAreServed) {
    for (const unsigned short port : {server().listenPort(), server().sendPort()}) {
        PushClient plain(port);
        plain.sendRaw("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(plain.waitForClose(3s)) << port;
        EXPECT_EQ(plain.bytes().find("HTTP/"), std::string::npos) << port;

        PushClient silent(port);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(silent.waitForClose(3s)) << port;
        EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms) << port;
    }
    // Neither cost the ports anything: the next chatter enters as ever.
    openStream("cal", false);
}

// A reader that falls behind: what the relay cannot hand on at once waits in it, and
// every line comes, in order, once the reader reads again.
TEST(TlsBackPressure, AStreamWhoseReaderFallsBehindGetsEveryLineInOrder) {
    testing_support::TempDir files;
    testing_support::writeSelfSignedCertificate(files.path() / "c.pem", files.path() / "k.pem", "slow");
    LiveServer server({.streamQueueCap = 64u << 20, .tls = net::TlsFiles{files.path() / "c.pem", files.path() / "k.pem"}});
    TlsClient login(server.listenPort());
    login.send(testing_support::formPostRequest("action=/login&user=eve&password=&channel=" +
                                                testing_support::percentEncode(kHall) + "&sex="));
    ASSERT_TRUE(login.readUntilClosed());
    static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
    std::smatch tag;
    ASSERT_TRUE(std::regex_search(login.bytes(), tag, kTag));
    TlsClient stream(server.sendPort(), {.receiveBuffer = 4096});
    stream.send("GET /?" + streamQuery(tag[1].str(), kHall, "eve") + " HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(stream.readUntil("init|eve|"));

    constexpr int kLines = 3000;  // 3 MB: more than the socket buffers between
    const std::string padding(1000, 'p');
    for (int i = 0; i < kLines; ++i)
        server.server().membership().BroadCasetMsg(kHall, engine::MakePushLine("big|" + std::to_string(i) + "|" + padding));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(stream.readUntil("big|" + std::to_string(kLines - 1) + "|" + padding, 20s));
    static const std::regex kBig("big\\|(\\d+)\\|p{1000}");
    int expected = 0;
    for (auto it = std::sregex_iterator(stream.bytes().begin(), stream.bytes().end(), kBig); it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[1].str()) == expected) ++expected;
        else ADD_FAILURE() << "line " << (*it)[1].str() << " where " << expected << " was due";
    EXPECT_EQ(expected, kLines);
}

// Either key type, either version: a full handshake (whose signature waits its turn on
// the handshake threads), then one that resumes its session (which does not), each serve.
// An answer cut off without its close_notify would leave the client no session to resume.
TEST(TlsHandshakes, FullThenResumedHandshakesServeWithEitherKeyTypeAndVersion) {
    for (const auto key : {testing_support::KeyType::P256, testing_support::KeyType::Rsa2048}) {
        testing_support::TempDir files;
        testing_support::writeSelfSignedCertificate(files.path() / "c.pem", files.path() / "k.pem", "kinds", key);
        LiveServer server({.tls = net::TlsFiles{files.path() / "c.pem", files.path() / "k.pem"}});
        for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            SCOPED_TRACE(std::string(key == testing_support::KeyType::P256 ? "P-256 " : "RSA ") + std::to_string(version));
            std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, &SSL_SESSION_free);
            for (const bool resuming : {false, true}) {
                TlsClient client(server.listenPort(), {.resume = session.get(), .maxVersion = version});
                EXPECT_EQ(client.resumed(), resuming);
                client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
                EXPECT_TRUE(client.readUntilClosed());
                EXPECT_NE(client.bytes().find("loginForm"), std::string::npos) << client.bytes().substr(0, 200);
                session.reset(client.session());
            }
        }
    }
}

// Handshakes cost more than requests: one address's connections still in theirs count
// towards its cap of connections still opening.
TEST(TlsCaps, OneAddressCannotHoldMoreUnfinishedHandshakesThanItsCap) {
    testing_support::TempDir files;
    testing_support::writeSelfSignedCertificate(files.path() / "c.pem", files.path() / "k.pem", "caps");
    LiveServer server({.perAddress = {.unadmitted = 2}, .tls = net::TlsFiles{files.path() / "c.pem", files.path() / "k.pem"}});
    std::vector<std::unique_ptr<PushClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<PushClient>(server.listenPort()));
    // Several threads accept, so the one over the cap may be any of the three; the others stay.
    int closed = 0;
    for (int round = 0; round < 5 && closed == 0; ++round)
        for (const auto& client : silent) closed += client->waitForClose(20ms);
    EXPECT_EQ(closed, 1);
    int open = 0;
    for (const auto& client : silent) open += !client->waitForClose(30ms);
    EXPECT_EQ(open, 2);
    TlsClient other(server.listenPort(), "127.0.0.5");
    EXPECT_FALSE(other.peerCommonName().empty());
}

// A renewed certificate (SIGHUP) serves the connections that come next; a stream that is
// open keeps going. A file that cannot be used changes nothing.
TEST_F(TlsPorts, AReloadServesNewConnectionsWithTheNewCertificateAndKeepsOpenStreams) {
    auto stream = openStream("dee", false);
    EXPECT_EQ(TlsClient(server().listenPort()).peerCommonName(), "first");

    testing_support::writeSelfSignedCertificate(cert(), key(), "renewed");
    std::string error;
    ASSERT_TRUE(server().service().reloadTls(error)) << error;
    EXPECT_EQ(TlsClient(server().listenPort()).peerCommonName(), "renewed");
    server().server().membership().BroadCasetMsg(kHall, engine::MakePushLine("mark|2"));
    EXPECT_TRUE(stream->readUntil("mark|2"));

    std::ofstream(key()) << "not a key";
    EXPECT_FALSE(server().service().reloadTls(error));
    EXPECT_NE(error.find("key.pem"), std::string::npos) << error;
    EXPECT_EQ(TlsClient(server().sendPort()).peerCommonName(), "renewed");
}

}  // namespace
