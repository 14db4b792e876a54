// What one address may take of the site, over real sockets: each loopback address
// 127.0.0.x plays a machine of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics.h"
#include "support/live_server.h"
#include "support/push_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::LiveServerOptions;
using testing_support::percentEncode;
using testing_support::PushClient;
using testing_support::streamQuery;

const std::string kHall = gbk("大厅");

using testing_support::formPostRequest;

// One form post from the address, answered and closed.
std::string post(LiveServer& server, const std::string& body, const char* from) {
    return testing_support::postForm(server.listenPort(), body, from);
}

std::string login(LiveServer& server, const char* from, const std::string& user = "guest") {
    return post(server, "action=/login&user=" + user + "&password=&channel=&sex=", from);
}

std::string tagIn(const std::string& page) {
    std::smatch match;
    static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
    return std::regex_search(page, match, kTag) ? match[1].str() : std::string();
}

// A stream opened with the tag from the address: whether it entered (its "init" came).
struct Opened {
    std::unique_ptr<PushClient> stream;
    bool entered = false;
};
Opened openStream(LiveServer& server, const std::string& tag, const char* from, const std::string& user = "") {
    Opened opened{std::make_unique<PushClient>(server.sendPort(), 0, from)};
    opened.stream->open(streamQuery(tag, kHall, user));
    opened.entered = opened.stream->waitForLines(1) && opened.stream->messages()[0].rfind("init|", 0) == 0;
    return opened;
}

const std::string kLoginFirst = gbk("请先登录再进入！");

// --- one address cannot take every place ---------------------------------------------------

// One address takes its cap of something; the next one from it is refused (with our own
// page, or closed at once for a connection that has sent nothing), while another address
// is served as before. Before, the hall's PmtMoreIpInto let one address take every place.
TEST(AddressCaps, OneAddressAtItsCapIsRefusedAndOthersAreNot) {
    enum class Kind { Streams, Logins, IdleOnSendPort, IdleOnListenPort };
    struct Case {
        const char* name;
        Kind kind;
        int cap;
        LiveServerOptions options;
        std::string refusal;  // empty: closed at once without a word
    };
    const Case cases[] = {
        {"streams in the rooms", Kind::Streams, 32, {}, gbk("从你的地址打开的聊天窗口已经太多！")},
        {"log-ins a second", Kind::Logins, 2, {.perAddress = {.loginsPerSecond = 1}},
         gbk("从你的地址登录的次数过多，请稍后再试！")},
        {"connections on the send port that send nothing", Kind::IdleOnSendPort, 64, {}, ""},
        {"connections on the listen port that send nothing", Kind::IdleOnListenPort, 64, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveServer server(c.options);
        std::vector<std::unique_ptr<PushClient>> held;
        std::map<std::string, std::vector<PushClient*>> idleFrom;
        // One try of the kind from the address: true when it was served.
        auto attempt = [&](const char* from, bool wait) -> std::pair<bool, std::string> {
            switch (c.kind) {
                case Kind::Streams: {
                    Opened opened = openStream(server, server.issueTag(), from);
                    const std::string bytes = opened.stream->bytes();
                    held.push_back(std::move(opened.stream));
                    return {opened.entered, bytes};
                }
                case Kind::Logins: {
                    const std::string page = login(server, from);
                    return {!tagIn(page).empty(), page};
                }
                case Kind::IdleOnSendPort:
                case Kind::IdleOnListenPort: {
                    const unsigned short port = c.kind == Kind::IdleOnSendPort ? server.sendPort() : server.listenPort();
                    held.push_back(std::make_unique<PushClient>(port, 0, from));
                    idleFrom[from].push_back(held.back().get());
                    if (!wait) return {true, ""};
                    // Several threads accept, so the one over the cap may be any of the address's.
                    for (const auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;)
                        for (PushClient* client : idleFrom[from])
                            if (client->waitForClose(20ms)) return {false, client->bytes()};
                    return {true, ""};
                }
            }
            return {false, ""};
        };
        for (int i = 0; i < c.cap; ++i) ASSERT_TRUE(attempt("127.0.0.2", false).first) << i;
        const auto [served, bytes] = attempt("127.0.0.2", true);
        EXPECT_FALSE(served) << bytes;
        if (c.refusal.empty())
            EXPECT_EQ(bytes, "");
        else
            EXPECT_NE(bytes.find(c.refusal), std::string::npos) << bytes;
        EXPECT_TRUE(attempt("127.0.0.3", true).first) << "another address";
        // A newcomer from elsewhere still logs in and enters.
        EXPECT_TRUE(openStream(server, tagIn(login(server, "127.0.0.4")), "127.0.0.4").entered);
    }
}

// An address at its cap of waiting tags loses its own oldest, never another's: before, a
// flood of guest log-ins pushed out a verified chatter's waiting tag.
TEST(AddressCaps, PendingTagsOfAnAddressPushOutOnlyItsOwn) {
    LiveServer server;
    ASSERT_TRUE(server.database().AddUser("ann", "s3cret", "127.0.0.1"));
    const std::string verified =
        tagIn(post(server, "action=/login&user=ann&password=s3cret&channel=&sex=", "127.0.0.3"));
    std::vector<std::string> flood;
    for (int i = 0; i < 17; ++i) flood.push_back(tagIn(login(server, "127.0.0.2")));
    EXPECT_EQ(server.state().pendingTagsFrom("127.0.0.2"), 16u);

    Opened first = openStream(server, flood.front(), "127.0.0.2");
    EXPECT_FALSE(first.entered);
    EXPECT_NE(first.stream->bytes().find(kLoginFirst), std::string::npos);
    EXPECT_TRUE(openStream(server, flood.back(), "127.0.0.2").entered);
    Opened ann = openStream(server, verified, "127.0.0.3", "ann");
    ASSERT_TRUE(ann.entered);
    EXPECT_EQ(ann.stream->messages()[0].rfind("init|ann|yes|", 0), 0u);
}

// Connections still opening take no place online: idle ones on the send port no longer
// make /login answer "full"; admitted chatters still do.
TEST(AddressCaps, OnlyAdmittedChattersFillTheSite) {
    LiveServer server({.maxOnline = 2});
    const std::string full = gbk("系统已经达到最大人数！");
    std::vector<std::unique_ptr<PushClient>> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<PushClient>(server.sendPort(), 0, "127.0.0.2"));
    std::this_thread::sleep_for(100ms);  // accepted, nothing sent
    std::vector<Opened> chatters;
    for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
        const std::string page = login(server, from);
        EXPECT_EQ(page.find(full), std::string::npos) << from;
        chatters.push_back(openStream(server, tagIn(page), from));
        EXPECT_TRUE(chatters.back().entered) << from;
    }
    EXPECT_NE(login(server, "127.0.0.5").find(full), std::string::npos);
}

// --- a tag opens a stream only for the address it was issued to, and only for a while -----------

TEST(TagBinding, ATagOpensOnlyFromItsAddressWithinItsLifetime) {
    LiveServer server;
    std::atomic<int> secondsLater{0};
    server.state().setClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(secondsLater.load()); });
    struct Case {
        const char* name;
        const char* loginFrom;  // nullptr: a tag issued in-process, bound to no address
        const char* streamFrom;
        int secondsLater;
        bool enters;
    };
    const Case cases[] = {
        {"from the address that logged in", "127.0.0.2", "127.0.0.2", 0, true},
        {"from another address", "127.0.0.2", "127.0.0.3", 0, false},
        {"after its lifetime", "127.0.0.2", "127.0.0.2", 61, false},
        {"issued in-process, from any address", nullptr, "127.0.0.3", 0, true},
    };
    for (const Case& c : cases) {
        secondsLater = 0;
        const std::string tag = c.loginFrom ? tagIn(login(server, c.loginFrom)) : server.issueTag();
        ASSERT_FALSE(tag.empty()) << c.name;
        secondsLater = c.secondsLater;
        Opened opened = openStream(server, tag, c.streamFrom);
        EXPECT_EQ(opened.entered, c.enters) << c.name << ": " << opened.stream->bytes();
        if (!c.enters) {
            EXPECT_NE(opened.stream->bytes().find(kLoginFirst), std::string::npos) << c.name;
        }
    }
}

// --- a spread of guessing addresses: the oldest waiting check is dropped ----------------------

// Many addresses at once, each within its own password budget, with one hashing thread and
// room for two waiting checks: every request is answered, the checks pushed out of the
// queue with the "too many attempts" page and without a hash. Before, all of them waited
// their turn and were hashed, slowing every log-in behind them.
TEST(PasswordQueue, ChecksPushedOutOfAFullQueueAreRefusedUnhashed) {
    enum class Path { Login, Register, Stream };
    struct Case {
        const char* name;
        Path path;
    };
    const Case cases[] = {
        {"/login with a password", Path::Login},
        {"/register", Path::Register},
        {"a stream opened with a password", Path::Stream},
    };
    constexpr int kAddresses = 12;
    const std::string tooMany = gbk("登录尝试过于频繁，请稍后再试！");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveServer server({.slowThreads = 1, .passwordQueue = 2});
        ASSERT_TRUE(server.database().AddUser("ann", "s3cret", "127.0.0.1"));
        const std::uint64_t hashesBefore = base::metrics().passwordChecks.value();
        std::vector<std::string> addresses;
        for (int i = 0; i < kAddresses; ++i) addresses.push_back("127.0.0." + std::to_string(10 + i));
        std::vector<std::unique_ptr<PushClient>> clients;
        for (int i = 0; i < kAddresses; ++i) {
            const char* from = addresses[static_cast<std::size_t>(i)].c_str();
            switch (c.path) {
                case Path::Login:
                    clients.push_back(std::make_unique<PushClient>(server.listenPort(), 0, from));
                    clients.back()->sendRaw(formPostRequest("action=/login&user=ann&password=wrong&channel=&sex="));
                    break;
                case Path::Register:
                    clients.push_back(std::make_unique<PushClient>(server.listenPort(), 0, from));
                    clients.back()->sendRaw(formPostRequest("action=" + percentEncode("/register user" + std::to_string(i) + " pw")));
                    break;
                case Path::Stream:
                    clients.push_back(std::make_unique<PushClient>(server.sendPort(), 0, from));
                    clients.back()->open(streamQuery(server.issueTag(), kHall, "ann", "wrong"));
                    break;
            }
        }
        int refused = 0;
        for (auto& client : clients) {
            // A stream that entered stays open: its first line is its answer.
            if (c.path == Path::Stream)
                client->waitForLines(1, 10s);
            else
                EXPECT_TRUE(client->waitForClose(10s));
            EXPECT_FALSE(client->bytes().empty());
            refused += client->bytes().find(tooMany) != std::string::npos;
        }
        const std::uint64_t hashes = base::metrics().passwordChecks.value() - hashesBefore;
        EXPECT_GT(refused, 0);
        EXPECT_LE(hashes + static_cast<std::uint64_t>(refused), static_cast<std::uint64_t>(kAddresses));
    }
}

}  // namespace
