/*
 * Drives chat commands such as /filter, /whois, /join and /nick through a small world of two rooms
 * and four chatters and checks who is told what. For a sender with a stream, the answer goes down
 * that FakeStream as text lines while the HTTP request gets the short header; a whois without a
 * log-in is answered on the request's connection instead. The tables build a fresh RoomWorld for
 * each case, except the filter steps, which share one and depend on their order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "commands/push_texts.h"
#include "commands/room_commands.h"
#include "engine/push_line.h"
#include "http/responses.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::FakeStream;
using testing_support::formParams;
using Lines = std::vector<std::string>;
namespace notice = commands::notice;

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }
std::string system(const std::string& text) { return "system|" + text; }

// lobby: ann (operator), bob, cat; hall: dan. Streams from distinct addresses.
struct RoomWorld {
    // A chatter is known by two keys: the usertag, such as tbob, with which a request names its
    // sender, and the id, such as id-bob, which appears in lines sent to others and names a
    // target.
    CommandWorld world;
    std::shared_ptr<FakeStream> ann, bob, cat, dan;

    // Lobby must be added first: the list test expects it before hall, and the renaming test
    // changes rooms[0] as bob's room.
    RoomWorld() {
        world.addRoom("lobby");
        world.addRoom("hall");
        ann = world.join("lobby", "ann", "tann", true);
        bob = world.join("lobby", "bob", "tbob");
        cat = world.join("lobby", "cat", "tcat");
        dan = world.join("hall", "dan", "tdan");
        world.state.grantOperator("lobby", "tann");
    }
    // Sends one command as a form. The channel is lobby unless given, whoever sends it, so a
    // command from a chatter in hall needs it passed.
    std::unique_ptr<testing_support::RecordingConnection> run(const std::string& action, const std::string& from,
                                                              const std::string& to = "",
                                                              const std::string& channel = "lobby") {
        return world.run(formParams({{"action", action}, {"usertag", from}, {"tousertag", to}, {"channel", channel}}));
    }
};

TEST(FilterCommands, OrderOfTestsAndTheList) {
    struct Step {
        const char* action;
        const char* to;
        std::string told;     // to bob
        std::string list;     // bob's filter list afterwards
    };
    // Each step starts from the list the step before it left. A target is found only by an id
    // present in the request's room, and one's own id is refused. The list holds each id followed
    // by |, so removing id-ann from id-ann|id-cat| leaves id-cat|.
    const std::vector<Step> steps = {
        {"/filter", "", system(notice::kFilterTargetOffline), ""},
        {"/filter", "id-dan", system(notice::kFilterTargetOffline), ""},  // not in the request room
        {"/filter", "tann", system(notice::kFilterTargetOffline), ""},  // a usertag names nobody
        {"/filter", "id-bob", system(notice::kFilterSelf), ""},
        {"/filter", "id-ann", system(notice::filtered("ann")), "id-ann|"},
        {"/filter", "id-ann", system(notice::alreadyFiltered("ann")), "id-ann|"},
        {"/filter", "id-cat", system(notice::filtered("cat")), "id-ann|id-cat|"},
        {"/unfilter", "id-bob", system(notice::notFiltered("bob")), "id-ann|id-cat|"},
        {"/unfilter", "", system(notice::kUnfilterTargetOffline), "id-ann|id-cat|"},
        {"/filterlist", "", "filterlist|id-ann|id-cat|", "id-ann|id-cat|"},
        {"/unfilter", "id-ann", system(notice::unfiltered("ann")), "id-cat|"},
        {"/unfilter", "id-ann", system(notice::notFiltered("ann")), "id-cat|"},
    };
    RoomWorld w;
    for (const Step& s : steps) {
        // Messages pile up in the shared stream; counting from here shows that each command adds
        // exactly one.
        const std::size_t before = w.bob->messages().size();
        auto connection = w.run(s.action, "tbob", s.to);
        const Lines told = w.bob->messages();
        ASSERT_EQ(told.size(), before + 1) << s.action << " " << s.to;
        EXPECT_EQ(told.back(), s.told) << s.action << " " << s.to;
        EXPECT_EQ(w.world.state.FindUserByTag("", "tbob").FilterList, s.list) << s.action << " " << s.to;
        EXPECT_EQ(connection->writes(), Lines{std::string(http::ShortHeader())}) << s.action;
    }
    EXPECT_TRUE(w.ann->messages().empty());
}

TEST(FilterCommands, UnfilterOfTheMiddleOfThreeKeepsTheOthers) {
    RoomWorld w;
    // The list is set directly, so id-zed, an id of nobody here, can follow the middle entry and
    // must survive its removal.
    w.world.state.setFilterList("lobby", "tbob", "id-ann|id-cat|id-zed|");
    w.run("/unfilter", "tbob", "id-cat");
    EXPECT_EQ(w.world.state.FindUserByTag("", "tbob").FilterList, "id-ann|id-zed|");
}

TEST(RoomCommands, ASenderWithoutStreamIsToldToLogInAgain) {
    const std::string page = gbk("<script language=javascript>alert(\"你已经掉线，请重新登录！\");</script>");
    for (const char* word : {"/nick x", "/join x", "/list", "/invite ann", "/filter", "/unfilter", "/filterlist"}) {
        RoomWorld w;
        auto connection = w.run(word, "tnobody", "tann");
        const Lines writes = connection->writes();
        ASSERT_EQ(writes.size(), 3u) << word;
        EXPECT_EQ(writes[0], http::ShortHeader()) << word;
        EXPECT_EQ(writes[2].find(page), 0u) << word;
        EXPECT_TRUE(w.ann->messages().empty()) << word;
    }
}

TEST(Whois, AnswersWithoutALogInAndMasksTheAddressForAllButOperators) {
    // "<when>" stands for the JoinTime of the chatter looked for, in the case's own world.
    const std::string danMasked = "whois|dan|yes|hall|male|127.0.0.*|no|no|<when>";
    struct Case {
        const char* name;
        const char* action;
        const char* from;
        std::string answer;
    };
    const Case cases[] = {
        {"a chatter sees the address masked", "/whois dan", "tbob", danMasked},
        {"an operator of the chatter's room sees it whole", "/whois cat", "tann",
         "whois|cat|yes|lobby|male|127.0.0.1|no|no|<when>"},
        {"an operator of another room sees it masked", "/whois dan", "tann", danMasked},
        {"nobody bears the name", "/whois zed", "tbob", "whois|zed|no||||||"},
        {"the name looked for is escaped", "/whois <b>", "tbob", "whois|&lt;b&gt;|no||||||"},
        {"no name", "/whois", "tbob", system(notice::kWhoisNoName)},
        {"no log-in: on the request", "/whois dan", "", danMasked},
        {"no log-in, no name: on the request", "/whois ", "", system(notice::kWhoisNoName)},
    };
    for (const Case& c : cases) {
        RoomWorld w;
        std::string answer = c.answer;
        // c.action + 7 skips "/whois " to reach the name, and 6 is the length of <when>. The time
        // must be read from this case's world, since the chatters join anew in each one.
        if (const std::size_t at = answer.find("<when>"); at != std::string::npos)
            answer.replace(at, 6, base::formatDateTime(w.world.state.FindUserByName("", c.action + 7).JoinTime));
        auto connection = w.run(c.action, c.from, "", c.from[0] ? "lobby" : "");
        const std::string tag = c.from;
        // Without a log-in there is no stream to answer on, so the answer follows the header on
        // the request as a push line and the connection is closed.
        if (tag.empty()) {
            EXPECT_EQ(connection->trace(),
                      (Lines{std::string(http::ShortHeader()), engine::MakePushLine(answer), "<close>"}))
                << c.name;
            continue;
        }
        // Handles just the two senders used above; a case from anyone else would be checked
        // against bob's stream.
        const auto& stream = tag == "tann" ? w.ann : w.bob;
        EXPECT_EQ(stream->messages(), Lines{answer}) << c.name;
        EXPECT_EQ(connection->writes(), Lines{std::string(http::ShortHeader())}) << c.name;
    }
}

// What follows the last dot or colon becomes a star, and an empty address becomes a star alone.
TEST(Whois, MaskedAddresses) {
    EXPECT_EQ(commands::maskedIp("10.1.2.3"), "10.1.2.*");
    EXPECT_EQ(commands::maskedIp("::1"), "::*");
    EXPECT_EQ(commands::maskedIp(""), "*");
}

TEST(Invite, TheNoteIsItsFirstWordEscapedAndTheSenderIsTold) {
    struct Case {
        const char* action;
        Lines dan;
        Lines bob;
    };
    // The name is looked up across rooms, so bob in lobby reaches dan in hall. Only the first word
    // after it is kept: "come <now> please" becomes "come". With no note the line ends after the
    // room, without a trailing |.
    const Case cases[] = {
        {"/invite dan come <now> please", {"invite|bob|lobby|come"}, {system(notice::inviteSent("dan"))}},
        {"/invite dan <b>", {"invite|bob|lobby|&lt;b&gt;"}, {system(notice::inviteSent("dan"))}},
        {"/invite dan", {"invite|bob|lobby"}, {system(notice::inviteSent("dan"))}},
        {"/invite dan ", {"invite|bob|lobby"}, {system(notice::inviteSent("dan"))}},
        {"/invite zed'", {}, {system(notice::inviteNotFound("zed&#39;"))}},
        {"/invite", {}, {system(notice::kInviteNoName)}},
    };
    for (const Case& c : cases) {
        RoomWorld w;
        w.run(c.action, "tbob");
        EXPECT_EQ(w.dan->messages(), c.dan) << c.action;
        EXPECT_EQ(w.bob->messages(), c.bob) << c.action;
    }
}

TEST(RoomLists, ListAndChannelList) {
    RoomWorld w;
    // The topic holds a quote and a closing script tag, either of which would break the script
    // string that the page puts it in.
    w.world.state.setTopic("lobby", "it's </script>");
    w.run("/list", "tbob");
    EXPECT_EQ(w.bob->messages(), Lines{"channellist|lobby|3|hall|1|"});

    // This request carries no usertag; the list comes back as a page on its own connection. The
    // quote is escaped as \' and the < as \x3C, and hall's empty topic leaves two bars at the end.
    auto page = w.world.run(formParams({{"action", "/channellist"}}));
    const std::string bytes = page->bytes();
    EXPECT_EQ(bytes.find(http::ShortHeader()), std::string::npos) << "no short header";
    EXPECT_NE(bytes.find("<script language=\"javascript\">parent.listchannel('lobby|3|it\\'s \\x3C/script>|hall|1||');"
                         "</script>"),
              std::string::npos)
        << bytes;
    EXPECT_FALSE(page->isOpen());
}

// Join's answers in order, to the mover and to both rooms.
TEST(Join, RefusalsAndTheLinesOfAMove) {
    RoomWorld w;
    struct Case {
        const char* action;
        Lines bob;
    };
    const Case refusals[] = {
        {"/join", {system(notice::kJoinNoName)}},
        {"/join ", {system(notice::kJoinNoName)}},
        {"/join lobby", {system(notice::kJoinSameRoom)}},
        {"/join a|b", {system(notice::kNameSpecialCharacters)}},
        {"/join <i>", {system(notice::kNameSpecialCharacters)}},
    };
    // A fresh world for each refusal keeps bob's stream to a single notice and leaves w untouched
    // for the move below.
    for (const Case& c : refusals) {
        RoomWorld fresh;
        fresh.run(c.action, "tbob");
        EXPECT_EQ(fresh.bob->messages(), c.bob) << c.action;
        EXPECT_EQ(fresh.world.state.FindUserByTag("", "tbob").ChannelName, "lobby") << c.action;
    }

    w.run("/join hall", "tbob");
    const Lines bob = w.bob->messages();
    ASSERT_EQ(bob.size(), 3u);
    // The mover hears in order where it now is, who is there, and the line that announces it. The
    // list already counts bob, and the announcement goes to everyone in the new room, bob
    // included.
    EXPECT_EQ(bob[0], "init|bob|no|no|127.0.0.1|hall|");
    EXPECT_EQ(bob[1], "showuserlist|dan|id-dan|male|no|no|bob|id-bob|male|no|no");
    EXPECT_EQ(bob[2], "addchannel|bob|id-bob|male|no|no");
    EXPECT_EQ(w.dan->messages(), Lines{"addchannel|bob|id-bob|male|no|no"});
    EXPECT_EQ(w.ann->messages(), Lines{"leftchannel|id-bob|hall"});
    EXPECT_EQ(w.cat->messages(), Lines{"leftchannel|id-bob|hall"});
}

TEST(Join, TheRoomsOwnRefusalsLeaveTheMoverWhereItWas) {
    struct Case {
        const char* name;
        std::function<void(engine::Channel&)> change;
        std::string told;
    };
    // Hall already holds dan, so a limit of 1 makes it full. Fullness is told before the lock, and
    // an operator entry for bob gets past the lock, the limit and the ban together.
    const Case cases[] = {
        {"locked", [](engine::Channel& r) { r.Locked = true; }, system(notice::kJoinLocked)},
        {"full", [](engine::Channel& r) { r.MaxUserCount = 1; }, system(notice::kJoinRoomFull)},
        {"full and locked: full is told", [](engine::Channel& r) { r.MaxUserCount = 1; r.Locked = true; },
         system(notice::kJoinRoomFull)},
        {"the mover's address is banned", [](engine::Channel& r) { r.BanIps = {"127.0.0.1"}; },
         system(gbk("沃岑提示：你的IP地址被此房间封锁，不能进入！"))},
        {"an operator entry made in the chat opens a locked, full, banning room",
         [](engine::Channel& r) { r.Locked = true; r.MaxUserCount = 1; r.BanIps = {"127.0.0.1"}; r.Ops = {{"bob", false}}; },
         "init|bob|no|yes|127.0.0.1|hall|"},
    };
    for (const Case& c : cases) {
        RoomWorld w;
        std::vector<engine::Channel> rooms = w.world.state.snapshot();
        for (engine::Channel& r : rooms)
            if (r.ChannelName == "hall") c.change(r);
        w.world.state.loadRooms(rooms);
        w.run("/join hall", "tbob");
        const Lines bob = w.bob->messages();
        ASSERT_FALSE(bob.empty()) << c.name;
        EXPECT_EQ(bob[0], c.told) << c.name;
        // rfind with position 0 tests for the prefix: an expected init line means the move
        // succeeds, and then ann gets exactly one line, the one about bob leaving.
        const bool moved = c.told.rfind("init|", 0) == 0;
        EXPECT_EQ(w.world.state.FindUserByTag("", "tbob").ChannelName, moved ? "hall" : "lobby") << c.name;
        EXPECT_EQ(w.ann->messages().size(), moved ? 1u : 0u) << c.name;
    }
}

TEST(Join, OpeningARoomAndItsLimits) {
    struct Case {
        const char* name;
        bool allowCreate;
        int rooms;  // rooms added beyond the two
        Lines bob;
    };
    // The world starts with two rooms, so kMaxChannels - 2 more fill the table exactly.
    const Case cases[] = {
        {"creating is off", false, 0, {system(notice::kJoinCreateOff)}},
        {"the table is full", true, engine::kMaxChannels - 2, {system(notice::kJoinTooManyRooms)}},
        {"opened", true, 0, {}},
    };
    for (const Case& c : cases) {
        RoomWorld w;
        store::ChatServerCfg cfg = w.world.state.config();
        cfg.AllowCreateChannel = c.allowCreate;
        w.world.state.setConfig(cfg);
        for (int i = 0; i < c.rooms; ++i) w.world.addRoom("r" + std::to_string(i));
        // Goes past RoomWorld::run because that has no parameter for the address the request comes
        // from.
        w.world.run(formParams({{"action", "/join nook"}, {"usertag", "tbob"}, {"channel", "lobby"}}), "10.9.9.9");
        if (!c.bob.empty()) {
            EXPECT_EQ(w.bob->messages(), c.bob) << c.name;
            EXPECT_FALSE(w.world.state.roomSummary("nook")) << c.name;
            continue;
        }
        const engine::Channel nook = w.world.state.GetChannel("nook");
        EXPECT_EQ(nook.Owner, "bob");
        EXPECT_EQ(nook.Topic, "bob" + gbk("的温馨小屋"));
        // The founder becomes the new room's one operator, as an ordinary operator and not a
        // system one.
        ASSERT_EQ(nook.Ops.size(), 1u);
        EXPECT_FALSE(nook.Ops[0].IsSysOp);
        ASSERT_EQ(nook.Users.size(), 1u);
        EXPECT_TRUE(nook.Users[0].IsOp);
        EXPECT_EQ(nook.Users[0].Ip, "10.9.9.9") << "the request's address";
        const Lines bob = w.bob->messages();
        ASSERT_EQ(bob.size(), 2u) << "a room of one gets no addchannel";
        EXPECT_EQ(bob[0], "init|bob|no|no|127.0.0.1|nook|bob" + gbk("的温馨小屋　　由") + "bob" + gbk("创建于") +
                              base::formatShortDate(nook.CreateTime) + gbk("日."));
        EXPECT_EQ(bob[1], "showuserlist|bob|id-bob|male|yes|no");
        EXPECT_EQ(w.ann->messages(), Lines{"leftchannel|id-bob|nook"});
        EXPECT_FALSE(w.world.state.GetChannel("lobby").Users.empty());
    }
}

TEST(Join, ALongRoomNameIsCutOnAWholeCharacter) {
    RoomWorld w;
    store::ChatServerCfg cfg = w.world.state.config();
    cfg.AllowCreateChannel = true;
    w.world.state.setConfig(cfg);
    // The single x shifts the two-byte characters to odd offsets. Without it a cut at 254 bytes
    // would fall between two characters and test nothing; with it the 254th byte opens a character
    // and must go too, leaving 1 + 2 * 126 = 253.
    std::string name = "x";
    while (name.size() < 300) name += gbk("房");  // 1 + 2n bytes: the 254th byte is a lead byte
    w.run("/join " + name, "tbob");
    const std::string room = w.world.state.FindUserByTag("", "tbob").ChannelName;
    EXPECT_EQ(room.size(), 253u);
    EXPECT_EQ(room, name.substr(0, 253));
}

TEST(Nick, StepsInOrder) {
    struct Case {
        const char* name;
        const char* action;
        bool renameOn;
        Lines room;  // what ann, bob and cat each get
        Lines bob;   // bob's own notices, when not the room's
        const char* nickAfter;
    };
    const std::string registered = system(notice::nameRegistered("reg"));
    // The last two fields of the changename line tell a system operator and a registered name: reg
    // gives no|yes, root yes|yes, zed no|no. A lead byte alone is refused; in that line it would
    // pair with the | after it and swallow the separator.
    const Case cases[] = {
        {"renaming is off", "/nick zed", false, {}, {system(notice::kRenameOff)}, "bob"},
        {"no name", "/nick", true, {}, {system(notice::kRenameNoName)}, "bob"},
        {"empty name", "/nick ", true, {}, {system(notice::kRenameNoName)}, "bob"},
        {"markup in the name", "/nick <b>", true, {}, {system(notice::kNameSpecialCharacters)}, "bob"},
        {"a control character", "/nick a\tb", true, {}, {system(notice::kNameSpecialCharacters)}, "bob"},
        {"one's own name", "/nick bob", true, {}, {system(notice::nameInUse("bob"))}, "bob"},
        {"a name in another room", "/nick dan", true, {}, {system(notice::nameInUse("dan"))}, "bob"},
        {"registered, no password", "/nick reg", true, {}, {registered}, "bob"},
        {"registered, wrong password", "/nick reg nope", true, {}, {system(notice::kWrongPassword)}, "bob"},
        {"registered, right password", "/nick reg pw", true, {"changename|id-bob|reg|no|yes"}, {}, "reg"},
        {"a system operator's name", "/nick root rootpw", true, {"changename|id-bob|root|yes|yes"}, {}, "root"},
        {"a free name", "/nick zed", true, {"changename|id-bob|zed|no|no"}, {}, "zed"},
        // A whole character whose trail byte is '|' is no separator.
        {"a trail byte equal to |", "/nick z\x81\x7C", true, {"changename|id-bob|z\x81\x7C|no|no"}, {}, "z\x81\x7C"},
        {"a lead byte alone", "/nick z\x81", true, {}, {system(notice::kNameSpecialCharacters)}, "bob"},
    };
    for (const Case& c : cases) {
        RoomWorld w;
        w.world.db.users["reg"] = {"pw"};
        w.world.db.users["root"] = {"rootpw", true};
        if (!c.renameOn) {
            std::vector<engine::Channel> rooms = w.world.state.snapshot();
            rooms[0].Flags.PmtChgName = false;
            w.world.state.loadRooms(rooms);
        }
        w.run(c.action, "tbob");
        const Lines bob = w.bob->messages();
        // An empty room list means the others hear nothing and bob gets only his own notice;
        // otherwise bob gets the same line as the room and nothing more.
        EXPECT_EQ(bob, c.room.empty() ? c.bob : c.room) << c.name;
        EXPECT_EQ(w.ann->messages(), c.room) << c.name;
        EXPECT_TRUE(w.dan->messages().empty()) << c.name;
        EXPECT_EQ(w.world.state.FindUserByTag("", "tbob").NickName, c.nickAfter) << c.name;
        // Neither the wrong password nor root's right one may be echoed in a line bob receives.
        for (const char* text : {"nope", "rootpw"})
            for (const std::string& line : bob) EXPECT_EQ(line.find(text), std::string::npos) << c.name;
    }
}

}  // namespace
