// A node's copy of the room table must end as the shared table does, whatever order the
// same edits reach it in: removals move the last entry into the gap, and an edit that
// comes twice (the newcomer's own node applies it first) changes nothing the second time.
#include <gtest/gtest.h>

#include "redis/room_replica.h"

namespace {

using engine::Channel;
using engine::UserInfo;

UserInfo member(const std::string& room, const std::string& tag) {
    UserInfo user;
    user.ChannelName = room;
    user.UserTag = tag;
    user.NickName = "n" + tag;
    return user;
}

Channel room(const std::string& name) {
    Channel r;
    r.ChannelName = name;
    return r;
}

std::vector<std::string> tagsOf(const redis::RoomReplica& replica, const std::string& name) {
    return replica.read([&](const std::vector<Channel>& rooms) {
        std::vector<std::string> tags;
        for (const Channel& r : rooms)
            if (r.ChannelName == name)
                for (const UserInfo& u : r.Users) tags.push_back(u.UserTag);
        return tags;
    });
}

std::vector<std::string> roomNames(const redis::RoomReplica& replica) {
    return replica.read([](const std::vector<Channel>& rooms) {
        std::vector<std::string> names;
        for (const Channel& r : rooms) names.push_back(r.ChannelName);
        return names;
    });
}

TEST(RoomReplica, MembersLeaveAsTheSharedListDoes) {
    redis::RoomReplica replica;
    replica.addRoom(room("hall"));
    for (const char* tag : {"a", "b", "c", "d"}) EXPECT_TRUE(replica.addMember(member("hall", tag), "n1"));
    // The newcomer's node has it from its bind; the room's own message repeats it.
    EXPECT_FALSE(replica.addMember(member("hall", "d"), "n1"));
    EXPECT_FALSE(replica.addMember(member("nowhere", "e"), "n1"));

    ASSERT_TRUE(replica.removeMember("hall", "b"));
    EXPECT_EQ(tagsOf(replica, "hall"), (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_FALSE(replica.removeMember("hall", "b")) << "a second departure changes nothing";
    EXPECT_FALSE(replica.removeMember("other", "a")) << "only from the room named";
    EXPECT_EQ(replica.nodeOf("b"), "");
    EXPECT_EQ(replica.nodeOf("a"), "n1");
}

TEST(RoomReplica, RoomsKeepTheTableOrderAndTakeTheirMembersAlong) {
    redis::RoomReplica replica;
    for (const char* name : {"hall", "den", "attic", "yard"}) replica.addRoom(room(name));
    replica.addRoom(room("den"));
    replica.addMember(member("den", "x"), "n2");

    replica.removeRoom("den");
    EXPECT_EQ(roomNames(replica), (std::vector<std::string>{"hall", "yard", "attic"}));
    EXPECT_EQ(replica.nodeOf("x"), "") << "a removed room's members are nobody's";

    replica.setLocked("yard", true);
    EXPECT_TRUE(replica.read([](const std::vector<Channel>& rooms) { return rooms[1].Locked; }));
}

// The node keeps each room's streams for as long as the members version stands still.
TEST(RoomReplica, TheMembersVersionMovesWithEveryChangeOfWhoIsWhere) {
    redis::RoomReplica replica;
    const auto moves = [&](const char* what, auto change) {
        const auto before = replica.membersVersion();
        change();
        EXPECT_NE(replica.membersVersion(), before) << what;
    };
    moves("a room opens", [&] { replica.addRoom(room("hall")); });
    moves("a member comes", [&] { replica.addMember(member("hall", "a"), "n1"); });
    moves("a member leaves", [&] { replica.removeMember("hall", "a"); });
    moves("a room closes", [&] { replica.removeRoom("hall"); });
    moves("a snapshot", [&] { replica.install({room("den")}, {}); });
    const auto before = replica.membersVersion();
    replica.setTopic("den", "news");
    replica.addMember(member("nowhere", "b"), "n1");
    replica.removeMember("den", "b");
    EXPECT_EQ(replica.membersVersion(), before) << "nobody moved";
}

}  // namespace
