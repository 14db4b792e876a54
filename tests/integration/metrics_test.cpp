// The operator's figures over a real socket, after real chat on the chat ports.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "engine/push_line.h"
#include "support/live_server.h"
#include "support/loopback_client.h"
#include "support/push_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::percentEncode;
using testing_support::streamQuery;

const std::string kLobby = gbk("大厅");

// The target goes into the request line as given, so callers pass paths that need no escaping. The
// answer comes back as raw text, status line first, and the tests match on its beginning or on
// fragments.
std::string get(unsigned short port, const std::string& target, const std::string& method = "GET") {
    return testing_support::httpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: a\r\n\r\n");
}

// Sample name (with its labels) to value.
std::map<std::string, double> scrape(unsigned short port) {
    const std::string answer = get(port, "/metrics");
    std::map<std::string, double> samples;
    // The body starts behind the blank line that ends the headers; the 4 skips "\r\n\r\n" itself.
    std::istringstream lines(answer.substr(answer.find("\r\n\r\n") + 4));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splitting at the last blank keeps the labels with the name:
        // velorin_requests_total{command="/msg"} 3 gives the key
        // velorin_requests_total{command="/msg"} and the value 3.
        const auto blank = line.rfind(' ');
        samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
    return samples;
}

// googletest builds this fixture anew for each test, so each has its own server. Counters are
// still compared as differences, because entering the rooms already moves some of them.
class Metrics : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port; port() asks the service which one it got.
    Metrics() : server(options()) { server.service().openMetrics({asio::ip::make_address("127.0.0.1"), 0}); }
    static testing_support::LiveServerOptions options() {
        testing_support::LiveServerOptions o;
        o.streamQueueCap = 64 * 1024;
        return o;
    }
    unsigned short port() { return server.service().metricsPort(); }
    // Returns after three lines have arrived on the stream, or with a recorded failure if they do
    // not. The caller must hold on to the client for as long as the chatter is to stay.
    std::unique_ptr<PushClient> enter(const std::string& room, const std::string& name, int receiveBuffer = 0) {
        auto client = std::make_unique<PushClient>(server.sendPort(), receiveBuffer);
        client->open(streamQuery(server.issueTag(), room, name));
        EXPECT_TRUE(client->waitForLines(3)) << name;
        return client;
    }

    LiveServer server;
};

TEST_F(Metrics, CountTheChatThatHappened) {
    auto ann = enter(kLobby, "ann");
    auto bob = enter(kLobby, "bob");
    const std::string annTag = server.state().FindUserByName(kLobby, "ann").UserTag;
    // Taken once both chatters are in, so that what their entries sent stays out of the
    // differences.
    const auto before = scrape(port());

    const std::string body = "action=" + percentEncode("/msg hello") + "&usertag=" + annTag +
                             "&channel=" + percentEncode(kLobby) + "&tousertag=&color=&act=0&face=0";
    testing_support::httpExchange(server.listenPort(),
                                  "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(bob->waitForMessage("public|ann|"));
    // A tag the server did not issue: the entry is refused and counted under login_first. Waiting
    // for the close puts the refusal before the second scrape.
    PushClient stranger(server.sendPort());
    stranger.open(streamQuery("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", kLobby, "eve"));
    ASSERT_TRUE(stranger.waitForClose());
    const auto after = scrape(port());

    EXPECT_EQ(after.at("velorin_up"), 1);
    EXPECT_EQ(after.at("velorin_chatters_online"), 2);
    // At least two, not exactly: the refused stream may still be counted while it is being taken
    // down.
    EXPECT_GE(after.at("velorin_push_streams_open"), 2);
    EXPECT_EQ(after.at("velorin_rooms"), 1);
    EXPECT_EQ(after.at("velorin_lines_broadcast_total") - before.at("velorin_lines_broadcast_total"), 1);
    // One line to a room of two makes two deliveries, since the sender's own stream gets it too.
    EXPECT_EQ(after.at("velorin_deliveries_total") - before.at("velorin_deliveries_total"), 2);
    EXPECT_GT(after.at("velorin_push_bytes_written_total"), before.at("velorin_push_bytes_written_total"));
    EXPECT_EQ(after.at("velorin_requests_total{command=\"/msg\"}") - before.at("velorin_requests_total{command=\"/msg\"}"), 1);
    EXPECT_EQ(after.at("velorin_refused_entries_total{reason=\"login_first\"}") -
                  before.at("velorin_refused_entries_total{reason=\"login_first\"}"),
              1);
    EXPECT_GT(after.at("velorin_uptime_seconds"), 0);
}

TEST_F(Metrics, SlowConsumerClosedRaisesItsCounter) {
    // Alone in a room of its own, reading nothing, with a small receive buffer.
    const std::string room = "slowroom";
    auto slow = enter(room, "slow", 4096);
    const double before = scrape(port()).at("velorin_slow_consumers_closed_total");
    // Four of these fill the 64 KiB queue cap (4 * 16384 = 65536) once the kernel's buffers take
    // no more.
    const std::string filler(16 * 1024, 'x');
    const engine::PushLine line = std::make_shared<const std::string>(engine::MakePushLine("x|" + filler));
    // Bounded: far past the kernel's buffers and the 64 KiB cap, stopping once the room is gone.
    for (int i = 0; i < 2000 && server.state().OnlineCount() > 0; ++i) server.server().membership().BroadCasetMsg(room, line);
    EXPECT_EQ(scrape(port()).at("velorin_slow_consumers_closed_total") - before, 1);
}

TEST_F(Metrics, PortAnswersOnlyGetOfItsTwoPaths) {
    struct Case {
        const char* method;
        const char* target;
        const char* status;
    };
    const Case cases[] = {
        {"GET", "/metrics", "HTTP/1.1 200 OK"},
        {"GET", "/healthz", "HTTP/1.1 200 OK"},
        {"GET", "/", "HTTP/1.1 404 "},
        {"GET", "/login.htm", "HTTP/1.1 404 "},
        {"POST", "/metrics", "HTTP/1.1 405 "},
        {"HEAD", "/healthz", "HTTP/1.1 405 "},
        {"DELETE", "/metrics", "HTTP/1.1 405 "},
    };
    for (const Case& c : cases) {
        const std::string answer = get(port(), c.target, c.method);
        // rfind with position 0 tests for a prefix. The blank after 404 or 405 pins the code and
        // leaves the reason phrase open.
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.method << " " << c.target << "\n" << answer.substr(0, 200);
    }
    EXPECT_NE(get(port(), "/metrics").find("text/plain; version=0.0.4"), std::string::npos);
    // The chat port knows nothing of the figures.
    EXPECT_EQ(get(server.listenPort(), "/metrics").find("velorin_"), std::string::npos);
}

TEST_F(Metrics, HealthFailsOnceTheChatPortsClose) {
    EXPECT_EQ(get(port(), "/healthz").rfind("HTTP/1.1 200 OK", 0), 0u);
    server.server().stopButton();
    // The stop runs on after stopButton returns, so the health check has to wait for it. The
    // metrics port outlives the chat ports, and velorin_up can still be read as 0.
    server.server().waitControlIdle();
    EXPECT_EQ(get(port(), "/healthz").rfind("HTTP/1.1 503 ", 0), 0u);
    EXPECT_EQ(scrape(port()).at("velorin_up"), 0);
}

}  // namespace
