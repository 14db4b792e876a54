/*
 * Puts one room under ten client threads at once and then checks that no change was lost. Four
 * threads promote and demote a chatter each, two ban, two set topics and two send newcomers in and
 * out, with every command going out under root's usertag. Each thread works on names of its own,
 * so the final operators and bans are known whatever the interleaving; only the winning topic is
 * left open. The checks on the room start after the joins and the wait for the newcomers to leave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/socket_world.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::PushClient;
using testing_support::SocketWorld;
using testing_support::streamQuery;

// Operators change one room from many threads while chatters come and go in it; every
// change must survive the others. Run it under ThreadSanitizer too.
TEST(ModerationStress, ConcurrentOpUnopBanAndTopicWhileChattersComeAndGo) {
    const std::string lobby = gbk("大厅");
    SocketWorld w({.workerThreads = 8});
    ASSERT_TRUE(w.enterRegistered("root", lobby, true));
    constexpr int kPromoted = 4;
    constexpr int kBanned = 6;
    for (int i = 0; i < kPromoted; ++i) ASSERT_TRUE(w.enter("p" + std::to_string(i), lobby));
    // Each banned chatter comes from an address of its own, so that the others can still enter.
    std::vector<std::string> addresses;
    for (int i = 0; i < kBanned; ++i) {
        addresses.push_back("127.0.0." + std::to_string(10 + i));
        ASSERT_TRUE(w.enter("b" + std::to_string(i), lobby, "", addresses.back().c_str()));
    }
    const std::string rootTag = w.tagOf("root");
    auto send = [&](const std::string& action) {
        w.post({{"action", action}, {"usertag", rootTag}, {"channel", lobby}});
    };

    std::vector<std::thread> threads;
    // Each ends on /op: the chatter must be an operator with one temporary entry.
    for (int i = 0; i < kPromoted; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "p" + std::to_string(i);
            for (int round = 0; round < 6; ++round) {
                send("/op " + name);
                send("/unop " + name);
            }
            send("/op " + name);
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Thread 0 takes b0, b2, b4 and thread 1 takes b1, b3, b5, so nobody is banned twice.
            for (int i = t; i < kBanned; i += 2) send("/ban b" + std::to_string(i));
        });
    }
    std::set<std::string> topics;
    for (int t = 0; t < 2; ++t) {
        // Filled on the main thread; the topic threads must not touch the set, as nothing guards
        // it.
        for (int i = 0; i < 8; ++i) topics.insert("topic" + std::to_string(t) + "_" + std::to_string(i));
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) send("/topic topic" + std::to_string(t) + "_" + std::to_string(i));
        });
    }
    std::atomic<int> admitted{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                PushClient client(w.live().sendPort());
                client.open(streamQuery(w.live().issueTag(), lobby, "c" + std::to_string(t) + "_" + std::to_string(i)));
                if (client.waitForLines(3, 5s)) ++admitted;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted, 16);

    // The comers' departures run on the send port's threads; wait until they are done.
    for (int i = 0; i < 100 && w.state().GetChannel(lobby).Users.size() > 1 + kPromoted; ++i)
        std::this_thread::sleep_for(20ms);
    // The wait above gives up after 100 × 20 ms, two seconds, so a chatter who lingers shows up in
    // this copy and fails the list below.
    const engine::Channel room = w.state().GetChannel(lobby);
    std::vector<std::string> present;
    for (const auto& user : room.Users) present.push_back(user.NickName);
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<std::string>{"p0", "p1", "p2", "p3", "root"})) << "every banned chatter left";

    for (int i = 0; i < kPromoted; ++i) {
        const std::string name = "p" + std::to_string(i);
        EXPECT_TRUE(w.state().FindUserByName(lobby, name).IsOp) << name;
        // No entry would mean a lost final /op; two, that an earlier round left one behind.
        const auto entries = std::count_if(room.Ops.begin(), room.Ops.end(),
                                           [&](const engine::OpStruct& op) { return op.NickName == name && !op.IsSysOp; });
        EXPECT_EQ(entries, 1) << name;
    }
    EXPECT_TRUE(std::any_of(room.Ops.begin(), room.Ops.end(),
                            [](const engine::OpStruct& op) { return op.NickName == "root" && op.IsSysOp; }));
    std::vector<std::string> bans = room.BanIps;
    std::sort(bans.begin(), bans.end());
    EXPECT_EQ(bans, addresses) << "no ban lost to another";
    EXPECT_EQ(topics.count(room.Topic), 1u) << room.Topic;
}

}  // namespace
