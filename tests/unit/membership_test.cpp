/*
 * Checks who stays in a room, what the remaining members hear and what is logged when chatters
 * leave, lose their connection or are found dead by a broadcast. The fixture ties one ChatState to
 * a Membership over a fake database, a recording view and in-memory streams. A test usually adds
 * rooms, joins chatters, calls Membership and then reads back the snapshot, the streams and the
 * log files. Rooms are picked by their index in the snapshot, so the order of the addRoom calls
 * matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/gbk.h"
#include "engine/chat_state.h"
#include "engine/membership.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "store/log.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeStream;

struct MembershipFixture : ::testing::Test {
    testing_support::TempDir logs;
    testing_support::RecordingView view;
    testing_support::FakeDatabase db;
    engine::ChatState state;
    // Runs handed-over work at once on the calling thread, so its effects can be checked as soon
    // as a call returns. The objects passed in must stay declared above this member: they are
    // built before it and destroyed after it.
    engine::Membership membership{state, view, db, [](std::function<void()> work) { work(); }};

    void SetUp() override { store::setLogDirectory(logs.path()); }
    // Logging is pointed elsewhere before the fixture's members, the temporary directory among
    // them, are destroyed. Without this the setting would outlast the test.
    void TearDown() override { store::setLogDirectory("."); }

    std::shared_ptr<FakeStream> join(const std::string& roomName, const std::string& nick, const std::string& tag,
                                     bool verified = false) {
        auto stream = std::make_shared<FakeStream>();
        engine::UserInfo u;
        u.ChannelName = roomName;
        u.NickName = nick;
        u.UserTag = tag;
        u.Verified = verified;
        // Times count in days, so 90.0 / 86400 puts the join 90 seconds ago. The points test rests
        // on this: those 90 seconds come out as 1.5 points.
        u.JoinTime = base::now() - 90.0 / 86400;
        u.Socket = stream;
        EXPECT_TRUE(state.addChatter(u));
        return stream;
    }
    void addRoom(const std::string& name, bool isSystem) {
        engine::Channel c;
        c.ChannelName = name;
        c.IsSystem = isSystem;
        state.addRoom(c);
    }
    std::vector<engine::Channel> rooms() const { return state.snapshot(); }
    // Changes LogOp on a copy of the current configuration and stores the copy whole, so the other
    // settings keep their values.
    void setLogOp(bool on) {
        store::ChatServerCfg cfg = state.config();
        cfg.LogOp = on;
        state.setConfig(cfg);
    }
    // Binary mode keeps the GBK bytes as written, so they compare equal to utf8ToGbk text. A log
    // that was never created reads as an empty string, which lets a test check that nothing was
    // logged.
    std::string logText(const char* file) {
        std::ifstream in(logs.path() / file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(MembershipFixture, BroadcastThatMeetsAClosedMemberStillReachesEveryOther) {
    addRoom("lobby", true);
    auto a = join("lobby", "ann", "t1");
    auto b = join("lobby", "bob", "t2");
    auto c = join("lobby", "cat", "t3");
    b->drop();

    // The drop alone removes nobody from the room; it is this pass that meets bob's closed stream
    // and leads to his removal.
    membership.BroadCasetMsg("lobby", engine::MakePushLine("hello"));

    // The dead member is removed after the pass: everybody hears the line first.
    EXPECT_EQ(a->messages(), (std::vector<std::string>{"hello", "userleft|" + engine::publicIdOf("t2")}));
    EXPECT_EQ(c->messages(), (std::vector<std::string>{"hello", "userleft|" + engine::publicIdOf("t2")}));
    EXPECT_EQ(rooms()[0].Users.size(), 2u);
    EXPECT_NE(logText("Error.log").find(base::utf8ToGbk("BroadCasetMsg函数发现Connected=False的连接!")),
              std::string::npos);
}

// A burst of slow-consumer closes leaves many dead members at once. They are culled
// after the pass, each once, and every departure still tells the room.
TEST_F(MembershipFixture, BroadcastCullsManyDeadMembersAfterThePass) {
    addRoom("lobby", true);
    constexpr int kMembers = 400;
    std::vector<std::shared_ptr<FakeStream>> streams;
    for (int i = 0; i < kMembers; ++i) streams.push_back(join("lobby", "n" + std::to_string(i), "t" + std::to_string(i)));
    // Drops the even indexes, 0 to 398, which makes 200 dead members and leaves the 200 odd ones
    // listening.
    for (int i = 0; i < kMembers; i += 2) streams[static_cast<std::size_t>(i)]->drop();

    membership.BroadCasetMsg("lobby", engine::MakePushLine("hello"));

    EXPECT_EQ(rooms()[0].Users.size(), static_cast<std::size_t>(kMembers / 2));
    for (int i = 1; i < kMembers; i += 2) {
        const auto got = streams[static_cast<std::size_t>(i)]->messages();
        // One "hello" plus 200 departures makes 201 lines. The check is fatal because front() and
        // begin() + 1 below need a list that is not empty.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(1 + kMembers / 2)) << i;
        EXPECT_EQ(got.front(), "hello");
        // A set drops repeats, so 200 distinct lines out of 200 prove that no departure was
        // announced twice.
        const std::set<std::string> left(got.begin() + 1, got.end());
        EXPECT_EQ(left.size(), static_cast<std::size_t>(kMembers / 2)) << "each dead member leaves once";
    }
    const std::string log = logText("Error.log");
    // ForceQuit logs a line containing USERTAG when it cannot find a tag, so a second removal of
    // the same member would show up here.
    EXPECT_EQ(log.find(base::utf8ToGbk("USERTAG")), std::string::npos) << "no removal of a member already gone";
}

TEST_F(MembershipFixture, BroadcastToUnknownOrEmptyNameDoesNothing) {
    addRoom("lobby", true);
    auto a = join("lobby", "ann", "t1");
    // An empty name reaches no room at all here, unlike in ForceQuit, where an empty room name
    // still finds the chatter by tag.
    membership.BroadCasetMsg("", engine::MakePushLine("x"));
    membership.BroadCasetMsg("nowhere", engine::MakePushLine("x"));
    EXPECT_TRUE(a->lines().empty());
}

TEST_F(MembershipFixture, LastChatterLeavingAChatterMadeRoomDeletesItSilently) {
    addRoom("lobby", true);
    addRoom("mine", false);
    addRoom("last", true);
    auto a = join("mine", "ann", "t1");
    // With no room given, the tag alone leads to ann in "mine". She was its only chatter and the
    // room is not a system one, so the room goes with her.
    membership.ForceQuit("", "t1");
    ASSERT_EQ(rooms().size(), 2u);
    EXPECT_EQ(rooms()[1].ChannelName, "last");  // the last room took its place
    EXPECT_TRUE(a->lines().empty());
}

TEST_F(MembershipFixture, LeavingASystemRoomKeepsItAndTellsTheRoom) {
    addRoom("lobby", true);
    join("lobby", "ann", "t1");
    auto b = join("lobby", "bob", "t2");
    membership.ForceQuit("lobby", "t1");
    membership.ForceQuit("lobby", "t2");
    ASSERT_EQ(rooms().size(), 1u);
    EXPECT_TRUE(rooms()[0].Users.empty());
    // Bob hears ann leave but gets no line about his own departure.
    EXPECT_EQ(b->messages(), (std::vector<std::string>{"userleft|" + engine::publicIdOf("t1")}));
}

TEST_F(MembershipFixture, LeaveLineAndPointsOnlyForVerifiedWithLogOp) {
    addRoom("lobby", true);
    db.users["ann"] = {"pw"};
    db.users["bob"] = {"pw"};
    join("lobby", "ann", "t1", true);
    join("lobby", "bob", "t2", true);
    join("lobby", "guest", "t3", false);

    // With LogOp off even a verified chatter earns no points and leaves no line, so the log must
    // still be empty before bob goes.
    setLogOp(false);
    membership.ForceQuit("", "t1");
    EXPECT_EQ(db.points("ann"), 0);
    EXPECT_TRUE(logText("userlogon.log").empty());

    setLogOp(true);
    membership.ForceQuit("", "t2");
    membership.ForceQuit("", "t3");
    EXPECT_NEAR(db.points("bob"), 1.5, 0.01);
    const std::string log = logText("userlogon.log");
    // Position 0 means bob's line opens the file, so nothing was written for ann before him.
    EXPECT_EQ(log.find(base::utf8ToGbk("bob离开lobby,退出聊天系统　时间:")), 0u) << log;
    EXPECT_EQ(log.find("guest"), std::string::npos);
}

TEST_F(MembershipFixture, UnknownTagIsLoggedWithoutTheTag) {
    membership.ForceQuit("", "nosuchtag");
    const std::string log = logText("Error.log");
    // The text runs straight from the colon to the time, with no tag between them.
    EXPECT_EQ(log.find(base::utf8ToGbk("ForceQuit函数出现一个没有知道到的USERTAG:　时间:")), 0u);
    EXPECT_EQ(log.find("nosuchtag"), std::string::npos);
}

TEST_F(MembershipFixture, OperatorListsFollowChattersAndEmptyLockedRoomsUnlock) {
    addRoom("a", true);
    engine::Channel b;
    b.ChannelName = "b";
    b.IsSystem = true;
    b.Locked = true;  // empty, lists bob
    state.addRoom(b);
    state.Addop("a", "ann");
    // The repeated call must not add a second entry, and the call for an unknown room below must
    // change nothing.
    state.Addop("a", "ann");
    state.Addop("b", "bob");
    state.Addop("nowhere", "ann");
    ASSERT_EQ(rooms()[0].Ops.size(), 1u);
    EXPECT_TRUE(rooms()[0].Ops[0].IsSysOp);
    EXPECT_TRUE(rooms()[1].Locked);

    // Removing ann also unlocks room b, which is locked and has no users, although ann was never
    // in its list. Bob's entry there survives.
    state.DeleteOp("ann");
    EXPECT_TRUE(rooms()[0].Ops.empty());
    EXPECT_FALSE(rooms()[1].Locked);
    EXPECT_EQ(rooms()[1].Ops.size(), 1u);
}

TEST_F(MembershipFixture, ReduceArrayRemovesOneDeadChatterAtATime) {
    addRoom("lobby", true);
    addRoom("den", true);
    auto a = join("lobby", "ann", "t1");
    join("lobby", "cat", "t3");
    auto b = join("den", "bob", "t2");
    join("den", "dan", "t4");
    a->drop();
    b->drop();
    // One call removes one chatter: ann, dead in the first room, goes, while bob, just as dead in
    // "den", still counts among its two users.
    membership.ReduceArray();
    EXPECT_EQ(rooms()[0].Users.size(), 1u);
    EXPECT_EQ(rooms()[1].Users.size(), 2u);
    ASSERT_EQ(view.infoLines().size(), 1u);
    EXPECT_NE(view.infoLines()[0].find(base::utf8ToGbk("名称为：ann")), std::string::npos);
    EXPECT_NE(logText("Error.log").find(base::utf8ToGbk("聊友名称ann HANDLE：7")), std::string::npos);
}

TEST_F(MembershipFixture, ClosedStreamRemovesItsChatter) {
    addRoom("lobby", true);
    auto a = join("lobby", "ann", "t1");
    auto b = join("lobby", "bob", "t2");
    state.streamOpened(a);
    a->close();
    // The raw pointer identifies the chatter whose stream ended. The test still holds the stream
    // through a, so the pointer stays valid during the call.
    membership.streamDisconnected(a.get());
    ASSERT_EQ(rooms()[0].Users.size(), 1u);
    EXPECT_EQ(b->messages(), (std::vector<std::string>{"userleft|" + engine::publicIdOf("t1")}));
    EXPECT_EQ(state.OnlineCount(), 1) << "bob stays";
}

}  // namespace
