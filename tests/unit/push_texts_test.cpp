/*
 * Compares the texts pushed to clients with their expected wire form, byte for byte. Expected
 * texts are written in UTF-8 and turned into GBK by expectMessages, so each table row pairs a
 * built message with readable source text. The kinds come first, then the fixed texts and notices,
 * and last the user list, which is made from rooms loaded into a ChatState.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "commands/push_texts.h"
#include "engine/chat_state.h"
#include "engine/engine_messages.h"

namespace {

using namespace commands;

// 2023-03-15 12:01:02.
constexpr base::DateTime kAt = 45000.0 + (12 * 3600 + 60 + 2) / 86400.0;

// Arguments with Chinese text are converted with this before they reach a builder, because the
// finished message is compared as GBK throughout.
std::string gbk(std::string_view utf8) { return base::utf8ToGbk(utf8); }

engine::UserInfo user(std::string nick, std::string tag, bool isOp, bool verified) {
    engine::UserInfo u;
    u.NickName = std::move(nick);
    // Must come before the tag is moved from on the next line, or the id would be built from a
    // moved-from string.
    u.PublicId = "p" + tag;  // lists show this, never the tag
    u.UserTag = std::move(tag);
    u.Sex = "male";
    u.IsOp = isOp;
    u.Verified = verified;
    return u;
}

engine::Channel room(std::string name, std::vector<engine::UserInfo> users = {}) {
    engine::Channel c;
    c.ChannelName = std::move(name);
    c.Users = std::move(users);
    return c;
}

// A summary carries the number of members, not the members themselves, so no users are needed
// here.
engine::RoomSummary listing(std::string name, std::size_t members) {
    engine::RoomSummary r;
    r.ChannelName = std::move(name);
    r.memberCount = members;
    return r;
}

struct MessageCase {
    const char* name;
    // GBK bytes as they would be sent, unlike the expected text below, which is converted at
    // comparison.
    std::string built;
    std::string expectedUtf8;
};

void expectMessages(const std::vector<MessageCase>& cases) {
    // Uses EXPECT, so one wrong row does not hide the others, and prints the built text back in
    // UTF-8 to make a failure readable.
    for (const auto& c : cases)
        EXPECT_EQ(c.built, gbk(c.expectedUtf8)) << c.name << ": " << base::gbkToUtf8(c.built);
}

TEST(PushTexts, KindsPlaceTheirFieldsInOrder) {
    // Three different values, so two fields that change places show up in the expected text.
    const ChatLook look{.color = "red", .act = "0", .face = "1"};
    // Operator but not verified: the two flags differ, so "yes|no" also proves their order.
    engine::UserInfo ann = user("Ann", "t1", true, false);
    // Channel, address and join time are set for the whois row, which prints all three.
    ann.ChannelName = gbk("大厅");
    ann.Ip = "10.0.0.7";
    ann.JoinTime = kAt;

    // The second room has no members and must still be listed, with a count of 0.
    const std::vector<engine::RoomSummary> two{listing(gbk("大厅"), 2), listing("b", 0)};
    const std::vector<engine::RoomSummary> one{listing("a", 1)};

    // The time stamp follows the spoken text, not the message's end: in "public" both fall
    // together, but in "selfback" and "toyou" the look and a last field come after it. The lists
    // end differently too. "channellist" closes every room with a bar, "listban" puts a bar before
    // each address and so ends without one, and "filterlist" passes on a string that already has
    // its bars.
    expectMessages({
        {"public to all", pushPublicToAll("Ann", "t1", look, "hello", kAt),
         "public|Ann|t1|大家||red|0|1|hello<font class=\"time\">(12:01:02)</font>"},
        {"public addressed", pushPublic("Ann", "t1", "Bob", "t2", look, "hi", kAt),
         "public|Ann|t1|Bob|t2|red|0|1|hi<font class=\"time\">(12:01:02)</font>"},
        {"selfback", pushSelfBack("t2", "Bob", "hi", look, "yes", kAt),
         "selfback|t2|Bob|hi<font class=\"time\">(12:01:02)</font>|red|0|1|yes"},
        {"toyou", pushToYou("t1", "Ann", "hi", look, "no", kAt),
         "toyou|t1|Ann|hi<font class=\"time\">(12:01:02)</font>|red|0|1|no"},
        {"a bar in the text is not escaped", pushPublicToAll("Ann", "t1", look, "a|b", kAt),
         "public|Ann|t1|大家||red|0|1|a|b<font class=\"time\">(12:01:02)</font>"},
        // Verified before operator in "init" only.
        {"init", engine::pushInit("Ann", true, false, "10.0.0.7", gbk("大厅"), "topic"),
         "init|Ann|yes|no|10.0.0.7|大厅|topic"},
        {"adduser", engine::pushAddUser(ann), "adduser|Ann|pt1|male|yes|no"},
        {"addchannel", pushAddChannel(ann), "addchannel|Ann|pt1|male|yes|no"},
        {"changename", pushChangeName("t1", "Bob", true, false), "changename|t1|Bob|yes|no"},
        {"leftchannel", pushLeftChannel("t1", "b"), "leftchannel|t1|b"},
        {"userleft", engine::pushUserLeft("t1"), "userleft|t1"},
        {"kick", pushKick("Op"), "kick|Op"},
        {"ban", pushBan("Op"), "ban|Op"},
        {"op", pushOp("t1"), "op|t1"},
        {"unop", pushUnop("t1"), "unop|t1"},
        {"broadcast", pushBroadcast("news", "Op"), "broadcast|news<font size=2 color=#FF80FF>(Op)</font>"},
        {"whois found", pushWhoisFound(ann), "whois|Ann|yes|大厅|male|10.0.0.7|yes|no|2023-03-15 12:01:02"},
        {"whois unknown", pushWhoisUnknown("Zed"), "whois|Zed|no||||||"},
        {"invite with note", pushInvite("Ann", "a", "come"), "invite|Ann|a|come"},
        {"invite without note", pushInvite("Ann", "a"), "invite|Ann|a"},
        {"channellist two rooms", pushChannelList(two), "channellist|大厅|2|b|0|"},
        {"channellist one room", pushChannelList(one), "channellist|a|1|"},
        {"channellist no rooms", pushChannelList({}), "channellist|"},
        {"filterlist", pushFilterList("t1|t2|"), "filterlist|t1|t2|"},
        {"filterlist empty", pushFilterList(""), "filterlist|"},
        {"listban", pushListBan({"10.0.0.1", "10.0.0.2"}), "listban|10.0.0.1|10.0.0.2"},
        {"listban empty", pushListBan({}), "listban"},
        {"system", pushSystem("hi"), "system|hi"},
        {"keep-alive", std::string(engine::kNop), "Nop|Nop"},
        {"restart", kRestartNotice, "沃岑|<font color=red>由于系统故障，重新启动服务器</font>"},
        {"wrong command", kWrongCommand, "系统|沃岑提示：错误的命令！"},
        {"time stamp", timeStamp(kAt), "<font class=\"time\">(12:01:02)</font>"},
        {"room description", engine::roomDescription(gbk("欢迎"), "Ann", kAt), "欢迎　　由Ann创建于2023-03-15日."},
    });
}

TEST(PushTexts, FixedTextsAreGbkOnTheWire) {
    // 大家 and the ideographic space in GBK, not UTF-8 passed through.
    EXPECT_EQ(kEveryone.str(), "\xB4\xF3\xBC\xD2");
    // Two ideographic spaces in a row, two bytes each in GBK. With empty texts around them, the
    // match can only come from the fixed part.
    EXPECT_NE(engine::roomDescription("", "", kAt).find("\xA1\xA1\xA1\xA1"), std::string::npos);
}

TEST(PushTexts, NoticesKeepTheirOwnSpellingAndPunctuation) {
    // Some notices are wrapped in pushSystem and gain "system|" in front; the others are compared
    // as bare text. Every string is compared whole, so a colon or exclamation mark that changes
    // between ASCII and full width fails its row.
    expectMessages({
        {"guest refused", pushSystem(notice::kGuestMayNotSpeak),
         "system|<font color=Red>系统禁止游客发言，请先<a href=\"register.htm\" target=\"_Top\">注册</a>后进入！</font>"},
        {"filtered", pushSystem(notice::filteredBy("Bob")), "system|Bob已经将你屏蔽！你的话他看不到！"},
        // ASCII colon here, full-width in the next one.
        {"rename off", notice::kRenameOff, "沃岑提示:现在系统禁止改名称！"},
        {"rename without name", notice::kRenameNoName, "沃岑提示：改名字失败，请输入您的名称！"},
        {"wrong password", notice::kWrongPassword,
         "<font color=green>沃岑提示：你输入的密码不对!,请重新输入密码，格式为/nick 名称 密码</font>"},
        {"name registered", notice::nameRegistered("Bob"),
         "<font color=green>沃岑提示：名称:Bob已经被注册！如果您是这个用户，请输入密码，格式为/nick 名称 密码 ，否则请选择其他名称！</font>"},
        {"kicked", notice::kicked("Bob", "Ann"),
         "<font color=red>警告：Bob由于违反了聊天规则，被管理员Ann踢出房间!</font>"},
        {"banned", notice::banned("Bob", "Ann"),
         "<font color=red>封锁：Bob由于违反了聊天规则，IP地址被Ann封锁!将不能进入本房间！</font>"},
        {"kick refused", notice::kickNotOp("Ann"), "Ann:你不是管理员，没有踢人的权限!"},
        {"unbanned", notice::unbanned("10.0.0.1"), "沃岑提示：成功解锁IP:[10.0.0.1]"},
        {"unban failed", notice::unbanFailed("10.0"), "解锁IP[10.0]失败！没有这个IP!"},
        {"topic changed", notice::topicChanged("Ann", "new"), "Ann将房间主题更改为：new"},
        {"lock refused", notice::lockNotOp("Ann"), "Ann你不是管理员，没有锁定房间的权限"},
        {"not locked", notice::notLocked("Ann"), "nuv提示：Ann房间本来就没有锁定！"},
        {"unlocked", notice::unlocked("Ann"), "<font color=Green>Ann将房间解锁.别人将可以进入此房间！</font>"},
        // "!" after /op's refusal, "！" after /setop's.
        {"already op", notice::alreadyOp("Bob"), "沃岑提示：Bob已经是管理员!"},
        {"already room op", notice::alreadyRoomOp("Bob"), "Bob已经是管理员！"},
        {"set sys op", notice::sysOpSet("Bob"), "成功将Bob设置为系统管理员！重新进入后就拥有管理员权限！"},
        {"invite sent", notice::inviteSent("Bob"), "成功向:<font color=red>Bob</font>发出邀请！请等候回音！"},
        {"already filtered", notice::alreadyFiltered("Bob"), "沃岑提示:用户Bob已经被您屏蔽！"},
        {"filter self", notice::kFilterSelf, "沃岑提示：您不能对自己屏蔽！！"},
    });
}

// The framework builds a new fixture for each test, so each one starts from freshly loaded rooms.
class MakeUserListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of loading matters, because the list is taken from the first room with the
        // name. Ann and Bob have opposite flags, so a swap of operator and verified would show.
        m_state.loadRooms({room("empty"), room("hall", {user("Ann", "t1", true, false), user("Bob", "t2", false, true)}),
                           // A later room of the same name is never listed.
                           room("hall", {user("Cid", "t3", false, false)})});
    }

    engine::ChatState m_state;
};

TEST_F(MakeUserListTest, ListsTheFirstRoomOfThatNameInOrder) {
    // Five fields for each user: nick, public id, sex, operator, verified. Users follow in the
    // order they were loaded, with no bar at the end, and Cid from the later room is absent.
    EXPECT_EQ(m_state.MakeUserList("hall"), "showuserlist|Ann|pt1|male|yes|no|Bob|pt2|male|no|yes");
}

TEST_F(MakeUserListTest, NoRoomOrAnEmptyRoomGivesTheBareKind) {
    // The two cases give the same text, so a client cannot tell an empty room from a missing one
    // by this message.
    EXPECT_EQ(m_state.MakeUserList("empty"), "showuserlist");
    EXPECT_EQ(m_state.MakeUserList("nowhere"), "showuserlist");
}

}  // namespace
