// A site of two nodes when a part of it fails: a node that dies without leaving, a node
// cut from Redis, a Redis that restarts with or without its data. What must hold: no
// chatter stays listed for a node the site gave up, and no stream stays open on a node
// for a chatter the site no longer has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio.hpp>

#include "commands/front_door_texts.h"
#include "http/stream_refusal_texts.h"
#include "redis/redis_room_store.h"
#include "support/loopback_client.h"
#include "support/push_client.h"
#include "support/server_process.h"
#include "support/redis_server.h"
#include "support/site_kinds.h"
#include "support/socket_world.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::PushClient;
using testing_support::SiteKind;
using testing_support::SiteServers;
using testing_support::SocketWorld;

const std::string kLobby = gbk("大厅");

// Waits up to the deadline for the condition; its last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SiteFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = SiteServers::unavailable(SiteKind::TwoNodes)) GTEST_SKIP() << *why;
        servers = std::make_unique<SiteServers>(SiteKind::TwoNodes);
        // Short enough for a test, in the defaults' proportions: a node fences itself
        // before the site's view of it lapses.
        servers->tune = [](redis::SiteOptions& site) {
            site.heartbeatEvery = 250ms;
            site.heartbeatLifetime = 1500ms;
            site.fenceAfter = 1200ms;
            site.reapEvery = 250ms;
        };
    }
    void TearDown() override { world.reset(); }

    SocketWorld& site(std::function<void(store::ChatServerCfg&)> configure = {}, std::int32_t maxOnline = 0) {
        world = servers->world({.maxOnline = maxOnline, .configure = std::move(configure)});
        return *world;
    }

    redis::RedisRoomStore& store(std::size_t node) {
        return dynamic_cast<redis::RedisRoomStore&>(world->live(node).server().rooms());
    }

    // One call to the site's Redis, as an outsider; a Nil reply when it gave none.
    redis::Reply redisCall(std::vector<std::string> argv) { return servers->callRedis(std::move(argv)).reply; }

    // The status line of the node's /healthz.
    std::string health(std::size_t node) {
        const std::string answer = testing_support::httpExchange(world->live(node).service().metricsPort(),
                                                                 "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
        return answer.substr(0, answer.find("\r\n"));
    }

    // The bytes a stream opening with that tag is answered on the node.
    std::string openingWith(std::size_t node, const std::string& tag, const std::string& nick) {
        PushClient client(world->live(node).sendPort());
        client.open(testing_support::streamQuery(tag, kLobby, nick));
        client.waitForClose(3s);
        return client.bytes();
    }

    std::unique_ptr<SiteServers> servers;
    std::unique_ptr<SocketWorld> world;  // let go before the servers it uses
};

TEST_F(SiteFailure, ADeadNodesChattersLeaveEveryListWithTheirLinesAndTheirTagsAreRefused) {
    SocketWorld& w = site([](store::ChatServerCfg& cfg) { cfg.LogOp = true; });
    w.placeNext(0);
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.placeNext(1, 0);
    ASSERT_TRUE(w.enterRegistered("ann", kLobby));
    w.placeNext(1, 1);
    ASSERT_TRUE(w.enter("cat", kLobby));
    w.heard();
    ASSERT_EQ(redisCall({"HGET", "{v}:online", "n2"}).text, "2");

    store(1).dieForTest();
    PushClient& bob = w.streamOf("bob");
    EXPECT_TRUE(bob.waitForMessage(w.withIds("userleft|{ann}"), 10s));
    EXPECT_TRUE(bob.waitForMessage(w.withIds("userleft|{cat}"), 10s));
    EXPECT_EQ(w.live(0).server().rooms().MakeUserList(kLobby), w.withIds("showuserlist|bob|{bob}|none|no|no"));
    // The verified chatter's leave line is written, as for a closed stream.
    EXPECT_TRUE(eventually([&] { return w.readLogs("userlogon.log").find("ann" + gbk("离开")) != std::string::npos; }))
        << w.readLogs("userlogon.log");

    for (const char* nick : {"ann", "cat"})
        EXPECT_NE(openingWith(0, w.tagOf(nick), nick).find(http::texts::kLoginFirst.str()), std::string::npos) << nick;
    // Nothing of the dead node is counted or registered once it is reaped.
    EXPECT_TRUE(eventually([&] { return redisCall({"SISMEMBER", "{v}:nodes", "n2"}).integer == 0; }));
    EXPECT_EQ(redisCall({"HGET", "{v}:online", "n2"}).kind, redis::Reply::Kind::Nil);
    EXPECT_EQ(redisCall({"HGET", "{v}:online", "n1"}).text, "1");
    EXPECT_EQ(redisCall({"EXISTS", "{v}:reap:n2:tags"}).integer, 0);
}

// The real thing, with the defaults: a velorin-server process of the site killed with
// SIGKILL, its chatter's departure heard on another node within the site's 30 s.
TEST_F(SiteFailure, AKilledServerProcessHasItsChatterTakenOutByTheSite) {
    servers->tune = {};
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("bob", kLobby));
    testing_support::ServerProcess node;
    node.stop();
    std::string out;
    ASSERT_EQ(node.runTool({"config", "set-link-string", servers->databaseUrl()}, &out), 0) << out;
    ASSERT_EQ(node.runTool({"config", "set", "UseAccess", "0"}, &out), 0) << out;
    node.setExtraArgs({"--redis", servers->redis().endpoint(), "--node", "n3"});
    node.start();

    const std::string tag = w.logIn("ann", kLobby, "");
    PushClient ann(node.sendPort());
    ann.open(testing_support::streamQuery(tag, kLobby, "ann"));
    ASSERT_TRUE(ann.waitForLines(3));
    ASSERT_TRUE(eventually([&] { return !w.live(0).server().rooms().FindUserByName(kLobby, "ann").UserTag.empty(); }));
    const std::string annId = w.live(0).server().rooms().FindUserByName(kLobby, "ann").PublicId;

    node.kill();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.streamOf("bob").waitForMessage("userleft|" + annId, 30s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    RecordProperty("departure_ms", static_cast<int>(took.count()));
    EXPECT_EQ(w.live(0).server().rooms().MakeUserList(kLobby), w.withIds("showuserlist|bob|{bob}|none|no|no"));
    EXPECT_NE(openingWith(0, tag, "ann").find(http::texts::kLoginFirst.str()), std::string::npos);
}

// Between the site giving a node up and the node finding out, the node still has its
// chatters' streams and its copy of the rooms: what they say must not reach the site.
TEST_F(SiteFailure, ANodeTheSiteGaveUpSpeaksForNoChatter) {
    servers->tune = {};  // its next heartbeat is seconds away
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.placeNext(1, 1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.heard();
    redisCall({"SET", "{v}:node:n2", "an-incarnation-of-another-process"});
    w.command("ann", "/msg " + gbk("还在吗"));
    EXPECT_FALSE(w.streamOf("bob").waitForMessage(gbk("还在吗"), 1s)) << "a line of a node the site gave up";
}

TEST_F(SiteFailure, ANodeCutFromRedisFencesItselfAndJoinsAgainAsANewIncarnation) {
    SocketWorld& w = site();
    w.placeNext(1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    const std::string before = redisCall({"GET", "{v}:node:n2"}).text;
    ASSERT_FALSE(before.empty());
    w.live(1).service().openMetrics({asio::ip::make_address("127.0.0.1"), 0});
    EXPECT_EQ(health(1), "HTTP/1.1 200 OK");

    servers->redis().pause();
    const bool fenced = eventually([&] { return store(1).fenced(); }, 5s);
    const bool annClosed = w.streamOf("ann").waitForClose(3s);
    const std::string fencedHealth = health(1);
    const std::string refused = openingWith(1, "some-tag-of-a-login", "bob");
    // The figures of the node itself are read without Redis; the one Redis holds is left out.
    const std::string figures = testing_support::httpExchange(world->live(1).service().metricsPort(),
                                                              "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n");
    servers->redis().resume();
    ASSERT_TRUE(fenced);
    EXPECT_TRUE(annClosed) << "a chatter stayed shown on a fenced node";
    EXPECT_EQ(fencedHealth.rfind("HTTP/1.1 503 ", 0), 0u) << fencedHealth;
    EXPECT_NE(refused.find(http::texts::kBusy.str()), std::string::npos) << refused.substr(0, 300);
    EXPECT_EQ(figures.rfind("HTTP/1.1 200 OK", 0), 0u) << figures.substr(0, 200);
    EXPECT_NE(figures.find("\nvelorin_push_streams_open "), std::string::npos);
    EXPECT_EQ(figures.find("\nvelorin_pending_logins "), std::string::npos);

    ASSERT_TRUE(eventually([&] { return !store(1).fenced() && health(1) == "HTTP/1.1 200 OK"; }));
    const std::string after = redisCall({"GET", "{v}:node:n2"}).text;
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    // The earlier incarnation's chatter is out of the table, and its tag opens nothing.
    EXPECT_TRUE(eventually([&] { return w.live(0).server().rooms().FindUserByName(kLobby, "ann").UserTag.empty(); }));
    EXPECT_NE(openingWith(1, w.tagOf("ann"), "ann").find(http::texts::kLoginFirst.str()), std::string::npos);
    w.placeNext(1, 0);
    EXPECT_TRUE(w.enter("bob", kLobby));
}

// Redis holds the node's writes (its self-pings among them) while the node's heartbeat
// is allowed to wait longer: only the feed's lag makes the node unhealthy.
TEST_F(SiteFailure, AFeedLaggingMoreThanFiveSecondsMakesTheNodeUnhealthy) {
    servers->tune = [](redis::SiteOptions& site) {
        site.heartbeatLifetime = 60s;
        site.fenceAfter = 30s;
    };
    SocketWorld& w = site();
    w.live(0).service().openMetrics({asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_EQ(health(0), "HTTP/1.1 200 OK");
    ASSERT_EQ(redisCall({"CLIENT", "PAUSE", "7500", "WRITE"}).kind, redis::Reply::Kind::Status);
    EXPECT_TRUE(eventually([&] { return health(0).rfind("HTTP/1.1 503 ", 0) == 0; }, 9s));
    EXPECT_FALSE(store(0).fenced());
    EXPECT_TRUE(eventually([&] { return health(0) == "HTTP/1.1 200 OK"; }, 8s)) << "the lag never came down";
}

TEST_F(SiteFailure, ARedisRestartedWithoutItsDataRestartsTheSite) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    const std::string boot = redisCall({"GET", "{v}:boot"}).text;
    w.live(0).service().openMetrics({asio::ip::make_address("127.0.0.1"), 0});

    servers->redis().stop();
    EXPECT_TRUE(eventually([&] { return health(0).rfind("HTTP/1.1 503 ", 0) == 0; }, 5s)) << "Redis is unreachable";
    servers->redis().start();
    for (const char* nick : {"ann", "bob"}) EXPECT_TRUE(w.streamOf(nick).waitForClose(10s)) << nick;
    for (std::size_t node : {0u, 1u})
        EXPECT_TRUE(eventually([&] {
            w.live(node).server().waitControlIdle();
            const auto rooms = w.live(node).server().rooms().roomList();
            return w.live(node).server().rooms().isRunning() && rooms.size() == 1u && rooms[0].memberCount == 0;
        })) << "node " << node << " did not reload the rooms";
    const std::string reseeded = redisCall({"GET", "{v}:boot"}).text;
    EXPECT_FALSE(reseeded.empty());
    EXPECT_NE(reseeded, boot);
    EXPECT_TRUE(eventually([&] { return health(0) == "HTTP/1.1 200 OK"; }));
    w.placeNext(1, 0);
    EXPECT_TRUE(w.enter("cat", kLobby));
}

// Redis comes back from a snapshot taken a moment earlier: what changed since is lost,
// and each node puts its streams and the table back in step.
TEST_F(SiteFailure, ARedisRestartedWithItsDataReconcilesEachNodeWithTheTable) {
    servers->tune = {};  // the heartbeat must outlive the restart
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(0);
    ASSERT_TRUE(w.enter("dan", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    ASSERT_EQ(redisCall({"SAVE"}).kind, redis::Reply::Kind::Status);
    // After the snapshot: an entry the restart forgets, and a departure it undoes.
    w.placeNext(0);
    ASSERT_TRUE(w.enter("cat", kLobby));
    w.streamOf("dan").closeNow();
    ASSERT_TRUE(w.streamOf("bob").waitForMessage(w.withIds("userleft|{dan}")));

    servers->redis().stop();
    servers->redis().start();
    // cat's tag is gone from the table: its stream closes. dan is back in the table
    // without a stream: it leaves again, and bob hears it.
    EXPECT_TRUE(w.streamOf("cat").waitForClose(10s));
    EXPECT_TRUE(w.streamOf("bob").waitForMessage(w.withIds("userleft|{dan}"), 10s));
    const std::string notice = gbk("系统|沃岑提示：与聊天室的联系中断过，房间已重新载入。");
    EXPECT_TRUE(w.streamOf("ann").waitForMessage(notice, 10s));
    const std::string expected = w.withIds("showuserlist|ann|{ann}|none|no|no|bob|{bob}|none|no|no");
    for (std::size_t node : {0u, 1u})
        EXPECT_TRUE(eventually([&] { return w.live(node).server().rooms().MakeUserList(kLobby) == expected; }))
            << node << ": " << w.live(node).server().rooms().MakeUserList(kLobby);
    EXPECT_EQ(redisCall({"HGET", "{v}:online", "n1"}).text, "1");
    EXPECT_FALSE(w.streamOf("ann").waitForClose(300ms)) << "a chatter the table kept lost its stream";
}

// The count is the site's, kept by the scripts: a chatter of a third node that no replica
// here shows yet counts as much as one on either node.
TEST_F(SiteFailure, MaxOnlineHoldsForTheWholeSite) {
    SocketWorld& w = site({}, 2);
    const auto refusedOnBoth = [&](const char* nick) {
        for (std::size_t node : {0u, 1u}) {
            const std::string answer = w.postTo(
                node, {{"action", "/login"}, {"user", nick}, {"password", ""}, {"channel", kLobby}, {"sex", ""}});
            EXPECT_NE(answer.find(commands::texts::kServerFullHead.str()), std::string::npos)
                << nick << " on node " << node << ": " << answer.substr(0, 300);
        }
    };
    w.placeNext(0, 1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    redisCall({"HSET", "{v}:online", "n3", "1"});
    refusedOnBoth("bob");
    redisCall({"HDEL", "{v}:online", "n3"});
    w.placeNext(1, 0);
    ASSERT_TRUE(w.enter("bob", kLobby));
    refusedOnBoth("cat");

    w.streamOf("bob").closeNow();
    ASSERT_TRUE(w.streamOf("ann").waitForMessage(w.withIds("userleft|{bob}")));
    w.placeNext(1, 1);
    EXPECT_TRUE(w.enter("cat", kLobby)) << "the count went down with the departure";
}

}  // namespace
