#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/push_line.h"
#include "engine/stream_texts.h"
#include "support/live_server.h"
#include "support/push_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::streamQuery;

// Every byte after the head belongs to a whole push line.
bool onlyWholeLines(const std::string& bytes) {
    const std::string head = engine::texts::kStreamHeader + engine::texts::kStreamHead;
    if (bytes.compare(0, head.size(), head) != 0) return false;
    constexpr std::string_view kStart = "<script language=\"javascript\">top.praseaction('";
    std::size_t at = head.size();
    while (at < bytes.size()) {
        if (bytes.compare(at, kStart.size(), kStart) != 0) return false;
        const std::size_t end = bytes.find("')</script>\r", at);
        if (end == std::string::npos) return false;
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
                client.open(streamQuery(server.issueTag(), rooms[(t + i) % 3], "c" + std::to_string(t) + "_" +
                                                                                   std::to_string(i)));
                if (client.waitForLines(3, 5s)) ++admitted;
                client.waitForLines(8, 20ms);
                if (!onlyWholeLines(client.bytes().substr(0, client.bytes().rfind('\r') + 1))) ++broken;
            }
        });
    }
    for (auto& c : chatters) c.join();
    stop = true;
    broadcaster.join();

    EXPECT_EQ(admitted, 8 * 15);
    EXPECT_EQ(broken, 0);
    watcher->waitForLines(watcher->lineCount() + 1, 200ms);
    EXPECT_TRUE(onlyWholeLines(watcher->bytes().substr(0, watcher->bytes().rfind('\r') + 1)));
    EXPECT_FALSE(watcher->closed());
    // Everyone but the watcher has gone.
    for (int i = 0; i < 100 && server.state().OnlineCount() > 1; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.state().OnlineCount(), 1);
    EXPECT_EQ(server.state().GetChannel(rooms[0]).Users.size(), 1u);
    EXPECT_TRUE(server.state().GetChannel("east").Users.empty());
}

}  // namespace
