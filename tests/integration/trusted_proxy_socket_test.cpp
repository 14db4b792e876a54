// The chatter's address behind a reverse proxy, over real sockets: 127.0.0.1 plays the
// proxy, which names the browser in X-Forwarded-For; 127.0.0.5 is a machine of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics.h"
#include "support/live_server.h"
#include "support/push_client.h"

namespace {

using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::streamQuery;

// The name is held in GBK bytes, the form the server's room table holds too, so it can be compared
// with ChannelName directly but must be percent-encoded before it goes into a form body.
const std::string kHall = gbk("大厅");
constexpr const char* kProxy = "127.0.0.1";
constexpr const char* kElsewhere = "127.0.0.5";

// Splits at the bars and keeps empty fields, so a field's position stays fixed: "a||b" gives "a",
// "", "b". Text without a bar comes back as a single field. Callers index with at(), which throws
// when a message is shorter than expected.
std::vector<std::string> fieldsOf(const std::string& message) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = message.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(message.substr(start, bar - start));
    // The loop pushes only what a bar ends; the last field has none and is added here, empty if
    // the message ends in a bar.
    fields.push_back(message.substr(start));
    return fields;
}

std::string percentEncoded(const std::string& text) { return testing_support::percentEncode(text); }

// A chatter's requests as the proxy forwards them: each carries the same header lines.
class ProxiedChatter {
public:
    // The server is held by reference and the address as a bare pointer, so both must outlive the
    // chatter. The header lines are pasted between others as they stand: pass either nothing or
    // whole lines, each with its CRLF.
    ProxiedChatter(LiveServer& server, const char* from, std::string headerLines)
        : m_server(server), m_from(from), m_headers(std::move(headerLines)) {}

    // /login, then the stream with its tag on the send port or the listen port's /push;
    // the address "init" gives, or "" when refused (refusal() then says why).
    std::string enter(const std::string& nick, bool viaListenPort = false) {
        // The nick goes into the body unencoded, so it must be plain letters and digits. post()
        // returns once the server has closed, so the page is complete when it is searched.
        const std::string page = post("action=/login&user=" + nick + "&password=&channel=" + percentEncoded(kHall) + "&sex=");
        static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
        std::smatch match;
        if (!std::regex_search(page, match, kTag)) {
            ADD_FAILURE() << nick << ": /login gave no tag: " << page.substr(0, 300);
            return {};
        }
        m_tag = match[1].str();
        m_stream = std::make_unique<PushClient>(viaListenPort ? m_server.listenPort() : m_server.sendPort(), 0, m_from);
        m_stream->sendRaw("GET " + std::string(viaListenPort ? "/push" : "/") + "?" + streamQuery(m_tag, kHall, nick) +
                          " HTTP/1.1\r\nHost: chat.example\r\n" + m_headers + "\r\n");
        // Silence and a first line other than "init" both count as a refusal. The stream object is
        // kept, so a test can still look for the reason in its bytes.
        if (!m_stream->waitForLines(1) || m_stream->messages()[0].rfind("init|", 0) != 0) return {};
        return fieldsOf(m_stream->messages()[0]).at(4);
    }

    // Needs the tag that enter() stored. What the command yields for the chatter is read from the
    // stream, as with "whois|" below; the returned text is just the HTTP answer to the POST.
    std::string command(const std::string& action) {
        return post("action=" + percentEncoded(action) + "&usertag=" + m_tag + "&channel=" + percentEncoded(kHall));
    }

    // Opens a fresh connection from the chatter's address for each request and reads until the
    // server closes it. Content-Length counts the bytes of the body as sent, after
    // percent-encoding.
    std::string post(const std::string& body) {
        PushClient client(m_server.listenPort(), 0, m_from);
        client.sendRaw("POST / HTTP/1.1\r\nHost: chat.example\r\n" + m_headers +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(client.waitForClose());
        return client.bytes();
    }

    // Valid only after enter() has got a tag, since that is where the stream is made.
    PushClient& stream() { return *m_stream; }
    const std::string& tag() const { return m_tag; }

private:
    LiveServer& m_server;
    const char* m_from;
    std::string m_headers;
    std::string m_tag;
    std::unique_ptr<PushClient> m_stream;
};

// Ends in CRLF because ProxiedChatter puts it straight before the next header or the blank line.
std::string forwardedFor(const std::string& value) { return "X-Forwarded-For: " + value + "\r\n"; }

TEST(TrustedProxy, TheAddressInInitIsTheBrowsersOnlyWhenATrustedProxyNamesIt) {
    struct Case {
        const char* name;
        const char* from;
        std::string headers;
        const char* expected;
        int malformed = 0;  // values counted as such: the log-in's and the stream's
    };
    const Case cases[] = {
        {"untrusted, no header", kElsewhere, "", kElsewhere},
        {"untrusted, a header is not believed", kElsewhere, forwardedFor("203.0.113.7"), kElsewhere},
        {"trusted, no header: the proxy", kProxy, "", kProxy},
        {"trusted, one hop", kProxy, forwardedFor("203.0.113.7"), "203.0.113.7"},
        {"trusted, many hops", kProxy, forwardedFor("192.0.2.1, 203.0.113.8"), "203.0.113.8"},
        {"trusted, through a second proxy of ours", kProxy, forwardedFor("203.0.113.9, 127.0.0.2"), "203.0.113.9"},
        {"trusted, a forged left part", kProxy, forwardedFor("junk, 127.0.0.2, 203.0.113.10"), "203.0.113.10"},
        {"trusted, malformed: the proxy", kProxy, forwardedFor("203.0.113.11 x"), kProxy, 2},
        {"trusted, IPv6", kProxy, forwardedFor("2001:DB8::7"), "2001:db8::7"},
        {"untrusted, IPv6 is not believed", kElsewhere, forwardedFor("2001:db8::7"), kElsewhere},
    };
    // One proxy is given as a range and one as a bare address. kElsewhere is in neither, which is
    // why its headers are ignored.
    LiveServer server({.trustedProxies = "127.0.0.1/32,127.0.0.2"});
    int n = 0;
    for (const Case& c : cases) {
        for (const bool viaListenPort : {false, true}) {
            // The counter belongs to the whole process and keeps its value between cases, so only
            // the difference across one entry is compared.
            const auto before = base::metrics().malformedForwardedFor.value();
            ProxiedChatter chatter(server, c.from, c.headers);
            // A new nick for each entry, c1 to c20 for ten cases on two ports, lets the search of
            // the room table below find exactly this chatter.
            const std::string nick = "c" + std::to_string(++n);
            EXPECT_EQ(chatter.enter(nick, viaListenPort), c.expected)
                << c.name << (viaListenPort ? " (/push)" : " (send port)") << ": " << chatter.stream().bytes().substr(0, 200);
            EXPECT_EQ(base::metrics().malformedForwardedFor.value() - before, static_cast<std::uint64_t>(c.malformed))
                << c.name;
            // The room table holds the same address the chatter was told.
            bool found = false;
            for (const auto& room : server.state().snapshot())
                for (const auto& user : room.Users)
                    if (user.NickName == nick) {
                        found = true;
                        EXPECT_EQ(user.Ip, c.expected) << c.name;
                    }
            EXPECT_TRUE(found) << c.name;
        }
    }
}

// Before, a ban through the proxy banned the proxy: every chatter of the site.
TEST(TrustedProxy, ABanOfTheRealAddressRefusesOnlyThatChatterAndWhoisShowsIt) {
    LiveServer server({.trustedProxies = "127.0.0.1"});
    // Ann and Bob connect from the same address and differ only in the header, so a ban keyed on
    // the connection would hit both.
    ProxiedChatter ann(server, kProxy, forwardedFor("203.0.113.7"));
    ProxiedChatter bob(server, kProxy, forwardedFor("198.51.100.1, 203.0.113.8"));
    ASSERT_EQ(ann.enter("ann"), "203.0.113.7");
    ASSERT_EQ(bob.enter("bob"), "203.0.113.8");
    // This has to follow enter(), which is where Ann's tag is learnt, and come before the
    // operator's commands.
    ASSERT_TRUE(server.state().grantOperator(kHall, ann.tag()));

    ann.command("/whois bob");
    ASSERT_TRUE(ann.stream().waitForMessage("whois|bob|"));
    std::string whois;
    for (const auto& m : ann.stream().messages())
        if (m.rfind("whois|bob|", 0) == 0) whois = m;
    EXPECT_EQ(fieldsOf(whois).at(5), "203.0.113.8") << whois;

    // The ban also ends the stream Bob has open. The ban list is read after that close has been
    // seen.
    ann.command("/ban bob");
    EXPECT_TRUE(bob.stream().waitForClose());
    bool banned = false;
    for (const auto& room : server.state().snapshot())
        if (room.ChannelName == kHall)
            for (const auto& ip : room.BanIps) {
                EXPECT_NE(ip, kProxy);
                banned = banned || ip == "203.0.113.8";
            }
    EXPECT_TRUE(banned);

    // Bob again, through the same proxy: refused. Someone else through it: let in.
    ProxiedChatter bobAgain(server, kProxy, forwardedFor("203.0.113.8"));
    // enter() reports a failure if /login gives no tag, so the refusal expected here comes at the
    // stream. The new nick shows that it is the address which is banned, not the name.
    EXPECT_EQ(bobAgain.enter("bob2"), "");
    EXPECT_NE(bobAgain.stream().bytes().find(gbk("你的IP地址被封锁")), std::string::npos) << bobAgain.stream().bytes().substr(0, 300);
    ProxiedChatter carl(server, kProxy, forwardedFor("203.0.113.9"));
    EXPECT_EQ(carl.enter("carl"), "203.0.113.9");
    ProxiedChatter direct(server, kElsewhere, "");
    EXPECT_EQ(direct.enter("dee"), kElsewhere);
}

// A proxy carries many browsers' connections: the cap of one address's connections still
// sending their request does not close the proxy's, and still closes another machine's.
TEST(TrustedProxy, TheProxysUnfinishedConnectionsAreNotHeldToOneAddresssCap) {
    LiveServer server({.perAddress = {.unadmitted = 2}, .trustedProxies = "127.0.0.1"});
    for (const bool sendPort : {true, false}) {
        const unsigned short port = sendPort ? server.sendPort() : server.listenPort();
        // A closed connection keeps its place until its deadline: each port gets a machine of its own.
        const char* elsewhere = sendPort ? kElsewhere : "127.0.0.6";
        for (const char* from : {kProxy, elsewhere}) {
            std::vector<std::unique_ptr<PushClient>> idle;
            // Three connections that send nothing, against a cap of two: one too many for an
            // ordinary address.
            for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<PushClient>(port, 0, from));
            // Several threads accept, so which of the three comes last is theirs to say.
            // Well within the listen port's read deadline, which closes them all.
            int closed = 0;
            // Counting stops after the round that first sees a close, so a closed client is not
            // counted twice. For the proxy all ten rounds run, about 600 ms in which nothing may
            // close.
            for (int round = 0; round < 10 && closed == 0; ++round)
                for (const auto& client : idle) closed += client->waitForClose(std::chrono::milliseconds(20));
            // Compares pointers, not text; that works because the loop copied this very pointer.
            EXPECT_EQ(closed, from == elsewhere ? 1 : 0) << from << (sendPort ? " on the send port" : " on the listen port");
        }
    }
}

// --- the PROXY header of a TCP balancer ----------------------------------------------------

// The request from the address, after `header` (sent as a piece of its own when split).
std::unique_ptr<PushClient> sendAfter(unsigned short port, const char* from, const std::string& header,
                                      const std::string& request, bool split) {
    auto client = std::make_unique<PushClient>(port, 0, from);
    // The cut falls inside the part that identifies the header: "PROXY TC" for v1, eight of the
    // twelve signature bytes for v2. The pause keeps TCP from joining the pieces. The rest travels
    // together with the request, so the server must also keep what follows the header.
    if (split && header.size() > 8) {
        client->sendRaw(header.substr(0, 8));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client->sendRaw(header.substr(8) + request);
    } else {
        client->sendRaw(header + request);
    }
    return client;
}

std::string logInRequest(const std::string& nick) {
    const std::string body = "action=/login&user=" + nick + "&password=&channel=" + percentEncoded(kHall) + "&sex=";
    return "POST / HTTP/1.1\r\nHost: chat.example\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string v2Header(unsigned char command, const std::string& block) {
    // The length is given because the signature contains a zero byte, where a plain C string would
    // end after four characters.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of this byte is the version, 2; the low half is 1 for a proxied connection and
    // 0 for LOCAL.
    header += static_cast<char>(command);
    // 0x11 means TCP over IPv4, whose block is 12 bytes; LOCAL carries no addresses and leaves the
    // family unspecified.
    header += static_cast<char>(block.empty() ? 0x00 : 0x11);
    // The block's length takes two bytes, high byte first. The high one is fixed at zero, so a
    // block may have at most 255 bytes; twelve gives 00 0C.
    header += '\0';
    header += static_cast<char>(block.size());
    return header + block;
}

TEST(ProxyProtocol, TheClientAHeaderNamesIsTheChatterAndATrustedPeerWithoutOneIsRefused) {
    LiveServer server({.trustedProxies = "127.0.0.1", .proxyProtocol = true});
    const std::string v1 = "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n";
    const std::string v2 = v2Header(0x21, std::string("\xC6\x33\x64\x09" "\x0A\x00\x00\x01" "\x15\xB3\x00\x50", 12));
    const std::string v2Local = v2Header(0x20, "");
    struct Case {
        const char* name;
        const char* from;
        // The log-in and the stream are separate connections, so each needs a header of its own.
        std::string loginHeader, streamHeader;
        bool viaListenPort, split;
        const char* expected;  // "": the log-in gets no answer at all
    };
    const Case cases[] = {
        {"v1 on both ports", kProxy, v1, v1, false, false, "203.0.113.7"},
        {"v1 cut in two", kProxy, v1, v1, false, true, "203.0.113.7"},
        {"v2, the stream on /push", kProxy, v2, v2, true, false, "198.51.100.9"},
        {"v2 cut in two, the stream on the send port", kProxy, v2, v2, false, true, "198.51.100.9"},
        {"v2 LOCAL: the balancer itself", kProxy, v2Local, v2Local, false, false, kProxy},
        {"an untrusted peer sends none", kElsewhere, "", "", false, false, kElsewhere},
        {"a trusted peer without one", kProxy, "", "", false, false, ""},
        {"a trusted peer with a broken one", kProxy, "PROXY TCP4 junk\r\n", "", false, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string nick = "p" + std::to_string(++n);
        auto login = sendAfter(server.listenPort(), c.from, c.loginHeader, logInRequest(nick), c.split);
        ASSERT_TRUE(login->waitForClose()) << c.name;
        static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
        std::smatch match;
        const bool answered = std::regex_search(login->bytes(), match, kTag);
        // An empty expectation means the connection was closed without a single byte of answer.
        // There is no tag then, so the stream is not tried.
        if (!*c.expected) {
            EXPECT_EQ(login->bytes(), "") << c.name;
            continue;
        }
        ASSERT_TRUE(answered) << c.name << ": " << login->bytes().substr(0, 200);
        const std::string request = "GET " + std::string(c.viaListenPort ? "/push" : "/") + "?" +
                                    streamQuery(match[1].str(), kHall, nick) + " HTTP/1.1\r\nHost: chat.example\r\n\r\n";
        auto stream = sendAfter(c.viaListenPort ? server.listenPort() : server.sendPort(), c.from, c.streamHeader, request,
                                c.split);
        ASSERT_TRUE(stream->waitForLines(1)) << c.name << ": " << stream->bytes().substr(0, 200);
        ASSERT_EQ(stream->messages()[0].rfind("init|", 0), 0u) << c.name << ": " << stream->messages()[0];
        // The requests carry no X-Forwarded-For, so this address can come only from the PROXY
        // header or the connection itself.
        EXPECT_EQ(fieldsOf(stream->messages()[0]).at(4), c.expected) << c.name;
    }
}

}  // namespace
