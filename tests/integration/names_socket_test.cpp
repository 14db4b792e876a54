// Names over real sockets: how long texts are cut, how long names may be, and which
// names count as another's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "support/site_kinds.h"
#include "support/socket_world.h"

namespace {

using testing_support::gbk;
using testing_support::LiveServerOptions;
using testing_support::SiteKind;
using testing_support::SocketWorld;
using testing_support::systemNotice;

// Relies on the trip through UTF-8 not giving back a lead byte that has lost its second half, so
// equality means no character was cut.
bool isWholeGbk(const std::string& text) { return base::utf8ToGbk(base::gbkToUtf8(text)) == text; }

// Empty fields are kept and a closing bar yields one more: "a|b|" gives "a", "b" and "". The split
// goes by bytes, and a GBK second byte can equal the bar, so the texts used here must not contain
// such a character.
std::vector<std::string> fieldsOf(const std::string& message) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = message.find('|', from)) != std::string::npos; from = bar + 1)
        fields.push_back(message.substr(from, bar - from));
    fields.push_back(message.substr(from));
    return fields;
}

// Room creation must be allowed, since the cutting test makes rooms both at log-in and by /join;
// the log-on log is what that test reads at its end.
LiveServerOptions creatingRoomsAndLogging() {
    LiveServerOptions options;
    options.configure = [](store::ChatServerCfg& cfg) {
        cfg.AllowCreateChannel = true;
        cfg.LogLogon = true;
    };
    return options;
}

// Every TEST_P below runs twice, once on one node and once on two, so its expectations must hold
// for both.
class NamesOverSockets : public testing_support::EitherSite {};
INSTANTIATE_TEST_SUITE_P(Sites, NamesOverSockets, ::testing::Values(SiteKind::OneNode, SiteKind::TwoNodes),
                         testing_support::siteKindName);

// A missing room gives a text no case expects, so a failure names the room instead of showing an
// empty topic.
std::string topicOf(const engine::RoomStore& rooms, const std::string& name) {
    for (const engine::RoomSummary& room : rooms.roomList())
        if (room.ChannelName == name) return room.Topic;
    return "(no room " + name + ")";
}

// 253 bytes and then a two-byte character: a cut at 254 bytes falls inside it.
std::string overTheEdge(char filler) { return std::string(253, filler) + gbk("啊"); }

// Each text is 255 bytes long. Cutting at 254 would keep the first byte of the last character, so
// the whole character has to go and 253 fillers remain.
TEST_P(NamesOverSockets, LongRoomNamesAndTopicsAreCutOnWholeCharacters) {
    SocketWorld& w = site(creatingRoomsAndLogging());
    const engine::RoomStore& rooms = w.live().server().rooms();
    const std::string lobby = gbk("大厅");
    ASSERT_TRUE(w.enterRegistered("reg", overTheEdge('r')));  // a room made at log-in
    ASSERT_TRUE(w.enter("ann", lobby));
    w.command("ann", "/join " + overTheEdge('j'));
    // The room is addressed by its cut name, 253 letters, because that is the name it is stored
    // under; the 255 bytes typed at log-in would not match it.
    w.command("reg", "/topic " + overTheEdge('t'), std::string(253, 'r'));
    w.heard();

    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"a room made at log-in", rooms.FindUserByTag("", w.tagOf("reg")).ChannelName, std::string(253, 'r')},
        {"a room made by /join", rooms.FindUserByTag("", w.tagOf("ann")).ChannelName, std::string(253, 'j')},
        {"a topic set by /topic", topicOf(rooms, std::string(253, 'r')), std::string(253, 't')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stored, c.expected) << c.name;
        EXPECT_TRUE(isWholeGbk(c.stored)) << c.name;
    }

    // Every field keeps its place: nothing half a character long swallows a separator.
    const std::string whois = w.post({{"action", "/whois reg"}});
    // The message sits inside a script call, so it is taken from "whois|" up to the closing quote
    // and bracket before its fields are counted.
    const std::size_t start = whois.find("whois|");
    ASSERT_NE(start, std::string::npos) << whois;
    EXPECT_EQ(fieldsOf(whois.substr(start, whois.find("')", start) - start)).size(), 9u) << whois;
    const std::string channels = w.post({{"action", "/channellist"}});
    const std::size_t list = channels.find("listchannel('");
    ASSERT_NE(list, std::string::npos) << channels;
    // The opening "listchannel('" is 13 characters long: the text starts 13 past the match, and
    // the same 13 come off the length.
    const std::string listed = channels.substr(list + 13, channels.find("');", list) - list - 13);
    EXPECT_TRUE(isWholeGbk(listed));
    const std::vector<std::string> fields = fieldsOf(listed);
    ASSERT_EQ(fields.size(), 3u * 3u + 1u) << listed;  // three rooms, each name|count|topic|
    // Three fields a room put the second room at 3 to 5 and the third at 6 to 8, with the empty
    // text after the last bar at 9. The indexes thus also depend on the order of the list: reg's
    // room must come before ann's.
    EXPECT_EQ(fields[3], std::string(253, 'r'));
    EXPECT_EQ(fields[5], std::string(253, 't'));
    EXPECT_EQ(fields[6], std::string(253, 'j'));

    const std::string logon = w.readLogs("userlogon.log");
    EXPECT_TRUE(isWholeGbk(logon));
    // The label must follow the last letter directly. A leftover half character would stand
    // between them and spoil the label's first character.
    EXPECT_NE(logon.find(std::string(253, 'r') + gbk("　时间:")), std::string::npos) << logon;
}

// The limit counts characters, not bytes: 20 Chinese characters take 40 bytes in GBK and still
// pass, while 21 letters fail. An entry over the limit is not turned away; the chatter comes in
// under a guest name.
TEST_P(NamesOverSockets, NamesLongerThanTwentyCharactersAreRefusedOnEveryPath) {
    SocketWorld& w = site(creatingRoomsAndLogging());
    const std::string lobby = gbk("大厅");
    const std::string guest = "init|" + gbk("过客");
    ASSERT_TRUE(w.enter("ann", lobby));
    std::string chinese20;
    for (int i = 0; i < 20; ++i) chinese20 += gbk("名");

    enum class Path { Enter, EnterRegistered, Nick, Register };
    struct Case {
        const char* name;
        Path path;
        std::string nick;
        std::string heard;  // the start of what the chatter or the page gets
    };
    // The rows run in order on one server. The /nick that succeeds comes after the one that fails
    // because it renames ann, and her id is read here, while the table is built, before either
    // runs.
    const Case cases[] = {
        {"entry, 20 Chinese characters", Path::Enter, chinese20, "init|" + chinese20 + "|"},
        {"entry, 21 Chinese characters", Path::Enter, chinese20 + gbk("名"), guest},
        {"entry, 21 letters", Path::Enter, std::string(21, 'e'), guest},
        {"entry, 8000 letters", Path::Enter, std::string(8000, 'x'), guest},
        // Stored before the limit: whoever proves it still enters under it.
        {"entry, a registered name of 25 letters", Path::EnterRegistered, std::string(25, 'r'),
         "init|" + std::string(25, 'r') + "|yes|"},
        {"/nick, 21 letters", Path::Nick, std::string(21, 'n'), systemNotice("沃岑提示：改名字失败，名称最多20个字符！")},
        {"/nick, 20 letters", Path::Nick, std::string(20, 'n'), "changename|" + w.idOf("ann") + "|" + std::string(20, 'n')},
        {"/register, 21 letters", Path::Register, std::string(21, 'g'), gbk("用户名称最多20个字符！")},
        {"/register, 20 letters", Path::Register, std::string(20, 'g'), gbk("成功注册用户：") + std::string(20, 'g')},
    };
    for (const Case& c : cases) {
        switch (c.path) {
            case Path::Enter:
            case Path::EnterRegistered: {
                if (c.path == Path::Enter) w.enter(c.nick, lobby);
                else w.enterRegistered(c.nick, lobby);
                // The stream is looked up by the name asked for, even when the server gave a guest
                // name instead; its first message tells which name was granted.
                const auto& messages = w.streamOf(c.nick).messages();
                ASSERT_FALSE(messages.empty()) << c.name;
                // With a start of 0, rfind tries only the beginning, so 0 means "starts with". The
                // output is cut to 80 bytes to keep the 8000-letter name out of it.
                EXPECT_EQ(messages[0].rfind(c.heard, 0), 0u) << c.name << ": " << messages[0].substr(0, 80);
                break;
            }
            case Path::Nick: {
                w.command("ann", "/nick " + c.nick);
                const std::vector<std::string> heard = w.heard()["ann"];
                ASSERT_FALSE(heard.empty()) << c.name;
                // Lines from the entry rows may be waiting as well, so only the last one is taken
                // as the answer.
                EXPECT_EQ(heard.back().rfind(c.heard, 0), 0u) << c.name << ": " << heard.back().substr(0, 80);
                break;
            }
            case Path::Register: {
                const std::string page = w.post({{"action", "/register " + c.nick + " secret"}});
                EXPECT_NE(page.find(c.heard), std::string::npos) << c.name;
                // Counting bytes is enough here because the /register rows use plain letters; a
                // Chinese name would need its characters counted.
                EXPECT_EQ(w.live().database().UserExists(c.nick), c.nick.size() <= 20) << c.name;
                break;
            }
        }
    }
}

TEST_P(NamesOverSockets, LookAlikesOfRegisteredAndOnlineNamesAreTaken) {
    SocketWorld& w = site(creatingRoomsAndLogging());
    const std::string lobby = gbk("大厅");
    auto& db = w.live().database();
    // boss is registered but not online, while ann is online but not registered, so the two
    // reasons for refusing a name are tested apart.
    ASSERT_TRUE(db.AddUser("boss", "bosspw", "127.0.0.1"));
    ASSERT_TRUE(db.SetSysOp("boss", true));
    ASSERT_TRUE(w.enter("ann", lobby));
    ASSERT_TRUE(w.enter("eve", lobby));
    const std::string guest = "init|" + gbk("过客");
    const std::string registered = systemNotice("<font color=green>沃岑提示：名称:");
    const std::string inUse = systemNotice("<font color=green>沃岑提示：系统目前已经有此名称:");

    enum class Path { Enter, Nick, Register };
    struct Case {
        const char* name;
        Path path;
        std::string nick;   // typed by eve (/nick) or a newcomer
        std::string heard;  // the start of what the chatter or the page gets
    };
    // The row for boss itself stands last: until then boss is offline, and its look-alikes can be
    // refused only for the registered name. "bossy" shows that merely starting with a taken name
    // does no harm.
    const Case cases[] = {
        {"capital first letter", Path::Enter, "Boss", guest},
        {"capitals", Path::Enter, "BOSS", guest},
        {"full-width letters", Path::Enter, gbk("ｂｏｓｓ"), guest},
        {"Cyrillic o", Path::Enter, gbk("bоss"), guest},
        {"Greek capitals", Path::Enter, gbk("ΒΟSS"), guest},
        {"trailing ideographic space", Path::Enter, gbk("boss　"), guest},
        {"full-width zero", Path::Enter, gbk("b０ss"), guest},
        {"an online name in capitals", Path::Enter, "ANN", guest},
        {"an online name in full width", Path::Enter, gbk("ａｎｎ"), guest},
        {"a name of its own", Path::Enter, "bossy", "init|bossy|"},
        {"/nick to a look-alike", Path::Nick, "Boss", registered},
        {"/nick to a look-alike with the password", Path::Nick, gbk("bоss bosspw"), registered},
        {"/nick to an online look-alike", Path::Nick, "ANN", inUse},
        {"/register a look-alike", Path::Register, "BOSS", gbk("已经被注册")},
        {"/register a full-width look-alike", Path::Register, gbk("ｂｏｓｓ"), gbk("已经被注册")},
        {"the registered name itself", Path::Enter, "boss", "init|boss|yes|yes|"},
    };
    for (const Case& c : cases) {
        switch (c.path) {
            case Path::Enter: {
                // Only the exact name comes with the password; the look-alikes arrive without one.
                w.enter(c.nick, lobby, c.nick == "boss" ? "bosspw" : "");
                const auto& messages = w.streamOf(c.nick).messages();
                ASSERT_FALSE(messages.empty()) << c.name;
                EXPECT_EQ(messages[0].rfind(c.heard, 0), 0u) << c.name << ": " << messages[0];
                break;
            }
            case Path::Nick: {
                w.command("eve", "/nick " + c.nick);
                const std::vector<std::string> heard = w.heard()["eve"];
                ASSERT_FALSE(heard.empty()) << c.name;
                EXPECT_EQ(heard.back().rfind(c.heard, 0), 0u) << c.name << ": " << heard.back();
                break;
            }
            case Path::Register: {
                const std::string page = w.post({{"action", "/register " + c.nick + " secret"}});
                EXPECT_NE(page.find(c.heard), std::string::npos) << c.name;
                // Goes by exact spelling: boss is in the database, yet BOSS must not be found
                // there.
                EXPECT_FALSE(db.UserExists(c.nick)) << c.name;
                break;
            }
        }
    }
    // Three /nick attempts were refused, one of them with boss's password. Looking her up by tag
    // finds eve under whatever name she has now, so a rename that slipped through would show.
    EXPECT_EQ(w.live().server().rooms().FindUserByTag("", w.tagOf("eve")).NickName, "eve");
}

}  // namespace
