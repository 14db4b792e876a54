/*
 * Runs a live chat server in each test, talks to it over real connections and checks the bytes a
 * chatter gets on entry, which name and rights the entry ends up with, who is refused, and what
 * leaving, flooding or slow reading does to the others. The usual path is to issue a tag, open a
 * client with that tag in the query and wait for three lines; enter() bundles these steps. Results
 * are then read from two sides: the client's bytes and messages, and the server's state, database
 * or log files. The server finishes a departure after the client has closed, so tests poll its
 * state for a bounded time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "base/gbk.h"
#include "commands/push_texts.h"
#include "engine/engine_messages.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "http/responses.h"
#include "http/stream_refusal_texts.h"
#include "support/live_server.h"
#include "support/push_client.h"
#include "support/stream_start.h"

namespace {

using namespace std::chrono_literals;
using testing_support::gbk;
using testing_support::LiveServer;
using testing_support::PushClient;
using testing_support::streamQuery;

// Held in GBK so that it can be joined straight into expected lines and compared with the server's
// own room names byte for byte.
const std::string kLobby = gbk("大厅");

// Splits at each bar and keeps empty fields, so the result has one element more than the text has
// bars: "init|ann|no" gives three, and an empty text gives one empty field. Index 0 is therefore
// the kind of line, and its data starts at 1.
std::vector<std::string> fields(const std::string& message) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t bar = message.find('|'); bar != std::string::npos; bar = message.find('|', start)) {
        out.push_back(message.substr(start, bar - start));
        start = bar + 1;
    }
    // No bar ends the last field, so the loop leaves it over. Without this line the description at
    // the end of an init line would be lost.
    out.push_back(message.substr(start));
    return out;
}

// Opens a stream and waits for its first three lines (init, showuserlist, own adduser).
std::unique_ptr<PushClient> enter(LiveServer& server, const std::string& channel, const std::string& user = "",
                                  const std::string& password = "", const std::string& sex = "") {
    auto client = std::make_unique<PushClient>(server.sendPort());
    client->open(streamQuery(server.issueTag(), channel, user, password, sex));
    // The result of the wait is dropped, so a refused entry returns a client too. Tests that
    // depend on the admission must check the line count or the init fields themselves.
    client->waitForLines(3);
    return client;
}

// Gives an empty string when nothing arrived. fields() then yields a single field, and the size
// checks of the callers fail cleanly instead of the test reading a message that is not there.
std::string initOf(const PushClient& client) {
    const auto messages = client.messages();
    return messages.empty() ? std::string() : messages[0];
}

// Both halves matter: the status line must stand at byte 0, which shows that the answer header
// went out first, and the text tells which refusal it was. The text may stand anywhere in the
// bytes.
bool isRefusalPage(const PushClient& client, const std::string& text) {
    return client.bytes().find("HTTP/1.") == 0 && client.bytes().find(text) != std::string::npos;
}

// Peels the stream from the front: each expected piece is compared as a prefix and then cut off,
// so a mismatch points at the first piece that is wrong. The ASSERTs keep the next cut from
// starting beyond the end of the bytes.
TEST(PushStream, FirstBytesAreTheHeaderHeadInitAndUserList) {
    LiveServer server;
    PushClient client(server.sendPort());
    const std::string tag = server.issueTag();
    client.open(streamQuery(tag, kLobby, "ann", "", "girl"));
    ASSERT_TRUE(client.waitForLines(3));

    const std::string expectedStart = testing_support::streamStartBytes();
    ASSERT_EQ(client.bytes().substr(0, expectedStart.size()), expectedStart);
    std::string rest = client.bytes().substr(expectedStart.size());
    // The description is built from the room's current state because it includes the creation
    // time, which a fixed text could not foresee.
    const std::string init =
        engine::MakePushLine("init|ann|no|no|127.0.0.1|" + kLobby + "|" +
                             engine::roomDescription(server.state().GetChannel(kLobby).Topic,
                                                       server.state().GetChannel(kLobby).Owner,
                                                       server.state().GetChannel(kLobby).CreateTime));
    ASSERT_EQ(rest.substr(0, init.size()), init);
    rest = rest.substr(init.size());
    // The other chatters are shown publicIdOf(tag), not the tag itself, which is what opens a
    // stream.
    const std::string list = engine::MakePushLine("showuserlist|ann|" + engine::publicIdOf(tag) + "|girl|no|no");
    ASSERT_EQ(rest.substr(0, list.size()), list);
    // Compares all that is left, not a prefix, so even one stray byte after the third line fails
    // the test.
    EXPECT_EQ(rest.substr(list.size()), engine::MakePushLine("adduser|ann|" + engine::publicIdOf(tag) + "|girl|no|no"));
}

TEST(PushStream, TagsThatWereNeverIssuedOrAreUsedGetTheLoginPage) {
    LiveServer server;
    const std::string used = server.issueTag();
    auto first = std::make_unique<PushClient>(server.sendPort());
    first->open(streamQuery(used, kLobby, "ann"));
    ASSERT_TRUE(first->waitForLines(3));

    // Three ways to have no valid tag: none in the query, one that was never issued, and one that
    // the first stream has already spent.
    const std::string queries[] = {"channel=x", streamQuery("nosuchtag"), streamQuery(used)};
    for (const std::string& query : queries) {
        PushClient client(server.sendPort());
        client.open(query);
        EXPECT_TRUE(client.waitForClose()) << query;
        EXPECT_TRUE(isRefusalPage(client, gbk("请先登录再进入！"))) << query;
    }
    // Refusing the spent tag must not disturb the stream that was opened with it.
    EXPECT_FALSE(first->closed());
}

// The operator's home page address goes into the page's script as a string literal:
// on both stream paths, nothing in it can end the literal or the script.
TEST(PushStream, TheLoginPageEscapesTheHomePageAddress) {
    LiveServer server;
    server.state().setHomePage("http://x/\"+alert(1)+\"</script><script>alert(2)//\\");
    // The expected escaping, character by character: a quote gets a backslash, the "<" of a tag
    // becomes \x3C, and a backslash is doubled. The address ends in a single backslash on purpose:
    // left undoubled, it would escape the quote that closes the literal.
    const std::string escaped = "top.location.href=\"http://x/\\\"+alert(1)+\\\"\\x3C/script>\\x3Cscript>alert(2)//\\\\\";";
    for (const auto& [port, path] : {std::pair{server.sendPort(), "/"}, std::pair{server.listenPort(), "/push"}}) {
        PushClient client(port);
        client.open(streamQuery("nosuchtag"), path);
        ASSERT_TRUE(client.waitForClose()) << path;
        EXPECT_NE(client.bytes().find(escaped), std::string::npos) << path << ": " << client.bytes();
        // Finding the escaped form does not rule out a second, raw copy elsewhere in the page, so
        // its absence is checked as well.
        EXPECT_EQ(client.bytes().find("<script>alert"), std::string::npos) << path;
    }
}

TEST(PushStream, SameTagPendingTwiceGivesAlreadyOnlineAndTheFirstStays) {
    LiveServer server;
    const std::string tag = server.issueTag();
    // The tag is now pending twice. The first stream uses up one entry and the second stream the
    // other, which carries it past the login check to the check for a chatter who is already
    // present. That is why the refusal text differs from the one for a spent tag.
    server.state().addPendingTag(tag);
    PushClient first(server.sendPort());
    first.open(streamQuery(tag, kLobby, "ann"));
    ASSERT_TRUE(first.waitForLines(3));
    PushClient second(server.sendPort());
    second.open(streamQuery(tag, kLobby, "bob"));
    EXPECT_TRUE(second.waitForClose());
    EXPECT_TRUE(isRefusalPage(second, gbk("你已经在线！")));
    EXPECT_FALSE(first.closed());
    // The refused "bob" must leave no trace in the room; one user means that only "ann" was
    // entered.
    EXPECT_EQ(server.state().GetChannel(kLobby).Users.size(), 1u);
}

TEST(EntryRules, NamesOfGuestsAndRegisteredUsers) {
    LiveServer server;
    ASSERT_TRUE(server.database().AddUser("reg", "secret", "127.0.0.1"));
    // Stays in the lobby through all the cases, so that the case asking for "taken" meets a name
    // in use.
    auto present = enter(server, kLobby, "taken");
    const std::string guestPrefix = "init|" + gbk("过客");

    // One entry attempt and its outcome. With guest set, the server is expected to replace the
    // name by one of its own; otherwise the requested name must come back unchanged.
    struct Case {
        const char* name;
        std::string user, password, sex;
        bool guest;
        std::string verified;
    };
    const Case cases[] = {
        {"empty user", "", "", "", true, "no"},
        {"registered without password", "reg", "", "", true, "no"},
        {"registered with wrong password", "reg", "wrong", "", true, "no"},
        {"guest choosing a present name", "taken", "", "", true, "no"},
        {"name with a quote", "a\"b", "", "", true, "no"},
        {"registered with the password", "reg", "secret", "boy", false, "yes"},
    };
    for (const Case& c : cases) {
        auto client = enter(server, kLobby, c.user, c.password, c.sex);
        const std::vector<std::string> init = fields(initOf(*client));
        ASSERT_GE(init.size(), 3u) << c.name;
        if (c.guest) {
            EXPECT_EQ(initOf(*client).rfind(guestPrefix, 0), 0u) << c.name;
            // A guest name is the prefix plus six bytes. The two characters take two bytes each in
            // GBK, so the whole name is 4 + 6 = 10 bytes long.
            EXPECT_EQ(init[1].size(), gbk("过客").size() + 6) << c.name;
        } else {
            EXPECT_EQ(init[1], c.user) << c.name;
        }
        EXPECT_EQ(init[2], c.verified) << c.name;
        // Looks the chatter up under the name from the init line, since a guest's name is not
        // known beforehand. An empty sex in the query is stored as "none".
        const auto me = server.state().FindUserByName(kLobby, init[1]);
        EXPECT_EQ(me.Sex, c.sex.empty() ? "none" : c.sex) << c.name;
        // The departure is not waited for. That does no harm here, because guests get names of
        // their own and "reg" is granted only in the last case.
        client->closeNow();
    }
}

TEST(EntryRules, OperatorsFromTheDatabaseNeedTheirPassword) {
    LiveServer server;
    auto& db = server.database();
    ASSERT_TRUE(db.AddUser("root", "pw1", "127.0.0.1"));
    ASSERT_TRUE(db.SetSysOp("root", true));
    ASSERT_TRUE(db.AddUser("mod", "pw2", "127.0.0.1"));
    ASSERT_TRUE(db.AddRoomOp("mod", kLobby));
    // Must exist before "root" enters: the test checks that a system operator becomes operator of
    // rooms that are already there, not just of the one entered.
    auto other = enter(server, "side");  // a chatter-made second room

    auto sysop = enter(server, kLobby, "root", "pw1");
    // Index 3 of the init line is the operator flag and index 2 the verified flag, as in
    // "init|root|yes|yes|...".
    EXPECT_EQ(fields(initOf(*sysop))[3], "yes");
    for (const char* room : {"大厅", "side"}) {
        const auto ops = server.state().GetChannel(gbk(room)).Ops;
        EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](const auto& op) { return op.NickName == "root"; })) << room;
    }

    // The database makes "mod" an operator of the lobby alone, so the entry must set the flag
    // there and leave the operators of "side" untouched.
    auto moderator = enter(server, kLobby, "mod", "pw2");
    EXPECT_EQ(fields(initOf(*moderator))[3], "yes");
    EXPECT_TRUE(server.state().FindUserByName(kLobby, "mod").IsOp);
    const auto sideOps = server.state().GetChannel("side").Ops;
    EXPECT_FALSE(std::any_of(sideOps.begin(), sideOps.end(), [](const auto& op) { return op.NickName == "mod"; }));

    // Without the password the entry still goes through, but the name alone must not bring the
    // operator flag.
    auto impostor = enter(server, kLobby, "root", "");
    EXPECT_EQ(fields(initOf(*impostor))[3], "no");
}

TEST(EntryRules, RoomLimitAdmitsOneMoreThanItsMaximum) {
    LiveServer server;
    // The users already present are compared with the maximum before the new one is added: with 2,
    // entries that find 0, 1 or 2 users pass, and the one that finds 3 is refused.
    server.changeRoom(kLobby, [](engine::Channel& room) { room.MaxUserCount = 2; });
    std::vector<std::unique_ptr<PushClient>> in;
    for (int i = 0; i < 3; ++i) {
        in.push_back(enter(server, kLobby));
        EXPECT_EQ(in.back()->lineCount(), 3u) << i;
    }
    PushClient fourth(server.sendPort());
    fourth.open(streamQuery(server.issueTag(), kLobby));
    EXPECT_TRUE(fourth.waitForClose());
    EXPECT_NE(fourth.bytes().find(gbk("此房间人数已经满")), std::string::npos);
    EXPECT_EQ(fourth.bytes().find("HTTP/1.1 200 OK\r\n"), 0u) << fourth.bytes();
}

// The refusals that are not the error page: on both stream paths the answer header comes
// first, then the script exactly as it was, then the close.
TEST(EntryRules, RefusalsWithoutTheErrorPageStillStartWithAStatusLine) {
    // A null change leaves the lobby as it is; the loop tests for that before it calls changeRoom.
    struct Case {
        const char* name;
        std::string room;
        std::function<void(engine::Channel&)> change;
        const base::GbkText& script;
    };
    // With a maximum of 0 the lobby counts as full because "ann" is inside: one user present is
    // more than zero. "nook" needs no change, since it does not exist and creating rooms is
    // switched off.
    const Case cases[] = {
        {"locked", kLobby, [](engine::Channel& room) { room.Locked = true; }, http::texts::kRoomLocked},
        {"full", kLobby, [](engine::Channel& room) { room.MaxUserCount = 0; }, http::texts::kRoomFull},
        {"no new rooms", "nook", nullptr, http::texts::kNoNewRooms},
    };
    for (const Case& c : cases) {
        testing_support::LiveServerOptions options;
        options.configure = [](store::ChatServerCfg& cfg) { cfg.AllowCreateChannel = false; };
        LiveServer server(options);
        // Has to come before the change: a room locked first would turn "ann" away as well.
        auto inside = enter(server, kLobby, "ann");
        if (c.change) server.changeRoom(kLobby, c.change);
        for (const auto& [port, path] : {std::pair{server.sendPort(), "/"}, std::pair{server.listenPort(), "/push"}}) {
            // Another machine: an unknown room refuses a second stream from one address.
            PushClient client(port, 0, "127.0.0.2");
            client.open(streamQuery(server.issueTag(), c.room, "bob"), path);
            ASSERT_TRUE(client.waitForClose()) << c.name << " " << path;
            // Compares the whole answer, so anything before the header, between header and script
            // or after the script fails.
            EXPECT_EQ(client.bytes(), http::MakeHeader("", "") + c.script.str()) << c.name << " " << path;
        }
    }
}

TEST(EntryRules, LockedRoomAdmitsOnlyOperators) {
    LiveServer server;
    ASSERT_TRUE(server.database().AddUser("root", "pw", "127.0.0.1"));
    ASSERT_TRUE(server.database().SetSysOp("root", true));
    server.changeRoom(kLobby, [](engine::Channel& room) { room.Locked = true; });

    PushClient guest(server.sendPort());
    guest.open(streamQuery(server.issueTag(), kLobby, "ann"));
    EXPECT_TRUE(guest.waitForClose());
    EXPECT_NE(guest.bytes().find(gbk("此房间已经被管理员锁定")), std::string::npos);

    // The three opening lines show a full admission; the lock that stopped the guest does not hold
    // for a verified operator.
    auto op = enter(server, kLobby, "root", "pw");
    EXPECT_EQ(op->lineCount(), 3u);
}

TEST(EntryRules, SecondStreamFromOneAddressNeedsThePermission) {
    for (const bool allowed : {false, true}) {
        LiveServer server;
        // Neither stream gives a name, so the address is what the two share, and the flag alone
        // decides about the second one.
        server.changeRoom(kLobby, [&](engine::Channel& room) { room.Flags.PmtMoreIpInto = allowed; });
        auto first = enter(server, kLobby);
        PushClient second(server.sendPort());
        second.open(streamQuery(server.issueTag(), kLobby));
        if (allowed) {
            EXPECT_TRUE(second.waitForLines(3));
        } else {
            EXPECT_TRUE(second.waitForClose());
            EXPECT_NE(second.bytes().find(http::texts::kSameAddress.str()), std::string::npos);
        }
    }
}

TEST(EntryRules, UnknownRoomIsCreatedAndDeletedWithItsLastChatter) {
    LiveServer server;
    // First: an unknown room counts as one that refuses a second stream from one address.
    auto owner = enter(server, "den", "ann");
    auto watcher = enter(server, kLobby, "watch");
    const auto init = fields(initOf(*owner));
    // The seven fields are the kind, name, verified flag, operator flag, address, room and
    // description, so the description is at index 6.
    ASSERT_EQ(init.size(), 7u);
    EXPECT_EQ(init[3], "no");  // the flag from before admission
    EXPECT_EQ(init[5], "den");
    // rfind with position 0 asks whether the field starts with this text. The creation time
    // follows it and is left unchecked.
    EXPECT_EQ(init[6].rfind("ann" + gbk("的自建房间") + gbk("　　由") + "ann" + gbk("创建于"), 0), 0u);
    const engine::Channel den = server.state().GetChannel("den");
    EXPECT_EQ(den.Owner, "ann");
    ASSERT_EQ(den.Ops.size(), 1u);
    EXPECT_FALSE(den.Ops[0].IsSysOp);
    EXPECT_TRUE(den.Flags == base::RoomFlags::allOn() && !den.IsSystem);
    // The owner does become operator of the new room, although the init line said "no": that line
    // was built before the admission made it so.
    EXPECT_EQ(server.state().FindUserByName("den", "ann").IsOp, true);

    owner->closeNow();
    // Polls for up to 50 times 20 ms, about a second. An empty ChannelName is how GetChannel
    // answers for a room that is gone.
    for (int i = 0; i < 50 && !server.state().GetChannel("den").ChannelName.empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(server.state().GetChannel("den").ChannelName.empty());
    // This wait is expected to run out: it gives a wrongly sent fourth line time to arrive before
    // the count is checked.
    watcher->waitForLines(4, 300ms);
    EXPECT_EQ(watcher->lineCount(), 3u);  // nobody in the lobby heard of it
}

TEST(EntryRules, LeavingASystemRoomKeepsItAndTellsTheOthers) {
    LiveServer server;
    auto ann = enter(server, kLobby, "ann");
    auto bob = enter(server, kLobby, "bob");
    // Taken while "ann" is still present; after her departure the lookup would no longer yield her
    // id for the expected line.
    const std::string annId = server.state().FindUserByName(kLobby, "ann").PublicId;
    ann->closeNow();
    EXPECT_TRUE(bob->waitForMessage("userleft|" + annId));
    bob->closeNow();
    // After "bob" nobody is left to receive a userleft line, so the state itself has to be polled.
    for (int i = 0; i < 50 && !server.state().GetChannel(kLobby).Users.empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(server.state().GetChannel(kLobby).Users.empty());
    EXPECT_FALSE(server.state().GetChannel(kLobby).ChannelName.empty());
}

TEST(EntryRules, LeaveLineAndPointsFollowTheOperatorLogSwitch) {
    for (const bool logOp : {false, true}) {
        LiveServer server({.configure = [&](store::ChatServerCfg& cfg) { cfg.LogOp = logOp; }});
        ASSERT_TRUE(server.database().AddUser("ann", "pw", "127.0.0.1"));
        auto ann = enter(server, kLobby, "ann", "pw");
        EXPECT_NE(server.readLog("userlogon.log").find("ann[127.0.0.1]" + gbk("进入房间：") + kLobby), std::string::npos);
        ann->closeNow();
        for (int i = 0; i < 50 && !server.state().GetChannel(kLobby).Users.empty(); ++i) std::this_thread::sleep_for(20ms);
        // An empty room does not prove that the log has been written. The extra time matters most
        // with the switch off, where a line that came late would otherwise be missed.
        std::this_thread::sleep_for(100ms);
        const bool leaveLogged = server.readLog("userlogon.log").find(gbk("离开")) != std::string::npos;
        EXPECT_EQ(leaveLogged, logOp);
    }
}

// A log file that cannot be written never decides a chatter's fate: the entry gets its
// first lines, the chat goes on, the departure completes and frees the name, and the
// operator hears of the file once.
TEST(EntryRules, AnUnwritableLogStopsNoEntryAndNoDeparture) {
    LiveServer server({.configure = [](store::ChatServerCfg& cfg) { cfg.LogLogon = cfg.LogOp = true; }});
    ASSERT_TRUE(server.database().AddUser("ann", "pw", "127.0.0.1"));
    // A directory under the log's name makes opening the file for writing fail whatever rights the
    // test runs with, which permission bits would not do for root.
    std::filesystem::create_directory(server.home() / "userlogon.log");
    // The second round shows that the name was really freed, since "ann" must get it again, and
    // that more failed writes do not bring a second notice.
    for (int round = 0; round < 2; ++round) {
        auto ann = enter(server, kLobby, "ann", "pw");
        const auto init = fields(initOf(*ann));
        ASSERT_GE(init.size(), 3u) << "round " << round;
        EXPECT_EQ(init[1], "ann") << "round " << round;
        EXPECT_EQ(init[2], "yes") << "round " << round << ": verified";
        auto bob = enter(server, kLobby, "bob");
        server.server().membership().BroadCasetMsg(kLobby, engine::MakePushLine("hello"));
        EXPECT_TRUE(ann->waitForMessage("hello"));
        const std::string annId = server.state().FindUserByName(kLobby, "ann").PublicId;
        ann->closeNow();
        EXPECT_TRUE(bob->waitForMessage("userleft|" + annId));
        // A lookup that finds nobody gives a user with an empty UserTag, so this waits until the
        // name is free.
        for (int i = 0; i < 50 && !server.state().FindUserByName(kLobby, "ann").UserTag.empty(); ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(server.state().FindUserByName(kLobby, "ann").UserTag.empty()) << "round " << round;
        bob->closeNow();
        // The room must be empty before the next round, or its "bob" would meet his own name still
        // in use.
        for (int i = 0; i < 50 && !server.state().GetChannel(kLobby).Users.empty(); ++i) std::this_thread::sleep_for(20ms);
    }
    std::size_t told = 0;
    // Adds the comparison as 0 or 1, which counts the lines that name the file.
    for (const std::string& line : server.view().infoLines()) told += line.find("userlogon.log") != std::string::npos;
    EXPECT_EQ(told, 1u);
}

// A flood of wrong passwords for one name from one address is refused before it
// hashes, once the address has spent its budget, on either port; each refused tag is
// used up.
TEST(EntryRules, AFloodOfWrongPasswordsIsRefusedBeforeItHashes) {
    for (const bool viaListenPort : {false, true}) {
        LiveServer server;
        ASSERT_TRUE(server.database().AddUser("ann", "pw", "127.0.0.1"));
        constexpr int kAttempts = 30;
        std::vector<std::unique_ptr<PushClient>> flood;
        // All attempts are opened before the first answer is read. Reading in between would spread
        // them out and give the budget time to refill.
        for (int i = 0; i < kAttempts; ++i) {
            flood.push_back(std::make_unique<PushClient>(viaListenPort ? server.listenPort() : server.sendPort()));
            flood.back()->open(streamQuery(server.issueTag(), kLobby, "ann", "wrong"), viaListenPort ? "/push" : "/");
        }
        int refused = 0;
        for (auto& client : flood) {
            // The result is ignored because a refusal brings no push line and ends the wait by
            // closing; isRefusalPage then sorts the two outcomes.
            client->waitForLines(1, 5s);  // an admitted guest's init, or the refusal and the close
            refused += isRefusalPage(*client, http::texts::kTooManyAttempts.str());
        }
        // With 30 attempts at least 10 must be refused. The exact number depends on how much
        // budget refills during the flood, so only a lower bound is checked.
        EXPECT_GE(refused, kAttempts - 20) << "at most the burst and a few refills were checked; listen port "
                                           << viaListenPort;
        EXPECT_TRUE(server.state().pendingTags().empty()) << viaListenPort;
    }
}

TEST(PushStream, ChatTextReachesThePageUnchanged) {
    LiveServer server;
    auto ann = enter(server, kLobby, "ann");
    // Holds what could end the script's string literal or the script: a quote, closing tags and a
    // backslash. The last two bytes are one GBK character whose second byte equals a backslash, so
    // escaping that looks at single bytes would tear it apart.
    const std::string text = "it's </script><!--<script>alert(1)</script> \\ " + gbk("中文") + "\x95\x5C";
    server.server().membership().BroadCasetMsg(kLobby, engine::MakePushLine(text));
    server.server().membership().BroadCasetMsg(kLobby, engine::MakePushLine("after"));
    // Three opening lines and two broadcasts make five, so the text is message 3. "after" shows
    // that the stream is still read correctly behind it.
    ASSERT_TRUE(ann->waitForLines(5));
    const auto messages = ann->messages();
    EXPECT_EQ(messages[3], text);
    EXPECT_EQ(messages[4], "after");
}

TEST(PushStream, RepeatedOpeningRequestEndsTheStay) {
    LiveServer server;
    auto ann = enter(server, kLobby, "ann");
    auto bob = enter(server, kLobby, "bob");
    const std::string annId = server.state().FindUserByName(kLobby, "ann").PublicId;
    // Sends a second request on the connection that already streams. It carries her public id,
    // which was never issued as a tag, so the login text follows and the connection closes.
    ann->open(streamQuery(annId, kLobby, "ann"));
    EXPECT_TRUE(ann->waitForClose());
    EXPECT_NE(ann->bytes().find(gbk("请先登录再进入！")), std::string::npos);
    EXPECT_TRUE(bob->waitForMessage("userleft|" + annId));
}

TEST(PushStream, ReaderThatStopsReadingIsClosedAndTheOthersGetEveryLine) {
    LiveServer server;  // queue cap 1 MiB
    auto reader = enter(server, kLobby, "reader");
    auto slow = std::make_unique<PushClient>(server.sendPort(), 4096);
    slow->open(streamQuery(server.issueTag(), kLobby, "slow"));
    ASSERT_TRUE(slow->waitForLines(3));
    const std::string slowId = server.state().FindUserByName(kLobby, "slow").PublicId;

    // Far more than the kernel's buffers (tcp_wmem allows the server side up to 4 MiB) and
    // the queue cap of the reader that stopped; paced so that the reader keeps up.
    constexpr int kLines = 12000;
    // At about 1000 bytes a line, 12000 lines make some 12 MB, well above the 4 MiB of kernel
    // buffer and the 1 MiB queue together.
    const std::string filler(1000, 'x');
    // Sending needs a thread of its own so that the main thread can wait on the reader at the same
    // time.
    std::thread sender([&] {
        for (int i = 0; i < kLines; ++i) {
            server.server().membership().BroadCasetMsg(kLobby, engine::MakePushLine(std::to_string(i) + "|" + filler));
            if (i % 20 == 19) std::this_thread::sleep_for(1ms);
        }
    });
    const bool gotLast = reader->waitForMessage(std::to_string(kLines - 1) + "|", 30s);
    // Joined before the ASSERT, because leaving the test with a joinable thread would end the
    // whole process.
    sender.join();
    ASSERT_TRUE(gotLast);
    int expected = 0;
    bool sawLeave = false;
    for (const std::string& m : reader->messages()) {
        sawLeave = sawLeave || m == "userleft|" + slowId;
        // Skips what is not a broadcast of this test, such as the opening lines and the userleft
        // line. The rest must count up from 0 without a gap, a repeat or a swap.
        if (m.find("|" + filler) == std::string::npos) continue;
        EXPECT_EQ(m, std::to_string(expected) + "|" + filler);
        ++expected;
    }
    EXPECT_EQ(expected, kLines);
    EXPECT_TRUE(sawLeave);
    EXPECT_FALSE(reader->closed());
    // The log is written in GBK, so the searched text is converted first.
    EXPECT_NE(server.readLog("Error.log").find(base::utf8ToGbk("已关闭：读取太慢")), std::string::npos);
}

TEST(PushStream, ClosedMemberDoesNotCostTheOthersTheLine) {
    LiveServer server;
    auto ann = enter(server, kLobby, "ann");
    auto bob = enter(server, kLobby, "bob");
    auto cat = enter(server, kLobby, "cat");
    bob->closeNow();
    // Sent right after the close, without waiting for the departure, so the server may still count
    // "bob" as a member. One dead member must not end the round for those after him.
    server.server().membership().BroadCasetMsg(kLobby, engine::MakePushLine("hello"));
    EXPECT_TRUE(ann->waitForMessage("hello"));
    EXPECT_TRUE(cat->waitForMessage("hello"));
}

}  // namespace
