/*
 * Drives a live server through its listen port as a browser would: form posts for log-in,
 * registration and chat, plain GETs for pages, and push streams. A log-in answers with a page
 * whose script holds a tag; the tests cut that tag out and open a stream with it, and chat posts
 * name the speaker by it. What comes back is compared byte for byte in GBK, and some tests also
 * look at the server's database, its online count or the counter of password hashes. That counter
 * is read before and after, so only the difference matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "engine/public_id.h"
#include "base/metrics.h"
#include "support/live_server.h"
#include "support/push_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::percentEncode;
using testing_support::PushClient;
using testing_support::streamQuery;

// One form post on the listen port, answered and closed.
std::string post(LiveServer& server, const std::string& body) {
    return testing_support::postForm(server.listenPort(), body);
}

// A tag is 32 characters out of b to y and 1 to 8. A page without one, such as a refusal, gives an
// empty string, which the tests use as the sign that no log-in took place.
std::string tagIn(const std::string& page) {
    std::smatch match;
    static const std::regex kTag("var usertag=\"([b-y1-8]{32})\"");
    return std::regex_search(page, match, kTag) ? match[1].str() : std::string();
}

// The pages forbid framing by other sites and type sniffing; a refusal stays "200 OK".
TEST(FrontDoor, PagesCarryTheFramingAndTypePolicy) {
    LiveServer server({.configure = [](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = true; }});
    auto get = [&](const std::string& path) {
        PushClient client(server.listenPort());
        client.sendRaw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The answer is taken as complete when the server closes the connection; no length is read
        // from the header.
        client.waitForClose();
        return client.bytes();
    };
    struct Case {
        const char* name;
        std::string answer;
        std::string holds;  // a part of the body that shows which page it is
    };
    // The requests are sent while this array is being filled, in the order written, so the loop
    // below only inspects finished answers.
    const Case cases[] = {
        {"the log-in page", get("/"), "action"},
        {"the log-in page by name", post(server, "action=/getfile%20login.htm"), "action"},
        {"the chat page", post(server, "action=/login&user=ann&password=&channel=&sex="), "var usertag="},
        {"a refusal page", get("/nothere.htm"), gbk("不存在的请求文件")},
    };
    for (const Case& c : cases) {
        const std::size_t end = c.answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.name;
        // The + 2 keeps the line end of the last header. Each header can then be sought with a
        // line end on both sides, wherever it stands, and a longer name or value does not match.
        const std::string header = c.answer.substr(0, end + 2);
        EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name << ": " << header;
        EXPECT_NE(header.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"), std::string::npos)
            << c.name << ": " << header;
        EXPECT_NE(header.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.name << ": " << header;
        // The search starts at the end of the header, so only the body can satisfy it.
        EXPECT_NE(c.answer.find(c.holds, end), std::string::npos) << c.name;
    }
}

TEST(FrontDoor, LogInsGetDifferentTagsThatOpenStreams) {
    LiveServer server;
    const std::string first = tagIn(post(server, "action=/login&user=ann&password=&channel=&sex="));
    const std::string second = tagIn(post(server, "action=/login&user=bob&password=&channel=&sex="));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);

    PushClient stream(server.listenPort());
    stream.open(streamQuery(first, "", "ann"), "/push");
    // Three lines mean the entry has gone through, so the online count below can be read without a
    // race.
    ASSERT_TRUE(stream.waitForLines(3));
    EXPECT_EQ(stream.messages()[0].rfind("init|ann|", 0), 0u);
    // Two log-ins but one stream: a tag alone puts nobody online.
    EXPECT_EQ(server.state().OnlineCount(), 1);
}

// The password of a log-in never reaches the page or the stream's address: /login checks
// it, once, and the tag carries the outcome for the name it was given with. A stream that
// still sends a password has it checked as before. Hashes are counted: a verified tag
// enters without a second one.
TEST(FrontDoor, ThePasswordTravelsWithTheTagNotInThePage) {
    LiveServer server;
    ASSERT_TRUE(server.database().AddUser("ann", "s3cret", "127.0.0.1"));
    // hashes is the sum over both steps, the post to /login and the opening of the stream. A
    // password sent in both is hashed twice, one sent in only one of them once.
    struct Case {
        const char* name;
        std::string loginPassword;
        std::string streamUser;
        std::string streamPassword;
        std::string init;
        std::uint64_t hashes;
    };
    // Only the start of the guest's init line: what follows the word in the name is left open.
    const std::string guest = "init|" + gbk("过客");
    const Case cases[] = {
        {"the tag alone enters verified", "s3cret", "ann", "", "init|ann|yes|", 1},
        {"another name does not borrow it", "s3cret", "bob", "", "init|bob|no|", 1},
        {"a page that still sends the password", "s3cret", "ann", "s3cret", "init|ann|yes|", 2},
        {"a wrong password at /login enters as a guest", "wrong", "ann", "", guest, 1},
        {"a client that sends it only on the stream", "", "ann", "s3cret", "init|ann|yes|", 1},
    };
    for (const Case& c : cases) {
        const std::uint64_t hashesBefore = base::metrics().passwordChecks.value();
        const std::string page = post(server, "action=/login&user=ann&password=" + c.loginPassword + "&channel=&sex=");
        // An empty password has to be skipped, since find("") matches at position 0 in any page.
        if (!c.loginPassword.empty()) {
            EXPECT_EQ(page.find(c.loginPassword), std::string::npos) << c.name;
        }
        // The page keeps its password variable, but empty, even when the log-in was right.
        EXPECT_NE(page.find("var password=\"\";"), std::string::npos) << c.name;
        PushClient stream(server.listenPort());
        stream.open(streamQuery(tagIn(page), "", c.streamUser, c.streamPassword), "/push");
        // The init line comes after the stream's own password check, so the counter is final when
        // it is read below.
        ASSERT_TRUE(stream.waitForLines(1)) << c.name;
        EXPECT_EQ(stream.messages()[0].rfind(c.init, 0), 0u) << c.name << ": " << stream.messages()[0];
        EXPECT_EQ(base::metrics().passwordChecks.value() - hashesBefore, c.hashes) << c.name;
        stream.closeNow();
        // The cases reuse the same names, so the last chatter must be gone before the next one
        // enters. This waits up to 50 times 20 ms, one second, for the server to notice.
        for (int i = 0; i < 50 && server.state().OnlineCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Past the address's budget /login answers at once with the clear page and hashes
// nothing; a tag verified before still enters, as it needs no hash.
TEST(FrontDoor, LogInsPastThePasswordBudgetAreRefusedWithoutAHash) {
    LiveServer server({.passwordRate = 1});  // a burst of two
    ASSERT_TRUE(server.database().AddUser("ann", "s3cret", "127.0.0.1"));
    const std::uint64_t hashesBefore = base::metrics().passwordChecks.value();
    const std::string first = tagIn(post(server, "action=/login&user=ann&password=s3cret&channel=&sex="));
    const std::string second = tagIn(post(server, "action=/login&user=ann&password=s3cret&channel=&sex="));
    // The same right password as twice before: it is the number of attempts that refuses it, not
    // the password.
    const std::string third = post(server, "action=/login&user=ann&password=s3cret&channel=&sex=");
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(tagIn(third), "");
    EXPECT_NE(third.find(gbk("登录尝试过于频繁，请稍后再试！")), std::string::npos) << third;
    EXPECT_EQ(base::metrics().passwordChecks.value() - hashesBefore, 2u);

    PushClient stream(server.listenPort());
    stream.open(streamQuery(first, "", "ann"), "/push");
    ASSERT_TRUE(stream.waitForLines(1));
    EXPECT_EQ(stream.messages()[0].rfind("init|ann|yes|", 0), 0u) << stream.messages()[0];
    // Still two: the stream entered as verified on the first tag although the address had no
    // budget left.
    EXPECT_EQ(base::metrics().passwordChecks.value() - hashesBefore, 2u);
}

TEST(FrontDoor, ValuesThatCouldEndTheScriptStayInsideTheirString) {
    LiveServer server;
    const std::string hostile = "a\"b</script><script>alert(1)//\\";
    const std::string page = post(server, "action=/login&user=" + percentEncode(hostile) + "&password=&channel=&sex=");
    const std::size_t block = page.find("var usertag=");
    ASSERT_NE(block, std::string::npos);
    // Cuts the script up to the first closing tag, as a browser would. A closing tag let through
    // from the name would end the cut early, and the full line sought below would be missing.
    const std::string script = page.substr(block, page.find("</script>", block) - block);
    EXPECT_EQ(script.find("</script"), std::string::npos);
    // The quote becomes \", each < becomes \x3C and the backslash is doubled, so the string ends
    // only at its own quote.
    EXPECT_NE(script.find("var user=\"a\\\"b\\x3C/script>\\x3Cscript>alert(1)//\\\\\";"), std::string::npos) << script;
}

TEST(FrontDoor, RegisteringANameTwice) {
    LiveServer server;
    const std::string name = gbk("阿丽");
    // The whole command is one form value, so its spaces and GBK bytes have to be percent-encoded.
    const std::string body = "action=" + percentEncode("/register " + name + " secret");
    EXPECT_NE(post(server, body).find(gbk("成功注册用户：") + name), std::string::npos);
    EXPECT_NE(post(server, body).find(gbk("已经被注册")), std::string::npos);
    EXPECT_TRUE(server.database().CheckPassword(name, "secret"));
}

TEST(FrontDoor, ChatLineReachesTheRoomEscapedOnce) {
    LiveServer server;
    const std::string tagA = tagIn(post(server, "action=/login&user=ann&password=&channel=&sex="));
    const std::string tagB = tagIn(post(server, "action=/login&user=bob&password=&channel=&sex="));
    PushClient a(server.listenPort());
    a.open(streamQuery(tagA, gbk("大厅"), "ann"), "/push");
    ASSERT_TRUE(a.waitForLines(3));
    PushClient b(server.listenPort());
    b.open(streamQuery(tagB, gbk("大厅"), "bob"), "/push");
    // Both must have entered before the line is said, or bob could miss it.
    ASSERT_TRUE(b.waitForLines(3));

    const std::string text = gbk("你好") + "<b>'x'</b>";
    // The post carries no name; the server takes "ann" from the tag.
    post(server, "action=" + percentEncode("/msg " + text) + "&usertag=" + tagA + "&channel=" +
                     percentEncode(gbk("大厅")) + "&tousertag=&color=red&act=0&face=1");
    ASSERT_TRUE(b.waitForMessage("public|ann|"));
    std::string line;
    for (const auto& m : b.messages())
        if (m.rfind("public|", 0) == 0) line = m;
    // The empty tousertag becomes the word for everybody with an empty id after it, then come
    // colour, act and face. The speaker is shown by public id, not by tag. Escaped twice, <b>
    // would read &amp;lt;b&amp;gt;. The comparison stops before the time, which varies.
    EXPECT_EQ(line.rfind("public|ann|" + engine::publicIdOf(tagA) + "|" + gbk("大家") + "||red|0|1|" + gbk("你好") +
                             "&lt;b&gt;&#39;x&#39;&lt;/b&gt;<font class=\"time\">(", 0),
              0u)
        << line;
}

// Readers that stop reading a large file hold no worker while their answers wait: with
// 200 of them (on a server of four workers) log-ins, streams and chat lines still go
// through. Before, each held a worker for its write time-out and everybody queued.
TEST(FrontDoor, StalledReadersOfALargeFileLeaveLogInsAndChatAnswering) {
    LiveServer server;
    {
        std::string bytes(5 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anybody asks for it.
        std::ofstream(server.home() / "html" / "big.css", std::ios::binary) << bytes;
    }
    // Holds the connections open to the end of the test; a client destroyed earlier would free
    // what its answer takes up.
    std::vector<std::unique_ptr<PushClient>> stalled;
    for (int i = 0; i < 200; ++i) {
        stalled.push_back(std::make_unique<PushClient>(server.listenPort(), 4096));
        stalled.back()->sendRaw("GET /big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    std::this_thread::sleep_for(300ms);  // their answers have started and filled the windows

    const std::string tagA = tagIn(post(server, "action=/login&user=ann&password=&channel=&sex="));
    const std::string tagB = tagIn(post(server, "action=/login&user=bob&password=&channel=&sex="));
    ASSERT_FALSE(tagA.empty());
    ASSERT_FALSE(tagB.empty());
    PushClient a(server.listenPort());
    a.open(streamQuery(tagA, gbk("大厅"), "ann"), "/push");
    ASSERT_TRUE(a.waitForLines(3));
    PushClient b(server.listenPort());
    b.open(streamQuery(tagB, gbk("大厅"), "bob"), "/push");
    ASSERT_TRUE(b.waitForLines(3));
    for (int i = 0; i < 5; ++i) {
        // A different mark in each round, so that no wait is satisfied by an earlier line.
        const std::string mark = "stalled" + std::to_string(i);
        post(server, "action=" + percentEncode("/msg " + mark) + "&usertag=" + tagA + "&channel=" +
                         percentEncode(gbk("大厅")) + "&tousertag=&color=&act=&face=");
        EXPECT_TRUE(b.waitForMessage(mark)) << mark;
    }
}

}  // namespace
