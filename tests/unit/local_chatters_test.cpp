// A room's streams are kept between lines; a kept list that outlived a change would send
// a room's lines to a chatter who left it, or miss one who came.
#include <gtest/gtest.h>

#include <functional>

#include "redis/local_chatters.h"
#include "support/fakes.h"

namespace {

using redis::LocalChatters;
using testing_support::FakeStream;

struct Hall {
    LocalChatters chatters;
    std::shared_ptr<FakeStream> a = std::make_shared<FakeStream>();
    std::shared_ptr<FakeStream> b = std::make_shared<FakeStream>();
    std::shared_ptr<FakeStream> c = std::make_shared<FakeStream>();
    std::vector<std::string> tags{"a", "b", "c"};

    Hall() {
        chatters.put("a", {a, "hall", "", true});
        chatters.put("b", {b, "hall", "first lines", false});
        chatters.put("c", {c, "hall", "", true});
    }
};

TEST(LocalChatters, KeepsTheConnectedBoundMembersInTheRoomsOrder) {
    Hall hall;
    hall.c->drop();
    const auto streams = hall.chatters.keep("hall", 1, {"c", "x", "b", "a"});
    ASSERT_EQ(streams->size(), 1u) << "b is not bound yet, c is gone, x is another node's";
    EXPECT_EQ(streams->front(), hall.a);
    EXPECT_EQ(hall.chatters.kept("hall", 1), streams);
    EXPECT_EQ(hall.chatters.kept("other", 1), nullptr);
}

TEST(LocalChatters, EveryChangeLetsTheKeptListsGo) {
    const struct {
        const char* name;
        std::function<void(LocalChatters&)> change;
    } cases[] = {
        {"a chatter binds", [](LocalChatters& c) { c.change("b")->bound = true; }},
        {"a chatter moves", [](LocalChatters& c) { c.change("a")->room = "garden"; }},
        {"a chatter comes", [](LocalChatters& c) { c.put("d", {std::make_shared<FakeStream>(), "hall", "", true}); }},
        {"a chatter leaves", [](LocalChatters& c) { c.erase("a"); }},
        {"the room closes", [](LocalChatters& c) { c.eraseRoom("hall"); }},
        {"the node lets all go", [](LocalChatters& c) { c.clear(); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Hall hall;
        hall.chatters.keep("hall", 1, hall.tags);
        each.change(hall.chatters);
        EXPECT_EQ(hall.chatters.kept("hall", 1), nullptr);
    }
    Hall hall;
    hall.chatters.keep("hall", 1, hall.tags);
    EXPECT_EQ(hall.chatters.kept("hall", 2), nullptr) << "the replica's members changed";
    hall.chatters.erase("nobody");
    hall.chatters.eraseRoom("garden");
    EXPECT_NE(hall.chatters.kept("hall", 1), nullptr) << "nothing changed";
}

}  // namespace
