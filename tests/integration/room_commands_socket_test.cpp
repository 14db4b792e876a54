/*
 * Checks nicknames, room changes, whois and the room list by posting commands to live servers over
 * sockets and reading what comes back. A chatter's commands go out as form posts, and most answers
 * arrive on that chatter's open push stream, where a cursor hands out each message at most once,
 * in arrival order. Tests therefore have to ask for messages in the order the server sends them,
 * and keep the chatter's room in step with its moves. Alongside the streams, they look into each
 * node's room table, waiting where a change must first reach another node.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/public_id.h"
#include "store/admin_ops.h"
#include "support/live_server.h"
#include "support/push_client.h"
#include "support/site_kinds.h"
#include "support/socket_world.h"

namespace {

using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::LiveServerOptions;
using testing_support::percentEncode;
using testing_support::PushClient;
using testing_support::SiteKind;
using testing_support::SocketWorld;
using testing_support::streamQuery;
using std::chrono::seconds;

// One form post on the listen port, answered and closed.
std::string post(LiveServer& server, const std::string& body) {
    return testing_support::postForm(server.listenPort(), body);
}

// A chatter with its push stream open and its first lines read.
struct Chatter {
    std::string tag;
    std::string room;
    // Messages name a chatter by this id, while commands are sent with the tag itself, so expected
    // texts use id() and form bodies use tag.
    std::string id() const { return engine::publicIdOf(tag); }
    std::unique_ptr<PushClient> stream;
    LiveServer* node = nullptr;  // where its stream is and its commands go

    // The next message that holds text, after the ones seen so far.
    std::string next(const std::string& text) {
        // Kept only for the failure text, since seen moves on during the search.
        const std::size_t from = seen;
        for (;;) {
            // Messages passed over are consumed along with the match: after next("init|"), an
            // earlier "system|" line can no longer be found. Ask in stream order.
            for (; seen < stream->messages().size(); ++seen)
                if (stream->messages()[seen].find(text) != std::string::npos) return stream->messages()[seen++];
            // Asks for one line more than have arrived, so each round needs new input and a silent
            // stream ends the search after five seconds.
            if (!stream->waitForLines(stream->lineCount() + 1, seconds(5))) break;
        }
        ADD_FAILURE() << "no message with " << text << " after message " << from;
        // The failure is not fatal: the caller goes on with an empty string, so its own comparison
        // usually fails as well.
        return {};
    }
    // Index of the first message not yet looked at; it never moves back.
    std::size_t seen = 0;
};

// The tag issued by one node, the stream on another.
Chatter enterThrough(LiveServer& login, LiveServer& server, const std::string& room, const std::string& user,
                     const std::string& password = "") {
    // Filled by position, so the order of the members in Chatter matters here. The unique_ptr
    // makes a Chatter movable but not copyable.
    Chatter c{login.issueTag(), room, std::make_unique<PushClient>(server.listenPort()), &server};
    c.stream->open(streamQuery(c.tag, room, user, password), "/push");
    // A throw ends the calling test at once; a Chatter without its first lines would only make
    // later waits time out.
    if (!c.stream->waitForLines(2)) throw std::runtime_error("no first lines for " + user);
    // Moves the cursor past the entry's own list, so that a later wait for "showuserlist|" finds
    // the one sent by a room change.
    c.next("showuserlist");
    return c;
}

// On the node next in turn, its tag from the one after.
Chatter enter(SocketWorld& w, const std::string& room, const std::string& user, const std::string& password = "") {
    const auto [streamNode, loginNode] = w.nextPlacement();
    Chatter c = enterThrough(w.live(loginNode), w.live(streamNode), room, user, password);
    // Commands and table checks may go to any node, so the new chatter has to be known on all of
    // them before a test continues.
    w.awaitEveryNode(c.tag);
    return c;
}

// The channel sent is the room noted in the Chatter, not one looked up on the server, so a test
// must update from.room after a successful move. Action and room are percent-encoded because they
// may hold spaces or GBK bytes; the tags are sent as they are.
std::string command(LiveServer& server, const Chatter& from, const std::string& action, const std::string& to = "") {
    return post(server, "action=" + percentEncode(action) + "&usertag=" + from.tag + "&channel=" +
                            percentEncode(from.room) + "&tousertag=" + to);
}

// Server texts are compared byte for byte in GBK, while the literals here are UTF-8, hence the
// conversion.
std::string system(const char* utf8) { return "system|" + gbk(utf8); }

LiveServerOptions creatingRooms() {
    LiveServerOptions options;
    options.configure = [](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = true; };
    return options;
}

// The tests that run on one node and on a split site of two.
class JoinOverSockets : public testing_support::EitherSite {};
class NickOverSockets : public testing_support::EitherSite {};
class RoomCommandsOverSockets : public testing_support::EitherSite {};
class WhoisOverSockets : public testing_support::EitherSite {};
const auto kSites = ::testing::Values(SiteKind::OneNode, SiteKind::TwoNodes);
// A parameterized suite runs only once it is instantiated, so a new fixture needs a line of its
// own here; each test then runs once per kind of site.
INSTANTIATE_TEST_SUITE_P(Sites, JoinOverSockets, kSites, testing_support::siteKindName);
INSTANTIATE_TEST_SUITE_P(Sites, NickOverSockets, kSites, testing_support::siteKindName);
INSTANTIATE_TEST_SUITE_P(Sites, RoomCommandsOverSockets, kSites, testing_support::siteKindName);
INSTANTIATE_TEST_SUITE_P(Sites, WhoisOverSockets, kSites, testing_support::siteKindName);

// Sends to the node that holds the chatter's stream; use the overload above to choose another
// node.
std::string command(const Chatter& from, const std::string& action, const std::string& to = "") {
    return command(*from.node, from, action, to);
}

TEST_P(NickOverSockets, RegisteredNamesPasswordsAndOperators) {
    LiveServerOptions options = creatingRooms();
    // Gives the operator checks a second room besides the lobby, one in which neither chatter ever
    // enters.
    options.storedRooms = [](store::TDataMdl& database) { testing_support::storeSystemRoom(database, "hall"); };
    SocketWorld& w = site(options);
    LiveServer& server = w.live();
    const std::string lobby = gbk("大厅");
    ASSERT_TRUE(server.database().AddUser("reg", "pw1", "127.0.0.1"));
    ASSERT_TRUE(server.database().AddUser("root", "rootpw", "127.0.0.1"));
    ASSERT_TRUE(server.database().SetSysOp("root", true));
    Chatter ann = enter(w, lobby, "ann");
    Chatter bob = enter(w, lobby, "bob");

    struct Case {
        const char* name;
        std::string action;
        std::string annHears;  // the start of the message ann gets next
    };
    // The order counts, because ann keeps each name she gains: she is still "ann" for the first
    // three cases, "reg" after the fourth and "root" after the fifth.
    const Case cases[] = {
        {"one's own name is in use", "/nick ann", system("<font color=green>沃岑提示：系统目前已经有此名称:ann</font>")},
        {"registered, no password", "/nick reg", system("<font color=green>沃岑提示：名称:reg已经被注册！")},
        {"registered, wrong password", "/nick reg wrongpw", system("<font color=green>沃岑提示：你输入的密码不对!")},
        {"registered, right password", "/nick reg pw1", "changename|" + ann.id() + "|reg|no|yes"},
        {"a system operator's name", "/nick root rootpw", "changename|" + ann.id() + "|root|yes|yes"},
    };
    for (const Case& c : cases) {
        command(ann, c.action);
        // Twelve characters pick out the kind of message: "system|<font" is exactly twelve, and
        // "changename|" is eleven plus the first of the id. The whole start is compared
        // afterwards, so a wrong text is shown in the failure instead of a timeout.
        const std::string heard = ann.next(c.annHears.substr(0, 12));
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(heard.rfind(c.annHears, 0), 0u) << c.name << ": " << heard;
        EXPECT_EQ(heard.find("wrongpw"), std::string::npos) << c.name << ": the password is not repeated";
    }
    // Searching for the name as well skips the earlier change to "reg", which bob was also sent.
    EXPECT_EQ(bob.next("changename|" + ann.id() + "|root"), "changename|" + ann.id() + "|root|yes|yes");
    const engine::RoomStore& rooms = server.server().rooms();
    for (const engine::RoomSummary& room : rooms.roomList()) {
        bool listed = false;
        // Taking a system operator's name must put it on the operator list of every room, not just
        // the one ann is in.
        for (const engine::OpStruct& op : rooms.operatorsOf(room.ChannelName))
            listed = listed || (op.NickName == "root" && op.IsSysOp);
        EXPECT_TRUE(listed) << room.ChannelName;
    }

    // An operator keeps IsOp, and the entries of the old name follow; a verified chatter
    // renaming to a free name becomes a guest and is muted where guests are.
    command(ann, "/nick free1");
    EXPECT_EQ(ann.next("changename|"), "changename|" + ann.id() + "|free1|yes|no");
    // The other node learns of the rename a little later, so the flag is awaited rather than read
    // once.
    EXPECT_TRUE(w.everyNodeSoon([&](const engine::RoomStore& rooms) { return rooms.FindUserByName(lobby, "free1").IsOp; }));
    for (const engine::RoomSummary& room : rooms.roomList())
        for (const engine::OpStruct& op : rooms.operatorsOf(room.ChannelName)) EXPECT_NE(op.NickName, "root") << room.ChannelName;
    // Guards the at(0) below, which would throw on an empty list.
    ASSERT_FALSE(rooms.operatorsOf("hall").empty());
    EXPECT_EQ(rooms.operatorsOf("hall").at(0).NickName, "free1");
    // A running room's permissions are changed in the one process's table only.
    if (!oneNode()) return;
    server.changeRoom(lobby, [](engine::Channel& room) { room.Flags.PmtGuestSay = false; });
    command(server, ann, "/msg hello");
    // The position found must equal the length of the opening, 7 for "system|" plus 16 for the
    // font tag, so 23: the text follows the tag directly. Ann is refused as a guest although she
    // still has IsOp.
    EXPECT_EQ(ann.next("system|").find(gbk("系统禁止游客发言")), std::string("system|<font color=Red>").size());

    // With PmtChgName off nobody renames, operator or not.
    server.changeRoom(lobby, [](engine::Channel& room) { room.Flags.PmtChgName = false; });
    // Ann is an operator by now and bob a plain guest, which covers both sides of the rule.
    for (Chatter* who : {&ann, &bob}) {
        command(server, *who, "/nick other");
        EXPECT_EQ(who->next("system|"), system("沃岑提示:现在系统禁止改名称！"));
    }
}

// The room as one node's copy of the table has it.
std::optional<engine::RoomSummary> roomOn(LiveServer& node, const std::string& name) {
    // The optional holds its own copy of the summary, so it stays valid, but does not follow later
    // changes to the room.
    for (const engine::RoomSummary& room : node.server().rooms().roomList())
        if (room.ChannelName == name) return room;
    return std::nullopt;
}

TEST_P(JoinOverSockets, OpeningEnteringAndRefusals) {
    // vip holds one chatter and lists boss (registered) as its operator; it is locked
    // before anyone is in it, through the site's table.
    LiveServerOptions options = creatingRooms();
    // A throw here stops the set-up, since every later check on vip depends on both the room and
    // the account being stored.
    options.storedRooms = [](store::TDataMdl& database) {
        if (store::AdminOps(database).addRoom("vip", "topic of vip", "boss#", 1) != store::AdminResult::Done ||
            !database.AddUser("boss", "pw-boss", "127.0.0.1"))
            throw std::runtime_error("vip not stored");
    };
    SocketWorld& w = site(options);
    LiveServer& server = w.live();
    ASSERT_EQ(server.server().rooms().lockRoom("vip", true), engine::LockOutcome::Locked);
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        // A node that does not have vip yet yields a default summary instead of an access to an
        // empty optional.
        const auto locked = [&] { return roomOn(w.live(node), "vip").value_or(engine::RoomSummary{}).Locked; };
        // At most 100 waits of 20 ms, about two seconds for each node.
        for (int i = 0; i < 100 && !locked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(locked()) << node;
    }
    const std::string lobby = gbk("大厅");
    Chatter ann = enter(w, lobby, "ann");
    Chatter bob = enter(w, lobby, "bob");
    Chatter boss = enter(w, lobby, "boss", "pw-boss");
    // Each filters the other, so that bob's move can show both effects: the mover's list is
    // cleared and the list of the one who stays is not.
    command(ann, "/filter", bob.id());
    // Takes the answer to /filter off the stream; otherwise the later wait for the refusal from
    // vip would find this one.
    ann.next("system|");
    command(bob, "/filter", ann.id());
    bob.next("system|");

    // A new room: the opener owns it, is its first operator, and "init" says "no".
    command(bob, "/join nook");
    // Kept for later, because the expected text contains the room's creation date, which has to be
    // read from the table first.
    const std::string opened = bob.next("init|");
    EXPECT_EQ(bob.next("showuserlist|"), "showuserlist|bob|" + bob.id() + "|none|yes|no");
    EXPECT_EQ(ann.next("leftchannel|"), "leftchannel|" + bob.id() + "|nook");
    // Later commands from bob must name the room he is in now.
    bob.room = "nook";
    ASSERT_TRUE(roomOn(server, "nook"));
    EXPECT_EQ(opened, "init|bob|no|no|127.0.0.1|nook|bob" + gbk("的温馨小屋　　由") + "bob" + gbk("创建于") +
                          base::formatShortDate(roomOn(server, "nook")->CreateTime) + gbk("日."));
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        const engine::RoomStore& rooms = w.live(node).server().rooms();
        const std::optional<engine::RoomSummary> nook = roomOn(w.live(node), "nook");
        ASSERT_TRUE(nook) << node;
        EXPECT_EQ(nook->Owner, "bob");
        const std::vector<engine::OpStruct> ops = rooms.operatorsOf("nook");
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].NickName, "bob");
        EXPECT_TRUE(rooms.FindUserByTag("", bob.tag).FilterList.empty()) << "the mover's list is emptied";
        EXPECT_EQ(rooms.FindUserByTag("", ann.tag).FilterList, bob.id() + "|") << "others keep theirs";
    }

    // Listed as its operator, boss enters the locked room; then it is full for others,
    // and locked anyway.
    command(boss, "/join vip");
    EXPECT_EQ(boss.next("init|"), "init|boss|yes|yes|127.0.0.1|vip|topic of vip");
    boss.room = "vip";
    command(ann, "/join vip");
    // With boss inside, vip has reached its limit of one. It is locked too, but the answer speaks
    // of the full room, so this also fixes which refusal is given.
    EXPECT_EQ(ann.next("system|"), system("此房间人数已经达到满员，不能登录！"));
    // A refused move must leave the chatter where it was.
    EXPECT_EQ(server.server().rooms().FindUserByTag("", ann.tag).ChannelName, lobby);

    // Back from nook: the old room is left empty and goes at the next sweep.
    command(bob, "/join " + lobby);
    EXPECT_EQ(bob.next("init|"), "init|bob|no|no|127.0.0.1|" + lobby + "|" + gbk("欢迎来到大厅"));
    EXPECT_EQ(ann.next("addchannel|"), "addchannel|bob|" + bob.id() + "|none|no|no");
    // Being empty does not remove a room by itself; it has to be there until housekeeping runs.
    ASSERT_TRUE(roomOn(server, "nook"));
    // Every node sweeps before any is checked, and the next loop allows each about two seconds to
    // drop the room.
    for (std::size_t node = 0; node < w.nodeCount(); ++node) w.live(node).server().housekeeping();
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        for (int i = 0; i < 100 && roomOn(w.live(node), "nook"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(roomOn(w.live(node), "nook")) << node;
    }
}

TEST_P(JoinOverSockets, NoNewRoomsWhenCreatingIsOff) {
    LiveServerOptions options;
    options.configure = [](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = false; };
    SocketWorld& w = site(options);
    Chatter ann = enter(w, gbk("大厅"), "ann");
    command(ann, "/join nook");
    // The room does not exist, so /join would have to create it, and that is what gets refused.
    EXPECT_EQ(ann.next("system|"), system("系统现在不容许创建新房间！"));
}

TEST_P(RoomCommandsOverSockets, WhoisAndChannelListNeedNoLogIn) {
    SocketWorld& w = site();
    Chatter ann = enter(w, gbk("大厅"), "ann");
    // Asked of the last node: ann's stream is on the first.
    LiveServer& server = w.live(w.nodeCount() - 1);
    // No usertag is sent, so the server has no chatter to answer on a stream; the result comes
    // back in the body of the post, wrapped in a script call.
    const std::string whois = post(server, "action=" + percentEncode("/whois ann"));
    EXPECT_NE(whois.find("top.praseaction('whois|ann|yes|"), std::string::npos) << whois;
    EXPECT_NE(whois.find("|127.0.0.*|"), std::string::npos) << "masked for a stranger: " << whois;
    const std::string rooms = post(server, "action=/channellist");
    EXPECT_NE(rooms.find("parent.listchannel('" + gbk("大厅") + "|1|" + gbk("欢迎来到大厅") + "|');"), std::string::npos)
        << rooms;
}

// The lobby: root (system operator), ann (guest); den, made by the guest gus: gus and
// dee, each from an address of its own.
TEST_P(WhoisOverSockets, TheWholeAddressOnlyForAnOperatorOfTheTargetsRoom) {
    SocketWorld& w = site(creatingRooms());
    const std::string lobby = gbk("大厅");
    ASSERT_TRUE(w.enterRegistered("root", lobby, true));
    ASSERT_TRUE(w.enter("ann", lobby, "", "127.0.0.2"));
    ASSERT_TRUE(w.enter("gus", "den", "", "127.0.0.3"));
    ASSERT_TRUE(w.enter("dee", "den", "", "127.0.0.4"));
    // Drops what was heard during the entries, so that each case below finds only the answer to
    // its own command.
    w.heard();
    struct Case {
        const char* name;
        const char* asker;
        const char* target;
        const char* address;
    };
    const Case cases[] = {
        {"the maker of a room, of a chatter elsewhere", "gus", "ann", "127.0.0.*"},
        {"the maker of a room, of a chatter there", "gus", "dee", "127.0.0.4"},
        {"a guest, of a chatter in a room made by another", "ann", "dee", "127.0.0.*"},
        {"a chatter of that room who is no operator", "dee", "gus", "127.0.0.*"},
        {"a verified system operator, of anyone", "root", "dee", "127.0.0.4"},
    };
    for (const Case& c : cases) {
        w.command(c.asker, std::string("/whois ") + c.target);
        const std::vector<std::string> heard = w.heard().at(c.asker);
        // Fatal on purpose, as the checks below read heard[0].
        ASSERT_EQ(heard.size(), 1u) << c.name;
        const std::string prefix = std::string("whois|") + c.target + "|yes|";
        EXPECT_EQ(heard[0].rfind(prefix, 0), 0u) << c.name << ": " << heard[0];
        EXPECT_NE(heard[0].find(std::string("|") + c.address + "|"), std::string::npos) << c.name << ": " << heard[0];
    }
}

// Moves, entries, departures and broadcasts at once: at the end every chatter is in
// exactly one room, and every stream holds whole lines only.
TEST_P(JoinOverSockets, ConcurrentMovesKeepEveryChatterInOneRoom) {
    LiveServerOptions options = creatingRooms();
    options.storedRooms = [](store::TDataMdl& database) { testing_support::storeSystemRoom(database, "hall"); };
    SocketWorld& w = site(options);
    const std::string lobby = gbk("大厅");
    constexpr int kMovers = 4;
    constexpr int kMoves = 12;
    std::vector<Chatter> movers;
    // All movers are in the vector before a thread starts, because the threads hold references to
    // its elements and growth would move them.
    for (int i = 0; i < kMovers; ++i) movers.push_back(enter(w, lobby, "m" + std::to_string(i)));

    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i) {
        threads.emplace_back([&, i] {
            // Movers 0 and 2 share nook0, 1 and 3 share nook1, so rooms are opened and left by two
            // chatters in competition.
            const std::string rooms[] = {"hall", "nook" + std::to_string(i % 2), lobby};
            Chatter& me = movers[static_cast<std::size_t>(i)];
            for (int m = 0; m < kMoves; ++m) {
                // The last move is m = 11, and 11 % 3 is 2, so every mover ends in the lobby.
                const std::string& to = rooms[m % 3];
                command(me, "/join " + to);
                // Each thread changes only its own Chatter, so no lock is needed; the main thread
                // reads the rooms after the joins.
                me.room = to;
                command(me, "/msg m" + std::to_string(m));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 8; ++i) {
            // While the threads run, only this one calls enter, so turns in nextPlacement are not
            // taken from two threads at once.
            Chatter guest = enter(w, i % 2 ? "hall" : lobby, "g" + std::to_string(i));
            command(guest, "/msg hi");
            // Closes right after speaking, so departures fall among the moves and broadcasts.
            guest.stream->closeNow();
        }
    });
    for (auto& t : threads) t.join();

    // Each mover's last move, on every node's copy of the table.
    w.everyNodeSoon([&](const engine::RoomStore& rooms) {
        // An empty UserTag means that the chatter was not found in that room.
        for (const Chatter& m : movers)
            if (rooms.FindUserByTag(m.room, m.tag).UserTag.empty()) return false;
        return true;
    });
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        const engine::RoomStore& rooms = w.live(node).server().rooms();
        for (const Chatter& m : movers) {
            // Counts over all rooms: 0 would mean a chatter lost in a move, 2 one left behind in
            // its old room as well.
            int seen = 0;
            for (const engine::RoomSummary& room : rooms.roomList())
                if (!rooms.FindUserByTag(room.ChannelName, m.tag).UserTag.empty()) {
                    ++seen;
                    EXPECT_EQ(room.ChannelName, m.room) << "node " << node;
                }
            EXPECT_EQ(seen, 1) << m.tag << " on node " << node;
        }
    }
    // A last line to every room marks the end; what came before it must be whole lines.
    for (Chatter& m : movers) {
        command(m, "/msg last");
        m.next("|last<font");
        const std::string& bytes = m.stream->bytes();
        // The end marker is ten characters, nine for the closing tag and one for the carriage
        // return, hence the 10 added below.
        const std::size_t lastEnd = bytes.rfind("</script>\r");
        ASSERT_NE(lastEnd, std::string::npos);
        EXPECT_EQ(lastEnd + 10, bytes.size()) << "nothing partial after the last whole line";
        std::size_t lines = 0;
        for (std::size_t at = bytes.find("</script>\r"); at != std::string::npos; at = bytes.find("</script>\r", at + 1))
            ++lines;
        // Agreement between the markers in the raw bytes and the client's own count shows that
        // concurrent broadcasts did not cut or merge lines.
        EXPECT_EQ(lines, m.stream->lineCount());
    }
}

}  // namespace
