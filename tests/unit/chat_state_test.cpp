/*
 * Exercises ChatState, which holds the rooms, their chatters and operators, and the tags waiting
 * for a login. Most tests load rooms, apply one operation and read the result back through copies
 * such as GetChannel, snapshot or FindUserByTag. MoveWorld supplies a fixed set of rooms for
 * moves, filters and renames, and PendingFixture puts the clock under the test's control so that
 * lifetimes pass without waiting. The last two tests run the same operations from several threads
 * and count the chatters afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "base/gbk.h"
#include "engine/chat_state.h"
#include "engine/random_tag.h"
#include "support/fakes.h"

namespace {

using engine::Channel;
using engine::ChatState;
using engine::UserInfo;

// The default stream is made anew for each call, so chatters do not share one. Passing nullptr
// makes a chatter that the lookups treat as absent.
UserInfo chatter(const std::string& room, const std::string& nick, const std::string& tag,
                 std::shared_ptr<engine::PushStream> stream = std::make_shared<testing_support::FakeStream>()) {
    UserInfo u;
    u.ChannelName = room;
    u.NickName = nick;
    u.UserTag = tag;
    u.Socket = std::move(stream);
    return u;
}

// The room name given to chatter is a separate field and is not set from here, so callers must
// pass the same name to both.
Channel room(const std::string& name, std::vector<UserInfo> users = {}) {
    Channel c;
    c.ChannelName = name;
    c.Users = std::move(users);
    return c;
}

TEST(RandomTag, AlphabetAndLength) {
    // The result is one character longer than the argument: 0 gives 1 and 31 gives 32. The
    // characters a, z, 0 and 9 never occur.
    for (int n : {0, 5, 31}) {
        const std::string tag = engine::RandomTag(n);
        ASSERT_EQ(tag.size(), static_cast<std::size_t>(n + 1));
        for (char c : tag) EXPECT_TRUE((c >= 'b' && c <= 'y') || (c >= '1' && c <= '8')) << tag;
    }
}

TEST(RandomTag, DrawsInOneClockTickDiffer) {
    // The set drops repeats, so 1000 entries mean 1000 different tags. A generator seeded from the
    // clock at each call would repeat itself within one tick.
    std::set<std::string> tags;
    for (int i = 0; i < 1000; ++i) tags.insert(engine::RandomTag(31));
    EXPECT_EQ(tags.size(), 1000u);
}

TEST(ChatState, LookupsSearchTheNamedRoomOrAll) {
    ChatState state;
    state.loadRooms({room("lobby", {chatter("lobby", "ann", "t1")}), room("den", {chatter("den", "bob", "t2")})});

    // An empty room name searches every room, a given one only that room. A miss returns a
    // UserInfo with an empty UserTag, and an empty tag matches nobody.
    EXPECT_EQ(state.FindUserByTag("", "t2").NickName, "bob");
    EXPECT_EQ(state.FindUserByTag("den", "t2").NickName, "bob");
    EXPECT_TRUE(state.FindUserByTag("lobby", "t2").UserTag.empty());
    EXPECT_TRUE(state.FindUserByTag("", "").UserTag.empty());
    EXPECT_EQ(state.FindUserByName("", "ann").UserTag, "t1");
}

TEST(ChatState, ChatterWithoutStreamCountsAsAbsent) {
    ChatState state;
    // Both entries are named ann, and only the second has a stream. The lookup must not go on to
    // t1b.
    state.loadRooms({room("lobby", {chatter("lobby", "ann", "t1", nullptr), chatter("lobby", "ann", "t1b")})});
    // The first match ends the search even when it has no stream.
    EXPECT_TRUE(state.FindUserByName("", "ann").UserTag.empty());
}

TEST(ChatState, CopiesChangeNothing) {
    ChatState state;
    Channel lobby = room("lobby", {chatter("lobby", "ann", "t1")});
    lobby.Flags.PmtPubSay = true;
    state.loadRooms({lobby});
    UserInfo copy = state.FindUserByTag("", "t1");
    // FindUserByTag hands out a copy, so setting IsOp on it must not show in the next lookup.
    copy.IsOp = true;
    EXPECT_FALSE(state.FindUserByTag("", "t1").IsOp);

    const auto summary = state.roomSummary("lobby");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->Flags.PmtPubSay);
    EXPECT_EQ(summary->memberCount, 1u);
    EXPECT_TRUE(state.roomFlags("lobby").PmtPubSay);
    EXPECT_EQ(state.GetChannel("lobby").Users.size(), 1u);

    // An unknown room is no error. The summary is an empty optional, the flags are the defaults,
    // and GetChannel returns a blank Channel that callers recognise by its empty name. Its
    // permissions must be off, so that code which forgets that check grants nothing.
    EXPECT_FALSE(state.roomSummary("nowhere"));
    EXPECT_EQ(state.roomFlags("nowhere"), base::RoomFlags{});
    Channel none = state.GetChannel("nowhere");
    EXPECT_TRUE(none.ChannelName.empty());
    EXPECT_FALSE(none.Flags.PmtKick || none.Flags.PmtMoreIpInto || none.IsSystem);
    EXPECT_EQ(none.MaxUserCount, 0);
}

TEST(ChatState, AddChatterNeedsTheRoomAndAFreeTag) {
    ChatState state;
    state.loadRooms({room("lobby", {chatter("lobby", "ann", "t1")})});
    EXPECT_TRUE(state.addChatter(chatter("lobby", "bob", "t2")));
    // Tags identify a chatter, so a second entry under t2 is turned away. The final count of 2
    // shows that neither refused call left anything behind.
    EXPECT_FALSE(state.addChatter(chatter("lobby", "bob", "t2"))) << "the same tag twice";
    EXPECT_FALSE(state.addChatter(chatter("nowhere", "cid", "t3")));
    EXPECT_EQ(state.GetChannel("lobby").Users.size(), 2u);
}

// The chat's room and operator changes, each one operation, on lobby (ann standing
// operator, bob plain) and a room without that name.
TEST(ChatState, RoomAndOperatorChanges) {
    // The return value tells whether the change took effect, and holds then looks at lobby. It
    // does so for changes aimed at another room too, which must leave lobby alone.
    struct Case {
        const char* name;
        std::function<bool(ChatState&)> change;
        bool changed;
        std::function<bool(const Channel&)> holds;
    };
    const std::vector<Case> cases = {
        {"topic is cut to 254 bytes", [](ChatState& s) { return s.setTopic("lobby", std::string(300, 't')); }, true,
         [](const Channel& r) { return r.Topic == std::string(254, 't'); }},
        {"topic of no room", [](ChatState& s) { return s.setTopic("nowhere", "x"); }, false,
         [](const Channel& r) { return r.Topic.empty(); }},
        {"lock", [](ChatState& s) { return s.setLocked("lobby", true); }, true, [](const Channel& r) { return r.Locked; }},
        {"lock twice", [](ChatState& s) { s.setLocked("lobby", true); return s.setLocked("lobby", true); }, false,
         [](const Channel& r) { return r.Locked; }},
        {"unlock an open room", [](ChatState& s) { return s.setLocked("lobby", false); }, false,
         [](const Channel& r) { return !r.Locked; }},
        {"ban then unban by part of the address",
         [](ChatState& s) {
             s.addBan("lobby", "10.0.0.1");
             s.addBan("lobby", "10.0.0.22");
             return s.removeBanContaining("lobby", "0.0.2") == std::optional<std::string>("10.0.0.22");
         },
         true, [](const Channel& r) { return r.BanIps == std::vector<std::string>{"10.0.0.1"}; }},
        {"unban what is not banned", [](ChatState& s) { return s.removeBanContaining("lobby", "1").has_value(); },
         false, [](const Channel& r) { return r.BanIps.empty(); }},
        {"clear the bans", [](ChatState& s) { s.addBan("lobby", "10.0.0.1"); return s.clearBans("lobby"); }, true,
         [](const Channel& r) { return r.BanIps.empty(); }},
        {"grant a temporary operator", [](ChatState& s) { return s.grantOperator("lobby", "tb"); }, true,
         [](const Channel& r) { return r.Users[1].IsOp && r.Ops.size() == 2 && !r.Ops[1].IsSysOp; }},
        {"grant twice adds one entry",
         [](ChatState& s) { s.grantOperator("lobby", "tb"); return s.grantOperator("lobby", "tb"); }, true,
         [](const Channel& r) { return r.Ops.size() == 2; }},
        {"withdraw a temporary operator",
         [](ChatState& s) { s.grantOperator("lobby", "tb"); return s.withdrawOperator("lobby", "tb"); }, true,
         [](const Channel& r) { return !r.Users[1].IsOp && r.Ops.size() == 1; }},
        {"a standing operator stays", [](ChatState& s) { return s.withdrawOperator("lobby", "ta"); }, false,
         [](const Channel& r) { return r.Users[0].IsOp && r.Ops.size() == 1; }},
        {"grant to nobody", [](ChatState& s) { return s.grantOperator("lobby", "nobody"); }, false,
         [](const Channel& r) { return r.Ops.size() == 1; }},
    };
    for (const Case& c : cases) {
        // A new state for each case keeps the cases independent of their order.
        ChatState state;
        Channel lobby = room("lobby", {chatter("lobby", "ann", "ta"), chatter("lobby", "bob", "tb")});
        lobby.IsSystem = true;
        // An operator is recorded twice, as IsOp on the chatter and as a name in Ops. The true in
        // ann's entry is IsSysOp, which makes it a standing one that withdrawOperator leaves in
        // place. Ops starts with this single entry, so a size of 2 in the cases means that one was
        // added.
        lobby.Users[0].IsOp = true;
        lobby.Ops = {{"ann", true}};
        state.loadRooms({lobby});
        EXPECT_EQ(c.change(state), c.changed) << c.name;
        EXPECT_TRUE(c.holds(state.GetChannel("lobby"))) << c.name;
    }
}

// lobby: ann (operator, listed), bob; den: locked, lists bob; full: one place, taken.
struct MoveWorld {
    ChatState state;
    // Kept beside the state so that tests can read what was pushed to bob.
    std::shared_ptr<testing_support::FakeStream> bobStream = std::make_shared<testing_support::FakeStream>("10.0.0.9");
    MoveWorld() {
        Channel lobby = room("lobby", {chatter("lobby", "ann", "ta"), chatter("lobby", "bob", "tb", bobStream)});
        lobby.IsSystem = true;
        lobby.Users[0].IsOp = true;
        lobby.Users[1].Ip = "10.0.0.9";
        // One filtered tag; each entry in the list ends with a bar.
        lobby.Users[1].FilterList = "ta|";
        // Needed for den, where bob's entry is a standing one and counts only for a verified
        // chatter.
        lobby.Users[1].Verified = true;
        lobby.Ops = {{"ann", false}};
        Channel den = room("den");
        den.IsSystem = den.Locked = true;
        den.MaxUserCount = 10;
        den.Ops = {{"bob", true}};
        Channel full = room("full", {chatter("full", "cid", "tc")});
        full.IsSystem = true;
        full.MaxUserCount = 1;
        store::ChatServerCfg cfg;
        // Lets a move to a name that is not loaded, such as nook, open that room.
        cfg.AllowCreateChannel = true;
        state.setConfig(cfg);
        state.loadRooms({lobby, den, full});
    }
};

TEST(ChatState, MoveKeepsTheChatterInExactlyOneRoom) {
    struct Case {
        const char* name;
        std::string to;
        std::optional<engine::MoveRefusal> refusal;
    };
    const std::vector<Case> cases = {
        {"same room", "lobby", engine::MoveRefusal::SameRoom},
        {"full room", "full", engine::MoveRefusal::RoomFull},
        {"locked room that lists the mover", "den", std::nullopt},
        {"a new user room", "nook", std::nullopt},
    };
    for (const Case& c : cases) {
        MoveWorld w;
        const engine::MoveOutcome out = w.state.move("lobby", "tb", c.to, "10.0.0.5");
        EXPECT_EQ(out.refusal, c.refusal) << c.name;
        // A refused move must leave the chatter where he was, so lobby is expected in those cases.
        const std::string where = c.refusal ? "lobby" : c.to;
        std::size_t seen = 0;
        for (const Channel& r : w.state.snapshot())
            for (const UserInfo& u : r.Users) seen += u.UserTag == "tb" && r.ChannelName == where;
        EXPECT_EQ(seen, 1u) << c.name;
        EXPECT_EQ(w.state.FindUserByTag("", "tb").ChannelName, where) << c.name;
        if (c.refusal) continue;
        EXPECT_EQ(out.oldRoom, "lobby") << c.name;
        // In den the right comes from bob's standing entry, in nook from having opened the room.
        EXPECT_TRUE(out.moved.IsOp) << c.name << ": listed, or the opener of the room";
        // The list "ta|" that bob brought from lobby does not go along to the new room.
        EXPECT_TRUE(out.moved.FilterList.empty()) << c.name;
        const auto lines = w.bobStream->messages();
        ASSERT_FALSE(lines.empty()) << c.name;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the first line pushed to the mover begins with init and his name.
        EXPECT_EQ(lines[0].rfind("init|bob|", 0), 0u) << c.name;
    }
    MoveWorld w;
    w.state.setLocked("den", true);
    // ann is not in den's Ops, so the lock that bob passed above stops her. The refusal leaves her
    // in lobby, which the next move relies on.
    EXPECT_EQ(w.state.move("lobby", "ta", "den", "x").refusal, engine::MoveRefusal::RoomLocked);
    const engine::MoveOutcome opened = w.state.move("lobby", "ta", "nook", "10.0.0.5");
    ASSERT_FALSE(opened.refusal);
    // Whoever opens a room becomes its Owner, and the chatter's address is taken from the last
    // argument of move. A room opened this way is not a system room.
    const Channel nook = w.state.GetChannel("nook");
    EXPECT_EQ(nook.Owner, "ann");
    EXPECT_EQ(nook.Users.at(0).Ip, "10.0.0.5");
    EXPECT_FALSE(nook.IsSystem);
}

// A standing operator entry comes from the database and names only a verified chatter;
// an entry made in the chat (the opener of a room, /op) names whoever bears the name.
TEST(ChatState, MoveHonoursAStandingEntryOnlyForAVerifiedMover) {
    struct Case {
        const char* name;
        bool verified;
        bool standing;
        std::optional<engine::MoveRefusal> refusal;
    };
    const Case cases[] = {
        {"verified, standing entry", true, true, std::nullopt},
        {"guest, standing entry", false, true, engine::MoveRefusal::RoomLocked},
        {"guest, entry made in the chat", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        MoveWorld w;
        // snapshot returns copies, so the changed rooms take effect only once loadRooms has put
        // them back.
        std::vector<Channel> rooms = w.state.snapshot();
        for (Channel& r : rooms) {
            if (r.ChannelName == "den") r.Ops = {{"bob", c.standing}};
            if (r.ChannelName == "lobby") r.Users[1].Verified = c.verified;
        }
        w.state.loadRooms(rooms);
        const engine::MoveOutcome out = w.state.move("lobby", "tb", "den", "x");
        // The same name in Ops opens the locked room for a guest when the entry was made in the
        // chat, and not when it is standing; otherwise a guest could enter just by taking an
        // operator's name.
        EXPECT_EQ(out.refusal, c.refusal) << c.name;
        EXPECT_EQ(w.state.FindUserByTag("", "tb").ChannelName, c.refusal ? "lobby" : "den") << c.name;
    }
}

TEST(ChatState, FilterListChangesAreOneStepEach) {
    MoveWorld w;  // bob filters "ta|"
    // The three answers differ: Unchanged means that the chatter was found and the list already
    // was as asked, Absent that no such chatter is in the named room.
    EXPECT_EQ(w.state.addFilter("lobby", "tb", "ta"), engine::FilterChange::Unchanged);
    EXPECT_EQ(w.state.addFilter("lobby", "tb", "tc"), engine::FilterChange::Changed);
    EXPECT_EQ(w.state.addFilter("lobby", "tb", "td"), engine::FilterChange::Changed);
    EXPECT_EQ(w.state.FindUserByTag("", "tb").FilterList, "ta|tc|td|");
    // Removing tc from "ta|tc|td|" has to take its bar along, or an empty entry would stay between
    // the other two.
    EXPECT_EQ(w.state.removeFilter("lobby", "tb", "tc"), engine::FilterChange::Changed);
    EXPECT_EQ(w.state.FindUserByTag("", "tb").FilterList, "ta|td|") << "the middle one goes, the others stay";
    EXPECT_EQ(w.state.removeFilter("lobby", "tb", "tc"), engine::FilterChange::Unchanged);
    EXPECT_EQ(w.state.addFilter("den", "tb", "tc"), engine::FilterChange::Absent) << "not in that room";
    EXPECT_EQ(w.state.removeFilter("", "nobody", "ta"), engine::FilterChange::Absent);
}

TEST(ChatState, RenameIsRefusedForANameInUseAndCarriesOperatorEntries) {
    MoveWorld w;
    // cid sits in the room full, not in lobby, so names are unique across all rooms and not just
    // within one.
    EXPECT_TRUE(w.state.rename({"lobby", "tb", "cid"}).nameInUse);
    EXPECT_EQ(w.state.FindUserByTag("", "tb").NickName, "bob");

    const engine::RenameOutcome ann = w.state.rename({"lobby", "ta", "anna"});
    // Her entry in lobby's Ops changes name with her. Left as it was, it would give the right to
    // the next chatter called ann.
    EXPECT_EQ(ann.renamed.NickName, "anna");
    EXPECT_TRUE(ann.renamed.IsOp) << "a rename never takes it away";
    EXPECT_EQ(w.state.GetChannel("lobby").Ops.at(0).NickName, "anna");

    // Unverified, a name in the room's Ops or the system operators' list gives nothing.
    w.state.Addop("lobby", "ops1");
    // The last two values say whether the new name is verified and whether it belongs to a system
    // operator. The renames expected to give no right must come before those that give one,
    // because a rename never takes IsOp away and bob would keep it from then on.
    const engine::RenameOutcome listed = w.state.rename({"lobby", "tb", "ops1", false, false});
    EXPECT_FALSE(listed.renamed.IsOp) << "a guest taking a name that stands in Ops";
    EXPECT_FALSE(w.state.rename({"lobby", "tb", "root0", false, true}).renamed.IsOp) << "unverified system operator";
    // The unverified claim to be a system operator must not have added root0 to other rooms
    // either; den still has bob's entry alone.
    EXPECT_EQ(w.state.GetChannel("den").Ops.size(), 1u);
    // Verified, but ops1x is listed nowhere: proving a name marks the chatter as verified without
    // making him an operator.
    const engine::RenameOutcome proved = w.state.rename({"lobby", "tb", "ops1x", true, false});
    EXPECT_FALSE(proved.renamed.IsOp);
    EXPECT_TRUE(proved.renamed.Verified);
    w.state.Addop("lobby", "ops2");
    EXPECT_TRUE(w.state.rename({"lobby", "tb", "ops2", true, false}).renamed.IsOp) << "verified, listed";

    const engine::RenameOutcome sys = w.state.rename({"lobby", "tb", "root", true, true});
    EXPECT_TRUE(sys.renamed.IsOp && sys.renamed.Verified);
    // A verified system operator is entered in the Ops of every room, not only in lobby where he
    // is at the moment.
    for (const Channel& r : w.state.snapshot()) {
        bool listed = false;
        for (const engine::OpStruct& op : r.Ops) listed = listed || (op.NickName == "root" && op.IsSysOp);
        EXPECT_TRUE(listed) << r.ChannelName;
    }
}

TEST(ChatState, ShortStringsCutAt254Bytes) {
    ChatState state;
    const std::string longName(300, 'x');
    Channel c = room(base::cutShort(longName));
    state.loadRooms({c});
    EXPECT_EQ(state.roomNameAt(0)->size(), 254u);
    // The lookup compares its argument uncut, so 300 characters do not find the room stored under
    // 254. Callers have to cut a name before they search for it.
    EXPECT_TRUE(state.GetChannel(longName).ChannelName.empty());
}

TEST(ChatState, RemovalMovesTheLastIntoPlace) {
    std::vector<Channel> rooms = {room("a"), room("b"), room("c")};
    // The last element fills the gap, so a, b, c without index 1 becomes a, c. Order is not kept
    // in longer lists, and a loop that removes must look at the same index again.
    engine::removeAt(rooms, 1);
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[1].ChannelName, "c");
}

TEST(PendingTags, TakeConsumesOneEntry) {
    ChatState state;
    // The same tag added twice is held twice, and each take uses up one of the two.
    state.addPendingTag("t1");
    state.addPendingTag("t1");
    EXPECT_TRUE(state.takePendingTag("t1"));
    EXPECT_TRUE(state.takePendingTag("t1"));
    EXPECT_FALSE(state.takePendingTag("t1"));
}

TEST(PendingTags, KeepsEveryWaitingTagUntilFullThenDropsTheOldest) {
    ChatState state;
    state.setMaxOnlineOverride(150);
    for (int i = 0; i < 150; ++i) state.addPendingTag("tag" + std::to_string(i));
    EXPECT_EQ(state.pendingTags().size(), 150u);
    EXPECT_TRUE(state.takePendingTag("tag0"));  // 101 waiting would have emptied the list before
    // Taking tag0 left 149 of 150 places in use. new1 fills the last one, and new2 then pushes out
    // tag1, by now the oldest.
    state.addPendingTag("new1");
    state.addPendingTag("new2");
    EXPECT_EQ(state.pendingTags().size(), 150u);
    EXPECT_FALSE(state.takePendingTag("tag1"));  // the oldest went first
    EXPECT_TRUE(state.takePendingTag("tag2"));
    EXPECT_TRUE(state.takePendingTag("new1"));
    EXPECT_TRUE(state.takePendingTag("new2"));
}

// Pending tags on a clock of the test's own: a lifetime of 60 s, four tags per address.
struct PendingFixture : ::testing::Test {
    ChatState state;
    // Starts at the clock's zero point and moves only when a test adds to it.
    std::chrono::steady_clock::time_point now{};
    PendingFixture() {
        state.setAddressLimits({.pendingTags = 4, .tagLifetime = std::chrono::seconds(60)});
        // The clock reads now at each call, so advancing it takes effect at once.
        state.setClock([this] { return now; });
    }
};

TEST_F(PendingFixture, ATagOpensOnlyFromItsAddressAndWithinItsLifetime) {
    struct Case {
        const char* name;
        const char* issuedTo;
        const char* presentedFrom;
        int ageSeconds;
        bool opens;
    };
    const Case cases[] = {
        {"from its own address", "10.0.0.2", "10.0.0.2", 0, true},
        {"from another address", "10.0.0.2", "10.0.0.3", 0, false},
        {"with no address", "10.0.0.2", "", 0, false},
        {"a second before its end", "10.0.0.2", "10.0.0.2", 59, true},
        {"at its end", "10.0.0.2", "10.0.0.2", 60, false},
        {"issued in-process, from any address", "", "10.0.0.3", 0, true},
        {"issued in-process, past its end", "", "10.0.0.3", 60, false},
    };
    for (const Case& c : cases) {
        // All cases share one state and one clock that only moves forward, so each age counts from
        // the moment its tag is issued here.
        const std::string tag = state.issueTag({"ann", true}, c.issuedTo);
        now += std::chrono::seconds(c.ageSeconds);
        const auto login = state.takePendingTag(tag, c.presentedFrom);
        EXPECT_EQ(login.has_value(), c.opens) << c.name;
        if (login) {
            EXPECT_TRUE(login->verified && login->user == "ann") << c.name;
        }
        // Another's copy leaves the tag to its owner; an expired one is gone for all.
        const bool left = state.takePendingTag(tag, c.issuedTo).has_value();
        // The second take succeeds only if the first was refused for its address and the tag is
        // still alive. From another address at 0 seconds it does; at 60 seconds the tag has
        // expired, and after a successful login it is used up.
        EXPECT_EQ(left, !c.opens && c.ageSeconds < 60) << c.name;
    }
}

TEST_F(PendingFixture, AnAddressAtItsCapLosesItsOwnOldestTag) {
    // Being the oldest of all, this tag would be the one to go if the cap looked beyond the
    // address that has reached it.
    const std::string other = state.issueTag({}, "10.0.0.3");  // older than all of .2's
    std::vector<std::string> tags;
    for (int i = 0; i < 5; ++i) {
        tags.push_back(state.issueTag({}, "10.0.0.2"));
        // One second apart, the tags have a clear order of age, and the five seconds in all stay
        // well below the lifetime of 60.
        now += std::chrono::seconds(1);
    }
    EXPECT_EQ(state.pendingTagsFrom("10.0.0.2"), 4u);
    EXPECT_FALSE(state.takePendingTag(tags[0], "10.0.0.2")) << "the oldest of the address went";
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(state.takePendingTag(tags[i], "10.0.0.2")) << i;
    EXPECT_TRUE(state.takePendingTag(other, "10.0.0.3")) << "another address's tag stays";
    // Tags issued in-process belong to no address and never count against one.
    for (int i = 0; i < 6; ++i) state.addPendingTag("local" + std::to_string(i));
    // Six exceeds the cap of four per address, and all of them stay. The tags issued to addresses
    // were taken above, so nothing else is left to count.
    EXPECT_EQ(state.pendingTags().size(), 6u);
}

TEST_F(PendingFixture, TagsPastTheirLifetimeStopCounting) {
    for (int i = 0; i < 4; ++i) state.issueTag({}, "10.0.0.2");
    const std::string kept = state.issueTag({}, "10.0.0.3");
    // Exactly the lifetime, which already counts as expired: a tag lives for less than 60 seconds,
    // not up to and including them.
    now += std::chrono::seconds(60);
    EXPECT_EQ(state.pendingTagsFrom("10.0.0.2"), 0u);
    EXPECT_TRUE(state.pendingTags().empty());
    // The address had used all four of its places, but expired tags hold none, so the new one is
    // the only tag in the list.
    const std::string fresh = state.issueTag({}, "10.0.0.2");
    EXPECT_EQ(state.pendingTags(), std::vector<std::string>{fresh});
    EXPECT_FALSE(state.takePendingTag(kept, "10.0.0.3"));
}

TEST(PendingTags, NewTagNeverEqualsAPendingOrLiveOne) {
    ChatState state;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // No tag is taken between the draws, so each new one is made while earlier ones are
        // waiting. insert reports false for a repeat.
        const std::string tag = state.issueTag();
        EXPECT_EQ(tag.size(), 32u);
        EXPECT_TRUE(seen.insert(tag).second);
    }
}

// Only chatters admitted to a room count as online: a connection still opening (or idle)
// on the send port takes no place. Open streams are still counted per address.
TEST(ChatState, OnlineCountCountsAdmittedChattersOnly) {
    ChatState state;
    auto a = std::make_shared<testing_support::FakeStream>("10.0.0.1");
    auto b = std::make_shared<testing_support::FakeStream>("10.0.0.1");
    auto c = std::make_shared<testing_support::FakeStream>("10.0.0.2");
    for (auto& s : {a, b, c}) state.streamOpened(s);
    EXPECT_EQ(state.OnlineCount(), 0);
    EXPECT_EQ(state.openStreamsFrom("10.0.0.1"), 2);
    // Streams a and c now belong to chatters, while b is open without one. That gives two online,
    // yet still two open streams from 10.0.0.1.
    state.loadRooms({room("lobby", {chatter("lobby", "ann", "t1", a), chatter("lobby", "cy", "t3", c)})});
    EXPECT_EQ(state.OnlineCount(), 2);
    EXPECT_EQ(state.pendingTags().size(), 0u);
    a->close();
    // Reporting the closed stream is enough to take ann off the count, without a call to
    // removeChatter. Stream b keeps its address at one.
    state.streamClosed(a.get());
    EXPECT_EQ(state.OnlineCount(), 1);
    EXPECT_EQ(state.openStreamsFrom("10.0.0.1"), 1);
}

// Entries and departures from many threads, each one operation: none lost, none doubled.
TEST(ChatState, ConcurrentEntriesAndDeparturesLoseNothing) {
    ChatState state;
    std::vector<Channel> rooms = {room("lobby"), room("den")};
    for (Channel& r : rooms) r.IsSystem = true;  // an emptied room stays
    state.loadRooms(rooms);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread and index together make each tag unique, so no entry can be refused for a
                // tag in use.
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                const char* where = i % 2 ? "den" : "lobby";
                ASSERT_TRUE(state.addChatter(chatter(where, "u" + tag, tag)));
                // Every fourth chatter leaves again at once.
                if (i % 4 == 0) {
                    // The empty room name searches all rooms. This chatter was added by the same
                    // thread just before, so a failure here would mean a lost entry.
                    ASSERT_TRUE(state.removeChatter("", tag));
                }
                // Adds operator names to the same rooms from all threads, so that Ops changes
                // while Users does.
                state.Addop(where, "u" + tag);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Of the 100 entries per thread, the 25 whose index is divisible by four leave again, so 8 *
    // 75 = 600 remain. Those 25 all have even indexes: lobby ends with 200 and den with 400.
    const std::size_t expected = kThreads * (kPerThread - kPerThread / 4);
    EXPECT_EQ(state.GetChannel("lobby").Users.size() + state.GetChannel("den").Users.size(), expected);
}

// Moves between rooms while others enter, leave and hear broadcasts: every mover is in
// exactly one room at every step and at the end.
TEST(ChatState, ConcurrentMovesNeverLeaveAChatterInTwoRoomsOrNone) {
    ChatState state;
    std::vector<Channel> rooms = {room("lobby"), room("den"), room("hall")};
    for (Channel& r : rooms) {
        r.IsSystem = true;
        // Far above the number of chatters here, so that no move is refused because a room is
        // full.
        r.MaxUserCount = 10000;
    }
    state.loadRooms(rooms);
    constexpr int kMovers = 6;
    constexpr int kMoves = 200;
    for (int m = 0; m < kMovers; ++m) ASSERT_TRUE(state.addChatter(chatter("lobby", "m" + std::to_string(m), "tm" + std::to_string(m))));
    std::atomic<bool> moving{true};
    std::vector<std::thread> threads;
    for (int m = 0; m < kMovers; ++m) {
        threads.emplace_back([&, m] {
            // Starting from lobby, the cycle always names a room other than the current one, so a
            // move is never refused as going to the same room. The last of the 200 moves has index
            // 199, and 199 % 3 = 1 leads to hall.
            const char* order[] = {"den", "hall", "lobby"};
            const std::string tag = "tm" + std::to_string(m);
            for (int i = 0; i < kMoves; ++i) {
                const engine::MoveOutcome out = state.move("", tag, order[i % 3], "x");
                ASSERT_FALSE(out.refusal) << tag << " move " << i;
                // Only this thread moves this tag, so the lookup must show the room just entered,
                // whatever the others do.
                ASSERT_EQ(state.FindUserByTag("", tag).ChannelName, order[i % 3]);
            }
        });
    }
    // Guests enter and leave for as long as the movers run, which keeps changing the user lists of
    // den and hall under them. Their tags start with g and cannot clash with those of the movers.
    threads.emplace_back([&] {
        for (int i = 0; moving; ++i) {
            const std::string tag = "g" + std::to_string(i);
            ASSERT_TRUE(state.addChatter(chatter(i % 2 ? "den" : "hall", "g" + std::to_string(i), tag)));
            ASSERT_TRUE(state.removeChatter("", tag));
        }
    });
    threads.emplace_back([&] {
        // One shared line serves all the broadcasts, which go through the same rooms that the
        // other threads are changing.
        const engine::PushLine line = std::make_shared<const std::string>("x");
        while (moving)
            for (const char* r : {"lobby", "den", "hall"}) state.deliver(r, line);
    });
    // The movers are joined first and the flag is cleared after that. The last two threads loop
    // until it is false, so joining them earlier would wait forever.
    for (int m = 0; m < kMovers; ++m) threads[static_cast<std::size_t>(m)].join();
    moving = false;
    for (std::size_t t = kMovers; t < threads.size(); ++t) threads[t].join();
    for (int m = 0; m < kMovers; ++m) {
        int seen = 0;
        // Counts the mover over all rooms: 0 would mean that a move lost him, 2 that he was left
        // behind in his old room.
        for (const Channel& r : state.snapshot())
            for (const UserInfo& u : r.Users) seen += u.UserTag == "tm" + std::to_string(m);
        EXPECT_EQ(seen, 1) << m;
    }
}

}  // namespace
