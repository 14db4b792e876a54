// One site of two nodes: their rooms in one Redis, their users in one PostgreSQL
// database, chatters spread over both. What only a split site can get wrong: a rule
// checked on one node and broken from the other, a line that reaches one node's members
// and not the other's, or in another order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <poll.h>
#include <unistd.h>

#include "app/shared_site.h"
#include "base/metrics.h"
#include "commands/front_door_texts.h"
#include "http/stream_refusal_texts.h"
#include "support/push_client.h"
#include "support/redis_server.h"
#include "support/site_kinds.h"
#include "support/socket_world.h"

namespace {

using testing_support::gbk;
using testing_support::SiteKind;
using testing_support::SiteServers;
using testing_support::SocketWorld;

const std::string kLobby = gbk("大厅");

// Redis, a database and two nodes on them; skipped where the run provides neither.
class SplitSite : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = SiteServers::unavailable(SiteKind::TwoNodes)) GTEST_SKIP() << *why;
        servers = std::make_unique<SiteServers>(SiteKind::TwoNodes);
    }

    SocketWorld& site(std::function<void(store::ChatServerCfg&)> configure = {}) {
        world = servers->world({.configure = std::move(configure)});
        return *world;
    }

    // A change made to the shared table as another node's command would make it.
    void shared(std::vector<std::string> argv) {
        const redis::CallResult result = servers->callRedis(std::move(argv));
        ASSERT_TRUE(result.ok()) << result.reply.text;
    }

    std::unique_ptr<SiteServers> servers;
    std::unique_ptr<SocketWorld> world;  // let go before the servers it uses
    void TearDown() override { world.reset(); }
};

TEST_F(SplitSite, LogInOnOneNodeAndStreamOnTheOther) {
    SocketWorld& w = site();
    w.placeNext(1, 0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(0, 1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    // Each sees the other, whichever node holds whom.
    const auto heard = w.heard();
    EXPECT_TRUE(heard.at("bob").empty()) << "bob's own lines came before the mark";
    EXPECT_EQ(w.live(0).server().rooms().OnlineCount(), 2);
    EXPECT_EQ(w.live(1).server().rooms().MakeUserList(kLobby), w.live(0).server().rooms().MakeUserList(kLobby));
}

TEST_F(SplitSite, EveryMemberHearsTheEntryAndTheDepartureOfAChatterOfTheOtherNode) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    const std::vector<std::string>& bobFirst = w.streamOf("bob").messages();
    ASSERT_GE(bobFirst.size(), 2u);
    EXPECT_EQ(bobFirst[1], w.withIds("showuserlist|ann|{ann}|none|no|no|bob|{bob}|none|no|no"));
    auto heard = w.heard();
    EXPECT_EQ(heard.at("ann"), std::vector<std::string>{w.withIds("adduser|bob|{bob}|none|no|no")});

    w.streamOf("bob").closeNow();
    ASSERT_TRUE(w.streamOf("ann").waitForMessage(w.withIds("userleft|{bob}")));
    EXPECT_EQ(w.live(0).server().rooms().MakeUserList(kLobby), w.withIds("showuserlist|ann|{ann}|none|no|no"));
}

TEST_F(SplitSite, ANameTakenOnTheOtherNodeMakesTheNewcomerAGuest) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(1);
    EXPECT_FALSE(w.enter("ann", kLobby)) << "entered under the name of a chatter of the other node";
    const std::vector<std::string>& first = w.streamOf("ann").messages();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].rfind("init|" + gbk("过客"), 0), 0u) << first[0];
}

TEST_F(SplitSite, ARoomFilledFromBothNodesRefusesTheNextFromEither) {
    SocketWorld& w = site();
    shared({"HSET", "{v}:room:" + kLobby, "max", "2"});
    // An entry is refused once the room holds more than its limit: three get in.
    const std::size_t nodes[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        w.placeNext(nodes[i]);
        ASSERT_TRUE(w.enter("c" + std::to_string(i), kLobby)) << i;
    }
    for (std::size_t node : {1u, 0u}) {
        const std::string nick = "late" + std::to_string(node);
        w.placeNext(node);
        EXPECT_FALSE(w.enter(nick, kLobby));
        EXPECT_NE(w.streamOf(nick).bytes().find(http::texts::kRoomFull.str()), std::string::npos)
            << w.streamOf(nick).bytes().substr(0, 400);
    }
}

TEST_F(SplitSite, ALockSetOnOneNodeHoldsOnTheOther) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    w.command("root", "/lock");
    w.placeNext(1);
    EXPECT_FALSE(w.enter("ann", kLobby));
    EXPECT_NE(w.streamOf("ann").bytes().find(http::texts::kRoomLocked.str()), std::string::npos);
    w.command("root", "/unlock");
    EXPECT_TRUE(w.enter("ann", kLobby));
}

TEST_F(SplitSite, AKickAndABanReachAChatterOfTheOtherNode) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.heard();

    w.command("root", "/kick bob");
    ASSERT_TRUE(w.streamOf("bob").waitForClose());
    EXPECT_TRUE(w.streamOf("ann").waitForMessage(w.withIds("userleft|{bob}")));
    EXPECT_TRUE(w.live(0).server().rooms().FindUserByName(kLobby, "bob").UserTag.empty());
    EXPECT_TRUE(w.live(1).server().rooms().FindUserByName(kLobby, "bob").UserTag.empty());
    w.placeNext(0);
    EXPECT_TRUE(w.enter("bob", kLobby)) << "a kicked chatter may come back at once, on either node";

    w.command("root", "/ban ann");
    ASSERT_TRUE(w.streamOf("ann").waitForClose());
    w.placeNext(0);
    EXPECT_FALSE(w.enter("ann", kLobby)) << "the address is banned on every node";
    EXPECT_NE(w.streamOf("ann").bytes().find(http::texts::kAddressBanned.str()), std::string::npos);
    w.placeNext(1);
    EXPECT_TRUE(w.enter("other", kLobby, "", "127.0.0.2")) << "another address";
}

TEST_F(SplitSite, AnOperatorMadeOnOneNodeIsOneOnTheOther) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.heard();
    const auto bobIsOp = [&w](std::size_t node) { return w.live(node).server().rooms().FindUserByName(kLobby, "bob").IsOp; };

    w.command("root", "/op bob");
    auto heard = w.heard();
    EXPECT_EQ(heard["ann"], std::vector<std::string>{w.withIds("op|{bob}")});
    EXPECT_TRUE(bobIsOp(0));
    EXPECT_TRUE(bobIsOp(1));
    // bob, an operator now, may kick ann, on his own node and through the other.
    w.postTo(0, {{"action", "/kick ann"}, {"usertag", w.tagOf("bob")}, {"channel", kLobby}});
    EXPECT_TRUE(w.streamOf("ann").waitForClose());
    w.heard();

    w.command("root", "/unop bob");
    heard = w.heard();
    EXPECT_EQ(heard["bob"], std::vector<std::string>{w.withIds("unop|{bob}")});
    EXPECT_FALSE(bobIsOp(0));
    EXPECT_FALSE(bobIsOp(1));
}

TEST_F(SplitSite, ATopicAndTheBansOfARoomAreTheSiteOnes) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby, "", "127.0.0.3"));
    w.command("root", "/topic calm");
    w.placeNext(1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    EXPECT_NE(w.streamOf("ann").messages()[0].find("|calm"), std::string::npos) << "the other node's init shows it";

    w.command("root", "/ban bob");
    w.heard();
    const std::pair<std::string, std::vector<std::string>> steps[] = {
        {"/listban", {"listban|127.0.0.3"}},
        {"/unban all", {testing_support::systemNotice("沃岑提示：所有被封锁的IP全部清除!")}},
        {"/listban", {"listban"}},
    };
    for (const auto& [action, lines] : steps) {
        w.command("root", action);
        EXPECT_EQ(w.heard().at("root"), lines) << action;
    }
    w.placeNext(0);
    EXPECT_TRUE(w.enter("bob", kLobby, "", "127.0.0.3"));
}

TEST_F(SplitSite, AJoinMovesTheChatterOnEveryNodeAndTheEmptyRoomIsSweptOnce) {
    SocketWorld& w = site([](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = true; });
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    ASSERT_TRUE(w.enter("cat", kLobby));
    w.heard();

    w.command("bob", "/join nook");
    auto heard = w.heard();
    ASSERT_EQ(heard["bob"].size(), 2u);
    EXPECT_EQ(heard["bob"][0].rfind("init|bob|no|no|127.0.0.1|nook|bob" + gbk("的温馨小屋　　由") + "bob", 0), 0u)
        << heard["bob"][0];
    EXPECT_EQ(heard["bob"][1], w.withIds("showuserlist|bob|{bob}|none|yes|no"));
    EXPECT_EQ(heard["ann"], std::vector<std::string>{w.withIds("leftchannel|{bob}|nook")});
    EXPECT_EQ(heard["cat"], heard["ann"]);

    w.command("ann", "/join nook", kLobby);
    heard = w.heard();
    ASSERT_EQ(heard["ann"].size(), 3u);
    EXPECT_EQ(heard["ann"][1], w.withIds("showuserlist|bob|{bob}|none|yes|no|ann|{ann}|none|no|no"));
    EXPECT_EQ(heard["bob"], std::vector<std::string>{w.withIds("addchannel|ann|{ann}|none|no|no")});
    EXPECT_EQ(heard["cat"], std::vector<std::string>{w.withIds("leftchannel|{ann}|nook")});
    EXPECT_EQ(heard["ann"][2], heard["bob"][0]) << "the mover hears its own arrival after its first lines";

    w.command("ann", "/join " + kLobby, "nook");
    w.command("bob", "/join " + kLobby, "nook");
    w.heard();
    w.live(0).server().housekeeping();
    w.live(1).server().housekeeping();
    const auto hasNook = [&w](std::size_t node) {
        for (const engine::RoomSummary& room : w.live(node).server().rooms().roomList())
            if (room.ChannelName == "nook") return true;
        return false;
    };
    for (int i = 0; i < 100 && (hasNook(0) || hasNook(1)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(hasNook(0));
    EXPECT_FALSE(hasNook(1));
}

// Four senders, two on each node, and members over both: every member hears the room's
// lines in one order, the order Redis ran them in.
TEST_F(SplitSite, EveryMemberHearsTheRoomsLinesInOneOrder) {
    SocketWorld& w = site();
    constexpr int kMembers = 12;
    constexpr int kLines = 25;
    for (int i = 0; i < kMembers; ++i) {
        w.placeNext(static_cast<std::size_t>(i % 2));
        ASSERT_TRUE(w.enter("m" + std::to_string(i), kLobby, "", i < 4 ? "127.0.0.1" : nullptr)) << i;
    }
    w.heard();
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([&w, s] {
            for (int n = 0; n < kLines; ++n) w.command("m" + std::to_string(s), "/msg s" + std::to_string(s) + "n" + std::to_string(n));
        });
    for (std::thread& sender : senders) sender.join();
    const auto heard = w.heard();
    const std::vector<std::string>& reference = heard.at("m0");
    EXPECT_EQ(reference.size(), static_cast<std::size_t>(4 * kLines));
    for (const auto& [nick, lines] : heard) EXPECT_EQ(lines, reference) << nick;
}

TEST_F(SplitSite, AWhisperAndACommandReachAcrossNodes) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("eve", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.heard();
    w.post({{"action", "/msg secret"}, {"usertag", w.tagOf("eve")}, {"channel", kLobby}, {"tousertag", w.idOf("bob")},
            {"whisper", "yes"}});
    auto heard = w.heard();
    ASSERT_EQ(heard["bob"].size(), 1u);
    EXPECT_EQ(heard["bob"][0].rfind("toyou|" + w.idOf("eve") + "|eve|secret", 0), 0u) << heard["bob"][0];
    ASSERT_EQ(heard["eve"].size(), 1u);

    // A command sent to the node that does not hold the sender's stream answers it there.
    w.postTo(0, {{"action", "/nosuchcommand"}, {"usertag", w.tagOf("bob")}, {"channel", kLobby}});
    heard = w.heard();
    EXPECT_EQ(heard["bob"], std::vector<std::string>{gbk("系统|沃岑提示：错误的命令！")});
    EXPECT_TRUE(heard["eve"].empty());

    // bob's filter, set through the node that does not hold him, holds on eve's.
    const auto whisper = [&w] {
        w.post({{"action", "/msg again"}, {"usertag", w.tagOf("eve")}, {"channel", kLobby}, {"tousertag", w.idOf("bob")},
                {"whisper", "yes"}});
        return w.heard();
    };
    w.post({{"action", "/filter"}, {"usertag", w.tagOf("bob")}, {"channel", kLobby}, {"tousertag", w.idOf("eve")}});
    w.heard();
    heard = whisper();
    EXPECT_TRUE(heard["bob"].empty());
    EXPECT_EQ(heard["eve"], std::vector<std::string>{testing_support::systemNotice("bob已经将你屏蔽！你的话他看不到！")});
    w.postTo(1, {{"action", "/unfilter"}, {"usertag", w.tagOf("bob")}, {"channel", kLobby}, {"tousertag", w.idOf("eve")}});
    w.heard();
    EXPECT_EQ(whisper()["bob"].size(), 1u);
}

TEST_F(SplitSite, OfFiftyAskingForOneNameAtOnceOverBothNodesExactlyOneGetsIt) {
    SocketWorld& w = site();
    constexpr int kChatters = 50;
    for (int i = 0; i < kChatters; ++i) {
        w.placeNext(static_cast<std::size_t>(i % 2));
        ASSERT_TRUE(w.enter("c" + std::to_string(i), kLobby)) << i;
    }
    w.heard();
    std::vector<std::thread> askers;
    for (int i = 0; i < kChatters; ++i) askers.emplace_back([&w, i] { w.command("c" + std::to_string(i), "/nick X"); });
    for (std::thread& asker : askers) asker.join();

    const std::string refused = testing_support::systemNotice("<font color=green>沃岑提示：系统目前已经有此名称:X</font>");
    int winners = 0;
    for (const auto& [nick, lines] : w.heard()) {
        int renames = 0;
        for (const std::string& line : lines) renames += line.rfind("changename|", 0) == 0 && line.find("|X|") != std::string::npos;
        EXPECT_EQ(renames, 1) << nick << " heard every rename once";
        const bool lost = std::find(lines.begin(), lines.end(), refused) != lines.end();
        winners += !lost;
    }
    EXPECT_EQ(winners, 1);
    for (std::size_t node : {0u, 1u}) {
        const std::string list = w.live(node).server().rooms().MakeUserList(kLobby);
        EXPECT_EQ(list.find("|X|"), list.rfind("|X|")) << "node " << node << " lists X once";
        EXPECT_NE(list.find("|X|"), std::string::npos);
    }
}

TEST_F(SplitSite, ARestartRestartsTheSitesTableOnEveryNode) {
    SocketWorld& w = site([](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = true; });
    w.placeNext(0);
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    ASSERT_TRUE(w.enter("gus", "den", "", "127.0.0.3"));
    const std::string storedTopic = w.live(0).server().rooms().roomList()[0].Topic;
    w.command("root", "/topic changed");
    w.command("root", "/lock");
    w.command("root", "/ban ann");
    w.heard();

    w.command("root", "/restart root");
    for (const char* nick : {"root", "gus"}) EXPECT_TRUE(w.streamOf(nick).waitForClose()) << nick;
    const auto restarted = [&w](std::size_t node) {
        w.live(node).server().waitControlIdle();
        const auto rooms = w.live(node).server().rooms().roomList();
        return w.live(node).server().rooms().isRunning() && rooms.size() == 1u && !rooms[0].Locked;
    };
    for (int i = 0; i < 100 && !(restarted(0) && restarted(1)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t node : {0u, 1u}) {
        const std::vector<engine::RoomSummary> rooms = w.live(node).server().rooms().roomList();
        ASSERT_EQ(rooms.size(), 1u) << "node " << node << ": the chatter-made room is gone";
        EXPECT_EQ(rooms[0].Topic, storedTopic) << node;
        EXPECT_FALSE(rooms[0].Locked) << node;
        EXPECT_EQ(rooms[0].memberCount, 0u) << node;
    }
    w.placeNext(1);
    EXPECT_TRUE(w.enter("ann", kLobby)) << "the ban is gone";
}

TEST_F(SplitSite, ANodeWhoseFeedWasCutTakesTheRoomAgainAndSaysSo) {
    SocketWorld& w = site();
    w.placeNext(0);
    ASSERT_TRUE(w.enter("ann", kLobby));
    w.placeNext(1);
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.heard();
    const std::uint64_t resyncsBefore = base::metrics().feedResyncs.value();

    shared({"CLIENT", "KILL", "TYPE", "pubsub"});
    const std::string notice = gbk("系统|沃岑提示：与聊天室的联系中断过，房间已重新载入。");
    ASSERT_TRUE(w.streamOf("ann").waitForMessage(notice));
    ASSERT_TRUE(w.streamOf("bob").waitForMessage(notice));
    const std::vector<std::string>& annLines = w.streamOf("ann").messages();
    ASSERT_GE(annLines.size(), 3u);
    const std::vector<std::string> fresh(annLines.end() - 3, annLines.end());
    EXPECT_EQ(fresh[0].rfind("init|ann|", 0), 0u) << fresh[0];
    EXPECT_EQ(fresh[1], w.withIds("showuserlist|ann|{ann}|none|no|no|bob|{bob}|none|no|no"));
    EXPECT_GE(base::metrics().feedResyncs.value(), resyncsBefore + 2);

    // The feed carries the room's lines again, to both nodes.
    w.heard();
    w.command("bob", "/msg back");
    const auto heard = w.heard();
    ASSERT_EQ(heard.at("ann").size(), 1u);
    EXPECT_EQ(heard.at("ann"), heard.at("bob"));
}

// Redis's own list of the commands it runs, read from the moment the watch stands.
class CommandWatch {
public:
    explicit CommandWatch(unsigned short port) : m_fd(testing_support::connectLoopback(port)) {
        m_standing = testing_support::sendAll(m_fd, "MONITOR\r\n") && readUntil("+OK\r\n");
    }
    ~CommandWatch() { ::close(m_fd); }
    CommandWatch(const CommandWatch&) = delete;
    CommandWatch& operator=(const CommandWatch&) = delete;

    // Stops Redis right after it runs a command naming the text: what was sent behind it
    // gets no answer until the resume. False when no such command came in time.
    bool pauseAfterCommandWith(testing_support::RedisServer& redis, const std::string& text) {
        if (!m_standing || !readUntil('"' + text + '"')) return false;
        redis.pause();
        return true;
    }

private:
    bool readUntil(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_read.find(text) == std::string::npos) {
            pollfd ready{m_fd, POLLIN, 0};
            char chunk[4096];
            const ssize_t got = ::poll(&ready, 1, 50) == 1 ? ::recv(m_fd, chunk, sizeof chunk, 0) : 0;
            if (got < 0 || std::chrono::steady_clock::now() > until) return false;
            if (got > 0) m_read.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    int m_fd;
    bool m_standing = false;
    std::string m_read;
};

// Redis runs the entry but answers too late: the node refuses the stream as busy, and
// the chatter that Redis let in must not stay in the site's table without a stream.
TEST_F(SplitSite, AnEntryAnsweredTooLateLeavesNoChatterBehind) {
    SocketWorld& w = site();
    w.placeNext(1);
    ASSERT_TRUE(w.enter("cat", kLobby));  // Redis knows the entry's scripts from here on
    const auto heldAnywhere = [&w](const std::string& tag) {
        for (std::size_t node = 0; node < w.nodeCount(); ++node)
            if (!w.live(node).server().rooms().FindUserByTag("", tag).UserTag.empty()) return true;
        return false;
    };
    const auto awaitGone = [&](const std::string& tag) {
        for (int i = 0; i < 100 && heldAnywhere(tag); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    // The pause must fall between the check of the tag and the entry behind it; a node
    // quicker than the watch has its entry answered, and the try is made again.
    std::string tag;
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        tag = w.logIn("ann", kLobby, "");
        CommandWatch watch(servers->redis().port());
        auto paused = std::async(std::launch::async, [&] { return watch.pauseAfterCommandWith(servers->redis(), tag); });
        testing_support::PushClient ann(w.live(1).sendPort());
        ann.open(testing_support::streamQuery(tag, kLobby, "ann"));
        ASSERT_TRUE(paused.get());
        refused = ann.waitForClose(std::chrono::seconds(4));
        servers->redis().resume();
        if (refused) break;
        ann.closeNow();
        awaitGone(tag);
    }
    if (!refused) GTEST_SKIP() << "each entry was answered before Redis stopped";
    // Once a later entry is known everywhere, so is whatever Redis did with ann's.
    w.placeNext(0);
    ASSERT_TRUE(w.enter("dan", kLobby));
    awaitGone(tag);
    for (std::size_t node = 0; node < w.nodeCount(); ++node)
        EXPECT_TRUE(w.live(node).server().rooms().FindUserByTag("", tag).UserTag.empty()) << "node " << node << " holds ann";
    w.placeNext(1);
    EXPECT_TRUE(w.enter("ann", kLobby)) << "ann's name is still taken";
}

TEST_F(SplitSite, ARedisThatAnswersNothingMakesACommandAnswerBusyInTime) {
    SocketWorld& w = site();
    w.placeNext(1);
    ASSERT_TRUE(w.enter("ann", kLobby));
    // ann's first lines come on the feed, the answer to her entry on the node's command
    // link: a later call on that link is answered only after it, so the pause cannot
    // catch her entry unanswered (which would rightly refuse her stream as busy).
    w.live(1).server().rooms().pendingTags();
    servers->redis().pause();
    const auto asked = std::chrono::steady_clock::now();
    const std::string answer =
        w.postTo(0, {{"action", "/login"}, {"user", "bob"}, {"password", ""}, {"channel", kLobby}, {"sex", ""}});
    const auto took = std::chrono::steady_clock::now() - asked;
    servers->redis().resume();
    EXPECT_NE(answer.find(commands::texts::kBusyPage.str()), std::string::npos) << answer.substr(0, 400);
    EXPECT_LT(took, std::chrono::seconds(4));
    // Each node pings itself through Redis every second: the feed's lag is measured.
    for (int i = 0; i < 60 && base::metrics().feedLagMicros.value() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(base::metrics().feedLagMicros.value(), 0u);
    // Back: the node works again, on both sides.
    w.placeNext(0);
    EXPECT_TRUE(w.enter("bob", kLobby));
    testing_support::PushClient& ann = w.streamOf("ann");
    EXPECT_TRUE(ann.waitForMessage(w.withIds("adduser|bob|{bob}|none|no|no")))
        << "closed: " << ann.closed() << ", ann's last line: " << (ann.messages().empty() ? "" : ann.messages().back());
}

}  // namespace
