// The store operations that decide and change in one step: their tests answer in the
// commands' order, and a refusal changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/in_memory_room_store.h"
#include "support/fakes.h"

namespace {

using engine::Channel;
using engine::InMemoryRoomStore;
using engine::RoomStore;
using engine::UserInfo;

// Gives the user a FakeStream of its own, so closing one member's stream in a case leaves the
// others open. Verified is a parameter because a name listed in Ops counts for nothing until its
// bearer has proved it.
UserInfo member(const std::string& nick, const std::string& tag, bool verified) {
    UserInfo u;
    u.ChannelName = "lobby";
    u.NickName = nick;
    u.UserTag = tag;
    u.Verified = verified;
    u.Socket = std::make_shared<testing_support::FakeStream>();
    return u;
}

// "boss" stands in the lobby (verified), "temp" is a temporary operator, "guest" bears a
// standing name without having proved it, "ann" is nobody.
struct Lobby {
    // The adjust hook runs on the finished room just before it is loaded, so a case states only
    // its difference from a lobby whose flags are all on. An empty std::function tests false and
    // is skipped; calling it would throw std::bad_function_call.
    explicit Lobby(std::function<void(Channel&)> adjust = {}) {
        Channel lobby;
        lobby.ChannelName = "lobby";
        lobby.IsSystem = true;
        lobby.Flags = base::RoomFlags::allOn();
        // Cases reach members by position: 0 is boss, 1 temp, 2 ghost, 3 ann. Reordering this list
        // would silently change whom the adjust functions touch.
        lobby.Users = {member("boss", "tb", true), member("temp", "tt", true), member("ghost", "tg", false),
                       member("ann", "ta", false)};
        // Two separate marks are in play. IsOp on the user is what eject asks of its sender, while
        // the true flag in Ops marks a standing operator, which op asks for. Here temp has IsOp
        // and a false entry, and boss has a true entry without IsOp, so the tests can tell the two
        // apart.
        lobby.Users[1].IsOp = true;
        lobby.Ops = {{"boss", true}, {"temp", false}, {"ghost", true}};
        if (adjust) adjust(lobby);
        memory.loadRooms({lobby});
    }
    // Returns a Channel by value, so a room read before an operation can be compared with one read
    // after it.
    Channel room() const { return memory.GetChannel("lobby"); }

    // Loading and inspection use the concrete class; the operations under test go through the
    // RoomStore reference, as a caller that knows only the interface would.
    InMemoryRoomStore memory;
    RoomStore& store = memory;
};

// The order under test is the sender's standing, then the room's permission, then the target. With
// temp as sender and PmtOpOther off, both of the first two tests would refuse, and
// SenderNotStanding must win. A room that does not exist also answers SenderNotStanding, since
// nobody stands in it.
TEST(RoomStoreOp, RefusesInTheCommandsOrderAndGrantsOnce) {
    const struct {
        const char* name;
        std::function<void(Channel&)> adjust;
        std::string room, sender, target;
        engine::OpOutcome expected;
    } cases[] = {
        {"no such room", {}, "den", "tb", "ta", engine::OpOutcome::SenderNotStanding},
        {"temporary sender", {}, "lobby", "tt", "ta", engine::OpOutcome::SenderNotStanding},
        {"standing name, unproved", {}, "lobby", "tg", "ta", engine::OpOutcome::SenderNotStanding},
        {"standing before the permission", [](Channel& c) { c.Flags.PmtOpOther = false; }, "lobby", "tt", "ta",
         engine::OpOutcome::SenderNotStanding},
        {"room forbids", [](Channel& c) { c.Flags.PmtOpOther = false; }, "lobby", "tb", "ta",
         engine::OpOutcome::Forbidden},
        {"target gone", {}, "lobby", "tb", "nobody", engine::OpOutcome::TargetGone},
        {"granted", {}, "lobby", "tb", "ta", engine::OpOutcome::Granted},
    };
    for (const auto& c : cases) {
        // A fresh lobby for each case keeps a grant in one from leaking into the next.
        Lobby w(c.adjust);
        const Channel before = w.room();
        EXPECT_EQ(w.store.op(c.room, c.sender, c.target), c.expected) << c.name;
        const Channel after = w.room();
        // A refusal must leave both records alone: the Ops list keeps its size and ann's user
        // entry gains no IsOp.
        if (c.expected != engine::OpOutcome::Granted) {
            EXPECT_EQ(after.Ops.size(), before.Ops.size()) << c.name;
            EXPECT_FALSE(w.memory.FindUserByTag("", "ta").IsOp) << c.name;
            continue;
        }
        EXPECT_TRUE(w.memory.FindUserByTag("lobby", "ta").IsOp);
        // The lobby starts with three entries, so a grant makes four. The fatal ASSERT keeps the
        // checks on back() from running on a list that did not grow.
        ASSERT_EQ(after.Ops.size(), before.Ops.size() + 1);
        // The target is given by tag "ta" but the entry is kept by nickname. It is a temporary
        // one, like temp's, so IsSysOp stays false.
        EXPECT_EQ(after.Ops.back().NickName, "ann");
        EXPECT_FALSE(after.Ops.back().IsSysOp);
        // A second grant adds no second entry.
        EXPECT_EQ(w.store.op("lobby", "tb", "ta"), engine::OpOutcome::Granted);
        // Repeating the grant answers Granted again, yet the list still holds four entries.
        EXPECT_EQ(w.room().Ops.size(), after.Ops.size());
    }
}

// The caller passes in whether the sender is an operator. The lock state is tested first, then
// that flag, then the room's permission, so a non-operator in a room with PmtLock off hears NotOp.
// An operator naming a missing room gets Forbidden.
TEST(RoomStoreLock, ALockedRoomAnswersAnybodyFirst) {
    const struct {
        const char* name;
        std::function<void(Channel&)> adjust;
        std::string room;
        bool senderIsOp;
        engine::LockOutcome expected;
    } cases[] = {
        {"locked, asked by nobody", [](Channel& c) { c.Locked = true; }, "lobby", false,
         engine::LockOutcome::AlreadyLocked},
        {"not an operator", {}, "lobby", false, engine::LockOutcome::NotOp},
        {"not an operator, room forbids", [](Channel& c) { c.Flags.PmtLock = false; }, "lobby", false,
         engine::LockOutcome::NotOp},
        {"room forbids", [](Channel& c) { c.Flags.PmtLock = false; }, "lobby", true, engine::LockOutcome::Forbidden},
        {"no such room", {}, "den", true, engine::LockOutcome::Forbidden},
        {"locked", {}, "lobby", true, engine::LockOutcome::Locked},
    };
    for (const auto& c : cases) {
        Lobby w(c.adjust);
        const bool wasLocked = w.room().Locked;
        EXPECT_EQ(w.store.lockRoom(c.room, c.senderIsOp), c.expected) << c.name;
        // The lobby ends locked if it was locked before or if this call locked it. For the "den"
        // case it must stay unlocked, since the call named another room.
        EXPECT_EQ(w.room().Locked, wasLocked || c.expected == engine::LockOutcome::Locked) << c.name;
    }
    // unlockRoom returns true only when it lifted a lock, so a room that is open and a room that
    // does not exist both answer false.
    Lobby w;
    EXPECT_FALSE(w.store.unlockRoom("lobby")) << "not locked";
    EXPECT_EQ(w.store.lockRoom("lobby", true), engine::LockOutcome::Locked);
    EXPECT_EQ(w.store.lockRoom("lobby", true), engine::LockOutcome::AlreadyLocked) << "a second operator at once";
    EXPECT_TRUE(w.store.unlockRoom("lobby"));
    EXPECT_FALSE(w.store.unlockRoom("den"));
}

// The same calls run against a room that allows them and one that does not, so the unchanged list
// and topic in the second can be put down to the flags.
TEST(RoomStoreRights, AForbiddenBanOrTopicChangesNothing) {
    Lobby open;
    EXPECT_EQ(open.store.ban("lobby", "10.0.0.9"), engine::RightOutcome::Done);
    EXPECT_EQ(open.store.banList("lobby"), std::vector<std::string>{"10.0.0.9"});
    EXPECT_EQ(open.store.changeTopic("lobby", std::string(300, 't')), engine::RightOutcome::Done);
    // A topic of 300 characters is accepted and stored as its first 254 bytes, not refused for its
    // length.
    EXPECT_EQ(open.room().Topic.size(), 254u) << "cut like every short string";

    Lobby closed([](Channel& c) {
        c.Flags.PmtBan = false;
        c.Flags.PmtChgTopic = false;
        c.Topic = "old";
    });
    EXPECT_EQ(closed.store.ban("lobby", "10.0.0.9"), engine::RightOutcome::Forbidden);
    EXPECT_TRUE(closed.store.banList("lobby").empty());
    EXPECT_EQ(closed.store.changeTopic("lobby", "new"), engine::RightOutcome::Forbidden);
    EXPECT_EQ(closed.room().Topic, "old");
    // A missing room has no outcome of its own here: ban reports Forbidden, and banList gives an
    // empty list.
    EXPECT_EQ(closed.store.ban("den", "10.0.0.9"), engine::RightOutcome::Forbidden) << "no such room";
    EXPECT_TRUE(closed.store.banList("den").empty());
}

// The sender is named by tag and the target by nickname. The target's presence is tested first,
// then the sender's IsOp, then the target's IsOp, and last the flag that belongs to the kind of
// ejection. An expected value of nullopt means the ejection went through.
TEST(RoomStoreEject, RefusesInTheCommandsOrderAndBansOnlyWhenDone) {
    using engine::EjectRefusal;
    using engine::Ejection;
    const auto deadAnn = [](Channel& c) {
        // The cast holds because the sockets in this fixture are FakeStreams. Ann stays in Users
        // with her stream closed, which must count as gone.
        static_cast<testing_support::FakeStream&>(*c.Users[3].Socket).drop();
    };
    // Boss is listed in Ops but starts without IsOp, so the flag is set here to give the case a
    // target who is an operator at the moment.
    const auto opBoss = [](Channel& c) { c.Users[0].IsOp = true; };
    const struct {
        const char* name;
        std::function<void(Channel&)> adjust;
        std::string sender, target;
        Ejection how;
        std::optional<EjectRefusal> expected;
    } cases[] = {
        {"nobody of that name", {}, "tt", "zed", Ejection::Kick, EjectRefusal::TargetGone},
        {"a closed stream is gone, before the sender's right", deadAnn, "ta", "ann", Ejection::Ban,
         EjectRefusal::TargetGone},
        {"sender no operator", {}, "ta", "ghost", Ejection::Kick, EjectRefusal::SenderNotOp},
        {"sender no operator, though standing by name", {}, "tb", "ann", Ejection::Kick,
         EjectRefusal::SenderNotOp},
        {"target an operator", opBoss, "tt", "boss", Ejection::Ban, EjectRefusal::TargetIsOp},
        {"room forbids kicking", [](Channel& c) { c.Flags.PmtKick = false; }, "tt", "ann", Ejection::Kick,
         EjectRefusal::Forbidden},
        {"room forbids banning", [](Channel& c) { c.Flags.PmtBan = false; }, "tt", "ann", Ejection::Ban,
         EjectRefusal::Forbidden},
        {"kicking needs no ban right", [](Channel& c) { c.Flags.PmtBan = false; }, "tt", "ann", Ejection::Kick,
         std::nullopt},
        {"banned", {}, "tt", "ann", Ejection::Ban, std::nullopt},
    };
    for (const auto& c : cases) {
        Lobby w([&](Channel& room) {
            // This must come before the case's own adjust. Done afterwards, it would replace the
            // stream that deadAnn had just closed with an open one.
            room.Users[3].Socket = std::make_shared<testing_support::FakeStream>("10.0.0.5");
            if (c.adjust) c.adjust(room);
        });
        const engine::EjectOutcome out = w.store.eject("lobby", c.sender, c.target, c.how);
        EXPECT_EQ(out.refusal, c.expected) << c.name;
        // A ban is recorded only when nothing refused it and the kind was Ban; a successful kick
        // must leave the list empty.
        const bool banned = !c.expected && c.how == Ejection::Ban;
        EXPECT_EQ(w.store.banList("lobby"), banned ? std::vector<std::string>{"10.0.0.5"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(w.room().Users.size(), 4u) << c.name << ": the departure is not the store's to run";
        // When the target is gone there is no user to describe, so the remaining outcome fields
        // are not examined.
        if (c.expected == EjectRefusal::TargetGone) continue;
        EXPECT_EQ(out.target.NickName, c.target) << c.name;
        // Ann alone was given a stream with a known address, so only her cases can check it. It is
        // the address the ban list must hold.
        if (c.target == "ann") {
            EXPECT_EQ(out.address, "10.0.0.5") << c.name;
        }
    }
}

// Both conditions are needed: the room must be a system room and PmtOpOther must be on. The middle
// two cases switch off one at a time.
TEST(RoomStoreRights, OnlyASystemRoomThatAllowsItTakesLastingOperators) {
    const struct {
        const char* name;
        std::function<void(Channel&)> adjust;
        std::string room;
        engine::StandingOps expected;
    } cases[] = {
        {"system room", {}, "lobby", engine::StandingOps::Taken},
        {"chatter-made room", [](Channel& c) { c.IsSystem = false; }, "lobby", engine::StandingOps::Refused},
        {"room forbids", [](Channel& c) { c.Flags.PmtOpOther = false; }, "lobby", engine::StandingOps::Refused},
        {"no such room", {}, "den", engine::StandingOps::Refused},
    };
    // The temporary Lobby lives until the end of the full expression, so its store reference is
    // still valid during the call.
    for (const auto& c : cases) EXPECT_EQ(Lobby(c.adjust).store.standingOpsOf(c.room), c.expected) << c.name;
}

}  // namespace
