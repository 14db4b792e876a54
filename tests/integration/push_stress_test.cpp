/*
 * Puts a live server under parallel load and checks that the streams stay well formed, complete
 * and in one common order. One test lets clients join and leave three rooms while a thread
 * broadcasts; the other sends from four threads into one large room while some members hang up.
 * Both cut a client's bytes behind the last carriage return before onlyWholeLines checks them,
 * because a line may still be on its way at that moment. Threads are joined before the results are
 * judged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "engine/push_line.h"
#include "support/live_server.h"
#include "support/push_client.h"
#include "support/stream_start.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::streamQuery;

// Every byte after the head belongs to a whole push line.
bool onlyWholeLines(const std::string& bytes) {
    const std::string head = testing_support::streamStartBytes();
    // Bytes shorter than the head compare unequal too, so a stream that broke off early counts as
    // broken.
    if (bytes.compare(0, head.size(), head) != 0) return false;
    constexpr std::string_view kStart = "<script language=\"javascript\">top.praseaction('";
    std::size_t at = head.size();
    while (at < bytes.size()) {
        if (bytes.compare(at, kStart.size(), kStart) != 0) return false;
        const std::size_t end = bytes.find("')</script>\r", at);
        if (end == std::string::npos) return false;
        // Steps over the closing text just found, which is 12 bytes long: two for the quote and
        // bracket, nine for the tag and one for the carriage return.
        at = end + 12;
    }
    return true;
}

// Joins, leaves and broadcasts from many threads at once; run it under ThreadSanitizer too.
TEST(PushStress, JoiningLeavingAndBroadcastingAtOnce) {
    LiveServer server({.workerThreads = 8});
    const std::string rooms[] = {gbk("大厅"), "east", "west"};
    server.addSystemRoom("east");
    server.addSystemRoom("west");
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::atomic<int> admitted{0};

    // Enters before the load begins and stays to the end, so its stream spans the whole run.
    auto watcher = std::make_unique<PushClient>(server.sendPort());
    watcher->open(streamQuery(server.issueTag(), rooms[0], "watcher"));
    ASSERT_TRUE(watcher->waitForLines(3));

    std::thread broadcaster([&] {
        for (int i = 0; !stop; ++i) {
            for (const auto& room : rooms)
                server.server().membership().BroadCasetMsg(room, engine::MakePushLine("tick|" + std::to_string(i)));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> chatters;
    for (int t = 0; t < 8; ++t) {
        chatters.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                PushClient client(server.sendPort());
                // Spreads the threads over the rooms: thread 2 in round 2 goes to rooms[4 % 3],
                // which is "east". Thread and round make each name unique ("c2_2"), so no entry
                // collides with another.
                client.open(streamQuery(server.issueTag(), rooms[(t + i) % 3], "c" + std::to_string(t) + "_" +
                                                                                   std::to_string(i)));
                if (client.waitForLines(3, 5s)) ++admitted;
                // Gives a few ticks time to arrive behind the three opening lines. Getting fewer
                // than eight is fine, so the result is ignored.
                client.waitForLines(8, 20ms);
                // If no carriage return has arrived, rfind gives npos, and adding 1 wraps to 0.
                // The empty text then fails the head check and is counted as broken.
                if (!onlyWholeLines(client.bytes().substr(0, client.bytes().rfind('\r') + 1))) ++broken;
            }
        });
    }
    for (auto& c : chatters) c.join();
    // Set only after the chatters are done, so that broadcasts go on during all joins and leaves.
    stop = true;
    broadcaster.join();

    EXPECT_EQ(admitted, 8 * 15);
    EXPECT_EQ(broken, 0);
    watcher->waitForLines(watcher->lineCount() + 1, 200ms);
    EXPECT_TRUE(onlyWholeLines(watcher->bytes().substr(0, watcher->bytes().rfind('\r') + 1)));
    EXPECT_FALSE(watcher->closed());
    // Everyone but the watcher has gone.
    for (int i = 0; i < 100 && server.state().OnlineCount() > 1; ++i) std::this_thread::sleep_for(20ms);
    // Departures are finished by the server after the clients have gone, hence the polling of up
    // to two seconds before this check.
    EXPECT_EQ(server.state().OnlineCount(), 1);
    EXPECT_EQ(server.state().GetChannel(rooms[0]).Users.size(), 1u);
    EXPECT_TRUE(server.state().GetChannel("east").Users.empty());
}

// Lines from several threads at once, to a room large enough that each broadcast's
// writes are shared out over more than one turn, while some members hang up unread.
// Every member left must get every line once, each sender's in its order, and all in
// one and the same order.
TEST(PushStress, BroadcastsFromManyThreadsReachEveryMemberInOneOrder) {
    // Every member comes from 127.0.0.1: the address's cap of streams is lifted.
    LiveServer server({.perAddress = {.streams = 0}});
    server.addSystemRoom("wide");
    // Members 0, 7, 14 and so on up to 147 hang up, which is 22 of 150, so 128 streams are
    // compared in the end.
    constexpr int kMembers = 150;
    constexpr int kLeaveEvery = 7;  // every seventh member hangs up
    constexpr int kSenders = 4;
    constexpr int kLinesEach = 100;
    std::vector<std::unique_ptr<PushClient>> members;
    for (int i = 0; i < kMembers; ++i) {
        members.push_back(std::make_unique<PushClient>(server.sendPort()));
        members.back()->open(streamQuery(server.issueTag(), "wide", "m" + std::to_string(i)));
        // Everyone is inside before the first broadcast; otherwise a late member could rightly
        // miss lines and the count of 400 would not hold.
        ASSERT_TRUE(members.back()->waitForLines(3));
    }

    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLinesEach; ++i)
                server.server().membership().BroadCasetMsg(
                    "wide", engine::MakePushLine("b" + std::to_string(t) + "." + std::to_string(i)));
        });
    }
    // Runs while the senders are at work, so that members vanish in the middle of broadcasts.
    for (int i = 0; i < kMembers; i += kLeaveEvery) members[static_cast<std::size_t>(i)]->closeNow();
    for (auto& s : senders) s.join();

    std::vector<std::string> firstOrder;
    for (int m = 0; m < kMembers; ++m) {
        if (m % kLeaveEvery == 0) continue;
        PushClient& member = *members[static_cast<std::size_t>(m)];
        // Each sender's lines keep their order, so once the last line of all four is there, the
        // earlier ones must be there too.
        for (int t = 0; t < kSenders; ++t)
            ASSERT_TRUE(member.waitForMessage("b" + std::to_string(t) + "." + std::to_string(kLinesEach - 1), 10s))
                << "member " << m;
        std::vector<std::string> order;
        std::map<int, int> next;  // sender -> the line it must send next
        for (const std::string& message : member.messages()) {
            // Only the broadcasts start with "b"; the opening lines and userleft lines do not.
            if (message.empty() || message[0] != 'b') continue;
            // stoi stops at the dot, so "b2.57" gives sender 2. The map starts each sender at 0,
            // which makes the first expected line "b2.0".
            const int sender = std::stoi(message.substr(1));
            EXPECT_EQ(message, "b" + std::to_string(sender) + "." + std::to_string(next[sender]++)) << "member " << m;
            order.push_back(message);
        }
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kSenders * kLinesEach)) << "member " << m;
        // The first member that stayed sets the order, and the others must match it line by line.
        if (firstOrder.empty()) firstOrder = order;
        EXPECT_EQ(order, firstOrder) << "member " << m;
        EXPECT_TRUE(onlyWholeLines(member.bytes().substr(0, member.bytes().rfind('\r') + 1))) << "member " << m;
        EXPECT_FALSE(member.closed());
    }
}

}  // namespace
